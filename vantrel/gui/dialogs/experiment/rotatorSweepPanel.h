#pragma once
// Settings of the rotator sweep: settling time, number of voltage steps and the voltage range.
#include "vantrel/gui/dialogs/experiment/experimentUI.h"

class wxTextCtrl;

namespace vantrel::gui {

class RotatorSweepPanel : public ExperimentUI {
 public:
  // The fields start from the stored texts (defaults "0.1", "100", "0.0", "10.0").
  RotatorSweepPanel(wxWindow* parent, const std::string& configKey);

  // Adds settlingTime, startV, maxV and vSteps (0 for a field that does not parse) and
  // polarizerHandler: the handler named "SI polarizer", or None.
  void augmentParams(Value::Map& params) override;
  // {"settlingTime", "startV", "maxV", "vSteps"}: the fields' texts.
  Value getSettingsDict() override;

  wxTextCtrl* settlingTimeField() const { return settlingTime_; }
  wxTextCtrl* vStepsField() const { return vSteps_; }
  wxTextCtrl* startVField() const { return startV_; }
  wxTextCtrl* maxVField() const { return maxV_; }

 private:
  wxTextCtrl* settlingTime_ = nullptr;
  wxTextCtrl* vSteps_ = nullptr;
  wxTextCtrl* startV_ = nullptr;
  wxTextCtrl* maxV_ = nullptr;
};

}  // namespace vantrel::gui
