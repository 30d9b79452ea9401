/*
 * Wraps an experiment panel with reset and start buttons and a status line. Starting validates the
 * fields, lets the panel run the experiment and hides the dialog on success; a field that fails
 * validation reports back through an event that fills the status line. The dialog is kept in a
 * file-wide pointer and reused, so hiding it preserves its fields.
 */
#include "vantrel/gui/dialogs/experiment/singleSiteExperimentDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "vantrel/gui/dialogs/experiment/dialogButtons.h"
#include "vantrel/gui/dialogs/experiment/experimentConfigPanel.h"
#include "vantrel/gui/guiUtils.h"

namespace vantrel::gui {

namespace {
SingleSiteExperimentDialog* theDialog = nullptr;
}

SingleSiteExperimentDialog::SingleSiteExperimentDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "QEV single-site experiment", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  // Lets Validate() in start() reach the fields nested inside the panel, not just the dialog's
  // direct children.
  SetExtraStyle(GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
  sizer_ = new wxBoxSizer(wxVERTICAL);
  panel_ = makePanel();
  sizer_->Add(panel_, 1, wxEXPAND);

  sizer_->Add(makeExperimentButtons(this, [this] { reset(); }, [this] { start(); }), 0, wxEXPAND);

  status_ = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
  sizer_->Add(status_, 0, wxEXPAND | wxALL, 5);
  Bind(EVT_VANTREL_VALIDATION_ERROR, &SingleSiteExperimentDialog::onValidationError, this);
  hideOnClose(this);
  SetSizerAndFit(sizer_);
}

ExperimentConfigPanel* SingleSiteExperimentDialog::makePanel() {
  // The panel gets two callbacks: one refits the dialog around it, the other replaces it and
  // returns its successor.
  return new ExperimentConfigPanel(
      this, [this](ExperimentConfigPanel*) { Fit(); }, [this] { return reset(); }, "singleSiteExperiment", true);
}

ExperimentConfigPanel* SingleSiteExperimentDialog::reset() {
  ExperimentConfigPanel* old = panel_;
  panel_ = makePanel();
  // Swapping within the sizer keeps the new panel in the old one's place above the buttons.
  sizer_->Replace(old, panel_);
  // The old panel may be running one of its own handlers (loading a file): delete it later.
  old->Hide();
  CallAfter([old] { old->Destroy(); });
  Fit();
  return panel_;
}

// The old message is cleared first, so whatever shows afterwards belongs to this attempt. If
// validation or the run fails, the dialog stays open.
void SingleSiteExperimentDialog::start() {
  status_->SetLabel("");
  if (!Validate()) return;
  if (panel_->runExperiment()) Hide();
}

void SingleSiteExperimentDialog::onValidationError(VantrelValidationErrorEvent& event) {
  wxWindow* control = event.control;
  if (!control) return;
  wxString name = control->GetName();
  status_->SetLabel(event.empty ? wxString::Format("Missing value for %s.", name)
                                : wxString::Format("Invalid value for %s.", name));
  control->SetBackgroundColour(*wxRED);
  control->Refresh();
  // Red until the user turns to the field again.
  control->Bind(wxEVT_SET_FOCUS, [control](wxFocusEvent& e) {
    // The null colour restores the default background. Skip() lets the control's own focus
    // handling go on.
    control->SetBackgroundColour(wxNullColour);
    control->Refresh();
    e.Skip();
  });
  Layout();
}

SingleSiteExperimentDialog* showSingleSiteDialog(wxWindow* parent) {
  if (!theDialog) {
    theDialog = new SingleSiteExperimentDialog(parent);
    theDialog->Bind(wxEVT_DESTROY, [](wxWindowDestroyEvent& e) {
      // Destroy events of child windows, such as a panel replaced by reset(), also propagate to
      // this handler, so only the dialog's own may clear the pointer. The next call then creates a
      // new dialog.
      if (e.GetEventObject() == theDialog) theDialog = nullptr;
      e.Skip();
    });
  }
  theDialog->Show();
  theDialog->Raise();
  return theDialog;
}

}  // namespace vantrel::gui
