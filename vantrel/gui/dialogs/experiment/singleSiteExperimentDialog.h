#pragma once
// The dialog that runs one experiment at the current stage position. One exists per program.
#include <wx/dialog.h>

class wxStaticText;

namespace vantrel::gui {

class ExperimentConfigPanel;
class VantrelValidationErrorEvent;

class SingleSiteExperimentDialog : public wxDialog {
 public:
  explicit SingleSiteExperimentDialog(wxWindow* parent);

  ExperimentConfigPanel* panel() const { return panel_; }
  wxStaticText* status() const { return status_; }
  // "Start": validates the fields and runs the experiment; the dialog hides when it started.
  void start();
  // "Reset": rebuilds the panel from the stored settings.
  ExperimentConfigPanel* reset();

 private:
  void onValidationError(VantrelValidationErrorEvent& event);
  ExperimentConfigPanel* makePanel();

  wxBoxSizer* sizer_ = nullptr;
  ExperimentConfigPanel* panel_ = nullptr;
  wxStaticText* status_ = nullptr;
};

// Makes the dialog on first use and shows it.
SingleSiteExperimentDialog* showSingleSiteDialog(wxWindow* parent);

}  // namespace vantrel::gui
