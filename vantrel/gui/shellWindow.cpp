#include "vantrel/gui/shellWindow.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace vantrel::gui {

ShellWindow::ShellWindow(wxWindow*)
    : wxFrame(nullptr, wxID_ANY, SHELL_WINDOW_TITLE, wxPoint(0, 300), wxSize(650, 550),
              wxCAPTION | wxMAXIMIZE_BOX | wxMINIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER | wxSYSTEM_MENU |
                  wxFRAME_NO_TASKBAR) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  console_ = new wxTextCtrl(this, wxID_ANY, SHELL_UNAVAILABLE_TEXT, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY);
  sizer->Add(console_, 1, wxEXPAND);
  SetSizer(sizer);
}

namespace shellWindow {
ShellWindow* makeWindow(wxWindow* parent) { return new ShellWindow(parent); }
}  // namespace shellWindow

}  // namespace vantrel::gui
