#pragma once
// Settings of the optogenetics script: per light source its on-intervals (seconds from the start
// of each repeat) and whether it stays on during the acquisition.
#include <string>
#include <vector>

#include "vantrel/experiment/optoIntervals.h"
#include "vantrel/gui/dialogs/experiment/experimentUI.h"

class wxButton;
class wxCheckBox;
class wxTextCtrl;

namespace vantrel::gui {

class OptoPanel : public ExperimentUI {
 public:
  struct Row {
    std::string light;
    std::vector<OptoInterval> sequence;
    wxButton* clearButton = nullptr;
    wxButton* deleteLastButton = nullptr;
    wxTextCtrl* sequenceText = nullptr;
    wxTextCtrl* startField = nullptr;
    wxTextCtrl* stopField = nullptr;
    wxButton* addButton = nullptr;
    wxCheckBox* onDuringAcquisition = nullptr;
  };

  // One row per light source, each starting from what is stored for that light's name.
  OptoPanel(wxWindow* parent, const std::string& configKey);

  // Adds "lightToSequence" and "lightToIsOnDuringAcquisition", keyed by light name.
  void augmentParams(Value::Map& params) override;
  // {"lightToSequence": {light: [[start, stop], ...]}, "lightToIsOnDuringAcquisition": {light: flag}}
  Value getSettingsDict() override;

  // "Add" of a row: merges (start, stop) from its fields into its intervals; a field that does
  // not parse counts as 0, and an interval that does not end after it starts is ignored.
  void addFromFields(size_t row);
  void deleteLast(size_t row);
  void clear(size_t row);

  const std::vector<Row>& rows() const { return rows_; }

 private:
  void refresh(Row& row);

  std::vector<Row> rows_;
};

}  // namespace vantrel::gui
