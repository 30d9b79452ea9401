#pragma once
// Settings of the stuttered Z-stack: the sampling sequence of (interval in seconds, repeats).
#include <utility>
#include <vector>

#include "vantrel/gui/dialogs/experiment/experimentUI.h"

class wxButton;
class wxTextCtrl;

namespace vantrel::gui {

class StutteredZStackPanel : public ExperimentUI {
 public:
  // Starts from the stored sequence, so that loading a settings file brings its sequence back.
  StutteredZStackPanel(wxWindow* parent, const std::string& configKey);

  // Adds "sampleRates".
  void augmentParams(Value::Map& params) override;
  // {"sampleRates": [[interval, reps], ...]}
  Value getSettingsDict() override;

  // "Add": appends (interval, reps) from the fields and clears them. A field that does not parse
  // adds nothing, is reported to the dialog as a validation error and gives false.
  bool addFromFields();
  void deleteLast();
  void clear();

  const std::vector<std::pair<double, int>>& sampleRates() const { return sampleRates_; }
  wxTextCtrl* sequenceText() const { return sequenceText_; }
  wxTextCtrl* intervalField() const { return intervalField_; }
  wxTextCtrl* repsField() const { return repsField_; }
  wxButton* addButton() const { return addButton_; }
  wxButton* clearButton() const { return clearButton_; }
  wxButton* deleteLastButton() const { return deleteLastButton_; }

 private:
  void refresh();

  std::vector<std::pair<double, int>> sampleRates_;
  wxTextCtrl* sequenceText_ = nullptr;
  wxTextCtrl* intervalField_ = nullptr;
  wxTextCtrl* repsField_ = nullptr;
  wxButton* addButton_ = nullptr;
  wxButton* clearButton_ = nullptr;
  wxButton* deleteLastButton_ = nullptr;
};

}  // namespace vantrel::gui
