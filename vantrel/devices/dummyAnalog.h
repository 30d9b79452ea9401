#pragma once
// An analogue client with no hardware behind it, for trying out an executor's analogue lines.
#include "vantrel/devices/device.h"

namespace vantrel {

inline constexpr const char* DUMMY_ANALOG_CLASS = "vantrel.devices.dummyAnalog.DummyAnalogDevice";

class DummyAnalogDevice : public Device {
 public:
  DummyAnalogDevice(std::string name, DeviceConfigMap config);
  std::vector<HandlerPtr> getHandlers() override;

  // "positions": numbers separated by ";" or "," with optional blanks.
  static std::vector<double> parsePositions(const std::string& text);
};

}  // namespace vantrel
