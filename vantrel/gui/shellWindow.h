#pragma once
// The command shell window: a secondary window, hidden until the user asks for it (Ctrl+P or
// the window menu). Its title keys its stored visibility and position, so it never changes.
#include <wx/frame.h>

class wxTextCtrl;

namespace vantrel::gui {

inline constexpr const char* SHELL_WINDOW_TITLE = "Vantrel shell";
inline constexpr const char* SHELL_UNAVAILABLE_TEXT =
    "The Python console is not available in this version of Vantrel.";

class ShellWindow : public wxFrame {
 public:
  explicit ShellWindow(wxWindow* parent = nullptr);
  wxTextCtrl* console() const { return console_; }

 private:
  wxTextCtrl* console_ = nullptr;
};

namespace shellWindow {
// Creates the shell window (without parent: it is not tied to the main window's life).
ShellWindow* makeWindow(wxWindow* parent);
}  // namespace shellWindow

}  // namespace vantrel::gui
