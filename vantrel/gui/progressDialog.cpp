/*
 * Keeps a wxProgressDialog in a shared state block and hands each request to callInMainThread. The
 * closures own the state rather than the wrapper, so they stay valid when the wrapper is destroyed
 * before they run.
 */
#include "vantrel/gui/progressDialog.h"

#include <wx/weakref.h>

#include "vantrel/util/threads.h"

namespace vantrel::gui {

// Touched only on the GUI thread.
struct ProgressDialog::State {
  // The toolkit may destroy the dialog itself, for instance with its parent; the reference then
  // reads null and later updates do nothing.
  wxWeakRef<wxProgressDialog> dialog;
};

ProgressDialog::ProgressDialog(const std::string& title, const std::string& message, int maximum, wxWindow* parent,
                               int style)
    : state_(std::make_shared<State>()) {
  callInMainThread([state = state_, title, message, maximum, parent, style] {
    state->dialog = new wxProgressDialog(wxString::FromUTF8(title), wxString::FromUTF8(message), maximum, parent, style);
  });
}

ProgressDialog::~ProgressDialog() { Destroy(); }

void ProgressDialog::Update(int value, const std::string& message) {
  callInMainThread([state = state_, value, message] {
    if (state->dialog) state->dialog->Update(value, wxString::FromUTF8(message));
  });
}

void ProgressDialog::Destroy() {
  callInMainThread([state = state_] {
    if (state->dialog) state->dialog->Destroy();
    state->dialog = nullptr;
  });
}

wxProgressDialog* ProgressDialog::dialog() const { return state_->dialog; }

}  // namespace vantrel::gui
