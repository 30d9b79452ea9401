#include "vantrel/devices/objective.h"

namespace vantrel {

ObjectiveDevice::ObjectiveDevice(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {
  for (auto& [key, value] : this->config) {
    if (key == "type") continue;
    objectives_.set(key, parseObjective(value.isString() ? value.asString() : value.str()));
  }
  if (objectives_.empty()) objectives_ = simulatedObjectives();
}

std::vector<HandlerPtr> ObjectiveDevice::getHandlers() {
  return {ObjectiveHandler::create("objective", "miscellaneous", objectives_, objectives_.begin()->first)};
}

}  // namespace vantrel
