#pragma once
// Settings of the camera calibration experiments: the offset/gain correction file and the
// response map correction file.
#include <string>

#include "vantrel/gui/dialogs/experiment/experimentUI.h"

class wxCheckBox;
class wxTextCtrl;

namespace vantrel::gui {

class OffsetGainPanel : public ExperimentUI {
 public:
  OffsetGainPanel(wxWindow* parent, const std::string& configKey);

  // Adds numExposures, numCollections, exposureMultiplier, maxIntensity, cosmicRayThreshold and
  // shouldPreserveIntermediaryFiles (numbers; a whole number that does not parse is 0).
  void augmentParams(Value::Map& params) override;
  // The fields' texts and the check box, under their settings keys.
  Value getSettingsDict() override;

  wxTextCtrl* numExposuresField() const { return numExposures_; }
  wxTextCtrl* numCollectionsField() const { return numCollections_; }
  wxTextCtrl* exposureMultiplierField() const { return exposureMultiplier_; }
  wxTextCtrl* maxIntensityField() const { return maxIntensity_; }
  wxTextCtrl* cosmicRayThresholdField() const { return cosmicRayThreshold_; }
  wxCheckBox* preserveBox() const { return preserve_; }

 private:
  wxTextCtrl* numExposures_ = nullptr;
  wxTextCtrl* numCollections_ = nullptr;
  wxTextCtrl* exposureMultiplier_ = nullptr;
  wxTextCtrl* maxIntensity_ = nullptr;
  wxTextCtrl* cosmicRayThreshold_ = nullptr;
  wxCheckBox* preserve_ = nullptr;
};

class ResponseMapPanel : public ExperimentUI {
 public:
  ResponseMapPanel(wxWindow* parent, const std::string& configKey);

  // Adds numExposures, exposureTimes (the text split at commas, each a number),
  // cosmicRayThreshold and shouldPreserveIntermediaryFiles. Fails naming the field when an
  // exposure time is not a number.
  void augmentParams(Value::Map& params) override;
  Value getSettingsDict() override;

  wxTextCtrl* numExposuresField() const { return numExposures_; }
  wxTextCtrl* exposureTimesField() const { return exposureTimes_; }
  wxTextCtrl* cosmicRayThresholdField() const { return cosmicRayThreshold_; }
  wxCheckBox* preserveBox() const { return preserve_; }

 private:
  wxTextCtrl* numExposures_ = nullptr;
  wxTextCtrl* exposureTimes_ = nullptr;
  wxTextCtrl* cosmicRayThreshold_ = nullptr;
  wxCheckBox* preserve_ = nullptr;
};

}  // namespace vantrel::gui
