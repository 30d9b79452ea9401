/*
 * Shows the exception being handled in a modal dialog and gives modal dialogs a replaceable way to
 * run. ExceptionBox() ends in showModal(), which calls the hook when one is set and ShowModal()
 * otherwise.
 */
#include "vantrel/gui/exceptionBox.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/arrstr.h>

#include <algorithm>

#include <exception>
#include <stdexcept>

#include "vantrel/util/threads.h"

namespace vantrel::gui {
namespace {
ModalHook gHook = nullptr;
}

// Passing nullptr brings ShowModal() back.
void setModalHook(ModalHook hook) { gHook = hook; }

int showModal(wxDialog& dialog) { return gHook ? gHook(dialog) : dialog.ShowModal(); }

void ExceptionBox(const wxString& caption, wxWindow* parent) {
  if (!std::current_exception()) throw std::logic_error("Not handling an exception");
  std::string message = currentExceptionText();
  std::string report = currentExceptionReport();

  wxDialog dialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "exception-dialog");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(&dialog, wxID_ANY, wxString::FromUTF8(message)), 0, wxALL, 5);
  auto* details = new wxTextCtrl(&dialog, wxID_ANY, wxString::FromUTF8(report), wxDefaultPosition, wxDefaultSize,
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
  // Set before the measuring below, which uses the control's current font.
  details->SetFont(wxFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE)));
  // Large enough for the whole report without scrolling.
  int width = 0, lines = 0;
  // The '\0' turns off wxSplit's escape character; with the default backslash, a line ending in
  // one would be joined to the next.
  for (const wxString& line : wxSplit(wxString::FromUTF8(report), '\n', '\0')) {
    width = std::max(width, details->GetTextExtent(line).x);
    ++lines;
  }
  // For example, 20 lines of 16 pixels give a height of 20 * 16 + 30 = 350; an empty report still
  // gets the height of one line.
  details->SetInitialSize(wxSize(width + 30, details->GetCharHeight() * std::max(lines, 1) + 30));
  sizer->Add(details, 1, wxEXPAND | wxALL, 5);
  sizer->Add(dialog.CreateSeparatedButtonSizer(wxOK), 0, wxEXPAND | wxALL, 5);
  dialog.SetSizerAndFit(sizer);
  dialog.Centre();
  showModal(dialog);
}

}  // namespace vantrel::gui
