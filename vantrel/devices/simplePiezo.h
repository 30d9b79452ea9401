#pragma once
// A Z (or other) axis driven by an analogue line of an executor: a piezo with no controller
// of its own.
#include "vantrel/devices/stageDevice.h"

namespace vantrel {

inline constexpr const char* SIMPLE_PIEZO_CLASS = "vantrel.devices.stage.SimplePiezo";

class SimplePiezo : public StageDevice {
 public:
  SimplePiezo(std::string name, DeviceConfigMap config);
  std::vector<HandlerPtr> getHandlers() override;

  // The step ladder for a travel of `span` micrometres starting at `first`: x5, x2, x5 ...
  // while a step does not exceed a tenth of the travel.
  static std::vector<double> stepSizes(double span, double first);

 private:
  int axis_ = 2;
};

}  // namespace vantrel
