#include "vantrel/gui/shellWindow.h"

#include <wx/dnd.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "vantrel/gui/shellConsole.h"

namespace vantrel::gui {

namespace {
// Files dropped on the window or the console are bound to console variables.
class BindFilesDropTarget : public wxFileDropTarget {
 public:
  explicit BindFilesDropTarget(ShellConsole* console) : console_(console) {}
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
    std::vector<std::string> files;
    for (const wxString& n : names) files.push_back(n.utf8_string());
    // After the drop ends: the name dialog must not run inside the toolkit's drag handling.
    console_->CallAfter([console = console_, files] { console->bindFiles(files); });
    return true;
  }

 private:
  ShellConsole* console_;
};
}  // namespace

ShellWindow::ShellWindow(wxWindow*)
    : wxFrame(nullptr, wxID_ANY, SHELL_WINDOW_TITLE, wxPoint(0, 300), wxSize(650, 550),
              wxCAPTION | wxMAXIMIZE_BOX | wxMINIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER | wxSYSTEM_MENU |
                  wxFRAME_NO_TASKBAR) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  console_ = new ShellConsole(this);
  sizer->Add(console_, 1, wxEXPAND);
  SetSizer(sizer);
  SetDropTarget(new BindFilesDropTarget(console_));
  console_->output()->SetDropTarget(new BindFilesDropTarget(console_));
  console_->input()->SetDropTarget(new BindFilesDropTarget(console_));
}

namespace shellWindow {
ShellWindow* makeWindow(wxWindow* parent) { return new ShellWindow(parent); }
}  // namespace shellWindow

}  // namespace vantrel::gui
