#pragma once
// A light with no software control of its own, switched only by its trigger line.
#include <mutex>

#include "vantrel/devices/device.h"
#include "vantrel/util/decimal.h"

namespace vantrel {

inline constexpr const char* SIMPLE_LIGHT_CLASS = "vantrel.devices.light.SimpleLight";

class SimpleLight : public Device {
 public:
  SimpleLight(std::string name, DeviceConfigMap config);
  std::vector<HandlerPtr> getHandlers() override;

 private:
  std::mutex mutex_;
  Decimal exposureTime_{100};
};

}  // namespace vantrel
