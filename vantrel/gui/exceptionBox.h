#pragma once
#include <wx/string.h>

class wxWindow;
class wxDialog;

namespace vantrel::gui {

// Shows the failure being handled in a modal dialog: its message, then the full report in a
// read-only monospaced field. Throws std::logic_error("Not handling an exception") when called
// outside a catch block.
void ExceptionBox(const wxString& caption = wxString(), wxWindow* parent = nullptr);

// Tests answer modal dialogs through this hook instead of a person: when set, it receives the
// dialog in place of ShowModal and returns the button id.
using ModalHook = int (*)(wxDialog&);
void setModalHook(ModalHook hook);
int showModal(wxDialog& dialog);

}  // namespace vantrel::gui
