#pragma once
// The objective list of the "objectives" section (or the simulated list when there is none),
// presented as the objective handler.
#include "vantrel/devices/device.h"
#include "vantrel/handlers/objective.h"

namespace vantrel {

class ObjectiveDevice : public Device {
 public:
  ObjectiveDevice(std::string name, DeviceConfigMap config);
  std::vector<HandlerPtr> getHandlers() override;

 private:
  OrderedMap<std::string, ObjectiveSpec> objectives_;
};

}  // namespace vantrel
