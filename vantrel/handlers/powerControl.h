#pragma once
// A device that can be powered off at the end of a long run (lasers, heaters): the multi-site
// dialog offers to switch every such device off when it is done.
#include <functional>
#include <string>

#include "vantrel/depot.h"
#include "vantrel/handlers/deviceHandler.h"

namespace vantrel {

class PowerControlHandler : public DeviceHandler {
 public:
  struct Callbacks : DeviceHandler::Callbacks {
    std::function<void(const std::string& name)> disable;
    std::function<bool(const std::string& name)> getIsOn;
  };
  PowerControlHandler(std::string name, std::string groupName, Callbacks callbacks)
      : DeviceHandler(std::move(name), std::move(groupName), false, callbacks, POWER_CONTROL),
        callbacks_(std::move(callbacks)) {
    guardCallbacks(callbacks_.disable, callbacks_.getIsOn);
  }

  void disable() { callbacks_.disable(name); }
  bool getIsOn() { return callbacks_.getIsOn(name); }

 private:
  Callbacks callbacks_;
};

}  // namespace vantrel
