#pragma once
// The dialog that visits a list of saved sites over a number of cycles and runs the configured
// experiment at each. The loop runs on a worker thread; one dialog exists per program.
#include <wx/dialog.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/experiment/multiSiteRun.h"
#include "vantrel/handlers/deviceHandler.h"

class wxButton;
class wxCheckBox;
class wxPanel;
class wxTextCtrl;

namespace vantrel::gui {

class EnumerateSitesPanel;
class ExperimentConfigPanel;
class VantrelValidationErrorEvent;

class MultiSiteExperimentDialog : public wxDialog {
 public:
  explicit MultiSiteExperimentDialog(wxWindow* parent);
  ~MultiSiteExperimentDialog() override;

  // "Start": checks the fields and the sites, then starts the loop on a worker thread and hides.
  // False when something stopped the start (the user has been told why).
  bool start();
  // "Show/Hide experiment settings".
  void toggleSettings();
  // "Reset": destroys this dialog and shows a new one, which it returns.
  MultiSiteExperimentDialog* reset();

  // The settings the fields describe, or the message that stops the start.
  struct Checked {
    std::optional<MultiSiteSettings> settings;
    std::string problem;
  };
  Checked checkSettings() const;
  // The multi-site record from the fields.
  Value::Map getSettingsDict() const;

  // Shows a message to the user (a message box; tests replace it).
  std::function<void(const std::string& message, const std::string& title, long style)> showMessage;
  // The environment a started run gets (tests shorten its waits); its runExperiment is set here.
  std::function<MultiSiteEnvironment()> makeEnvironment = instrumentEnvironment;

  ExperimentConfigPanel* panel() const { return panel_; }
  EnumerateSitesPanel* sitesPanel() const { return sites_; }
  wxTextCtrl* numCyclesField() const { return numCycles_; }
  wxTextCtrl* cycleDurationField() const { return cycleDuration_; }
  wxTextCtrl* delayBeforeStartingField() const { return delayBeforeStarting_; }
  wxTextCtrl* delayBeforeImagingField() const { return delayBeforeImaging_; }
  wxTextCtrl* fileBaseField() const { return fileBase_; }
  wxCheckBox* powerOffBox() const { return powerOff_; }
  wxCheckBox* optimizeBox() const { return optimize_; }
  wxCheckBox* customizeBox() const { return customize_; }
  wxPanel* frequencyPanel() const { return frequencyPanel_; }
  const std::vector<wxTextCtrl*>& frequencyFields() const { return frequencyFields_; }
  wxButton* settingsButton() const { return settingsButton_; }

 private:
  void onValidationError(VantrelValidationErrorEvent& event);
  void onCustomizeChanged();
  void relayout();
  ExperimentConfigPanel* makePanel();
  // Rebuilds the embedded panel from its stored settings (after a settings file was loaded).
  ExperimentConfigPanel* replacePanel();

  std::vector<HandlerPtr> lights_;  // sorted by wavelength, as the stored frequencies are
  EnumerateSitesPanel* sites_ = nullptr;
  wxTextCtrl* numCycles_ = nullptr;
  wxTextCtrl* cycleDuration_ = nullptr;
  wxTextCtrl* delayBeforeStarting_ = nullptr;
  wxTextCtrl* delayBeforeImaging_ = nullptr;
  wxTextCtrl* fileBase_ = nullptr;
  wxCheckBox* powerOff_ = nullptr;
  wxCheckBox* optimize_ = nullptr;
  wxCheckBox* customize_ = nullptr;
  wxPanel* frequencyPanel_ = nullptr;
  std::vector<wxTextCtrl*> frequencyFields_;
  wxButton* settingsButton_ = nullptr;
  ExperimentConfigPanel* panel_ = nullptr;
};

// Makes the dialog on first use and shows it.
MultiSiteExperimentDialog* showMultiSiteDialog(wxWindow* parent);
// Whether a multi-site loop is running.
bool isMultiSiteRunning();

}  // namespace vantrel::gui
