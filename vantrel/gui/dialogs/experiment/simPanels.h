#pragma once
// Settings of the structured-illumination types: a bleach compensation per light source and the
// collection order, plus "Do only one angle" (3 x 5 SIM) or the numbers of phases and angles
// (SIM Flux). The 2D type has the base fields only.
#include <vector>

#include "vantrel/gui/dialogs/experiment/experimentUI.h"
#include "vantrel/handlers/deviceHandler.h"

class wxCheckBox;
class wxChoice;
class wxTextCtrl;

namespace vantrel::gui {

class BaseSIMExperimentUI : public ExperimentUI {
 public:
  enum class Kind { SIM, SIM_2D, FLUX };
  BaseSIMExperimentUI(wxWindow* parent, const std::string& configKey, Kind kind);

  // Stores the fields, then adds numAngles, numPhases, collectionOrder, the handlers "SI angle",
  // "SI phase", "SI polarizer" and "slm" (or None), and bleachCompensations (per light name, the
  // field's percent / 100; 0 for an empty or unreadable field). A "SIM Flux" count that is not
  // a whole number above 0 fails, naming the field.
  void augmentParams(Value::Map& params) override;
  Value getSettingsDict() override;

  const std::vector<wxTextCtrl*>& bleachFields() const { return bleach_; }
  wxChoice* orderChoice() const { return order_; }
  wxCheckBox* oneAngleBox() const { return oneAngle_; }
  wxTextCtrl* phasesField() const { return phases_; }
  wxTextCtrl* anglesField() const { return angles_; }

 private:
  Kind kind_;
  std::vector<HandlerPtr> lights_;
  std::vector<wxTextCtrl*> bleach_;
  std::vector<std::string> orderNames_;  // sorted
  wxChoice* order_ = nullptr;
  wxCheckBox* oneAngle_ = nullptr;
  wxTextCtrl* phases_ = nullptr;
  wxTextCtrl* angles_ = nullptr;
};

}  // namespace vantrel::gui
