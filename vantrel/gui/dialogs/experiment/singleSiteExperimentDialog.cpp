#include "vantrel/gui/dialogs/experiment/singleSiteExperimentDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "vantrel/gui/dialogs/experiment/experimentConfigPanel.h"
#include "vantrel/gui/guiUtils.h"

namespace vantrel::gui {

namespace {
SingleSiteExperimentDialog* theDialog = nullptr;
}

SingleSiteExperimentDialog::SingleSiteExperimentDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "QEV single-site experiment", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  SetExtraStyle(GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
  sizer_ = new wxBoxSizer(wxVERTICAL);
  panel_ = makePanel();
  sizer_->Add(panel_, 1, wxEXPAND);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* resetButton = new wxButton(this, wxID_ANY, "Reset");
  resetButton->SetToolTip("Reload this window with all default values");
  resetButton->Bind(wxEVT_BUTTON, guarded("Reset", [this] { reset(); }));
  buttons->Add(resetButton, 0, wxALL, 5);
  buttons->AddStretchSpacer();
  auto* cancel = new wxButton(this, wxID_ANY, "Cancel");
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); });
  buttons->Add(cancel, 0, wxALL, 5);
  auto* startButton = new wxButton(this, wxID_ANY, "Start");
  startButton->SetToolTip("Start the experiment");
  startButton->Bind(wxEVT_BUTTON, guarded("Start", [this] { start(); }));
  buttons->Add(startButton, 0, wxALL, 5);
  sizer_->Add(buttons, 0, wxEXPAND);

  status_ = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
  sizer_->Add(status_, 0, wxEXPAND | wxALL, 5);
  Bind(EVT_VANTREL_VALIDATION_ERROR, &SingleSiteExperimentDialog::onValidationError, this);
  // Closing the window hides it: the one dialog keeps its fields for the next time.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (e.CanVeto()) {
      Hide();
      e.Veto();
    } else {
      e.Skip();
    }
  });
  SetSizerAndFit(sizer_);
}

ExperimentConfigPanel* SingleSiteExperimentDialog::makePanel() {
  return new ExperimentConfigPanel(
      this, [this](ExperimentConfigPanel*) { Fit(); }, [this] { return reset(); }, "singleSiteExperiment", true);
}

ExperimentConfigPanel* SingleSiteExperimentDialog::reset() {
  ExperimentConfigPanel* old = panel_;
  panel_ = makePanel();
  sizer_->Replace(old, panel_);
  // The old panel may be running one of its own handlers (loading a file): delete it later.
  old->Hide();
  CallAfter([old] { old->Destroy(); });
  Fit();
  return panel_;
}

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
      if (e.GetEventObject() == theDialog) theDialog = nullptr;
      e.Skip();
    });
  }
  theDialog->Show();
  theDialog->Raise();
  return theDialog;
}

}  // namespace vantrel::gui
