#pragma once
// The settings every experiment type shares (type, repeats, Z range, exposure times, file name),
// the settings panel of the chosen type, experiment settings files, and the start of the
// experiment they describe. Embedded in the single-site and multi-site dialogs.
#include <wx/panel.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/experiment/experiment.h"
#include "vantrel/util/value.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxSizer;
class wxTextCtrl;

namespace vantrel::gui {

class ExperimentUI;

class ExperimentConfigPanel : public wxPanel {
 public:
  using ResizeCallback = std::function<void(ExperimentConfigPanel*)>;
  // Rebuilds the panel from the stored settings and returns the new one.
  using ResetCallback = std::function<ExperimentConfigPanel*()>;

  ExperimentConfigPanel(wxWindow* parent, ResizeCallback resizeCallback, ResetCallback resetCallback,
                        std::string configKey = "singleSiteExperiment", bool shouldShowFileControls = true);

  void setFilename(const std::string& name);
  std::string filename() const;
  // A new file name from the time and the suffix.
  void updateFilename();
  // Selects a type by its display name (false when it is not registered).
  bool selectType(const std::string& displayName);
  std::string selectedType() const;

  // The common record from the fields, and storing it under the panel's key.
  Value::Map getSettingsDict() const;
  void saveSettings();

  // Starts the experiment the fields describe; true when the dialog may close. Problems are shown
  // to the user (and leave the dialog open, except for the missing cameras).
  bool runExperiment();
  // The experiment the last successful runExperiment started.
  ExperimentPtr lastExperiment() const { return lastExperiment_; }

  // The settings file's text, and applying a file's text (through resetCallback). Failures throw
  // with a message for the user.
  std::string settingsFileText() const;
  ExperimentConfigPanel* loadSettingsText(const std::string& text);

  // Asks where to save and where to load from (a file dialog; tests replace them).
  std::function<std::optional<std::string>()> chooseSaveFile;
  std::function<std::optional<std::string>()> chooseLoadFile;
  // Shows a message to the user (a message box; tests replace it).
  std::function<void(const std::string& message, const std::string& title, long style)> showMessage;

  // The controls, for the dialogs and tests.
  wxChoice* typeChoice() const { return typeChoice_; }
  wxTextCtrl* numRepsField() const { return numReps_; }
  wxTextCtrl* repDurationField() const { return repDuration_; }
  wxChoice* zModeChoice() const { return zMode_; }
  wxTextCtrl* stackHeightField() const { return stackHeight_; }
  wxTextCtrl* sliceHeightField() const { return sliceHeight_; }
  wxCheckBox* simultaneousBox() const { return simultaneous_; }
  const std::vector<wxTextCtrl*>& simultaneousFields() const { return simultaneousFields_; }
  const std::vector<std::vector<wxTextCtrl*>>& sequencedFields() const { return sequencedFields_; }
  wxButton* useCurrentButton() const { return useCurrent_; }
  wxTextCtrl* suffixField() const { return suffix_; }
  wxTextCtrl* filenameField() const { return filename_; }
  ExperimentUI* typePanel() const;
  const std::string& configKey() const { return configKey_; }

 private:
  void onTypeChanged();
  void onSimultaneousChanged();
  void useCurrentSettings();
  void saveToFile();
  void loadFromFile();
  void relayout();

  ResizeCallback resizeCallback_;
  ResetCallback resetCallback_;
  std::string configKey_;
  std::vector<HandlerPtr> cameras_;  // sorted by name
  std::vector<HandlerPtr> lights_;   // sorted by wavelength
  std::vector<std::string> typeNames_;
  std::vector<ExperimentUI*> typePanels_;  // by type; null for types without one
  wxChoice* typeChoice_ = nullptr;
  wxTextCtrl* numReps_ = nullptr;
  wxTextCtrl* repDuration_ = nullptr;
  wxChoice* zMode_ = nullptr;
  wxTextCtrl* stackHeight_ = nullptr;
  wxTextCtrl* sliceHeight_ = nullptr;
  wxCheckBox* simultaneous_ = nullptr;
  wxPanel* simultaneousPanel_ = nullptr;
  wxPanel* sequencedPanel_ = nullptr;
  std::vector<wxTextCtrl*> simultaneousFields_;
  std::vector<std::vector<wxTextCtrl*>> sequencedFields_;
  wxButton* useCurrent_ = nullptr;
  wxTextCtrl* suffix_ = nullptr;
  wxTextCtrl* filename_ = nullptr;
  // Without file controls the name is set by the caller (the multi-site loop, for each site).
  std::string filenameWithoutField_;
  ExperimentPtr lastExperiment_;
};

}  // namespace vantrel::gui
