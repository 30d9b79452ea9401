#pragma once
// The command shell window: a secondary window holding the Python console, hidden until the user
// asks for it (Ctrl+P or the window menu). Its title keys its stored visibility and position, so
// it never changes.
#include <wx/frame.h>

namespace vantrel::gui {

class ShellConsole;

inline constexpr const char* SHELL_WINDOW_TITLE = "Vantrel shell";

class ShellWindow : public wxFrame {
 public:
  explicit ShellWindow(wxWindow* parent = nullptr);
  ShellConsole* console() const { return console_; }

 private:
  ShellConsole* console_ = nullptr;
};

namespace shellWindow {
// Creates the shell window (without parent: it is not tied to the main window's life).
ShellWindow* makeWindow(wxWindow* parent);
}  // namespace shellWindow

}  // namespace vantrel::gui
