#pragma once
// A polarisation rotator on one analogue line of an executor: structured-illumination
// experiments pick its voltage by angle index and wavelength.
#include "vantrel/devices/device.h"

namespace vantrel {

inline constexpr const char* POLARIZATION_DEVICE_CLASS = "vantrel.devices.polarizationRotator.PolarizationDevice";

class PolarizationDevice : public Device {
 public:
  PolarizationDevice(std::string name, DeviceConfigMap config);
  std::vector<HandlerPtr> getHandlers() override;

  // The line's position table from "sivoltages" (lines of "<nm>: v0, v1, ..."; nothing before
  // the ":" is the row without key): a map from the wavelength text to its voltages, with an
  // entry without key holding the idle voltage three times (one per angle) when there is
  // neither such an entry nor a "default" one.
  static Value voltageTable(const std::string& text, double idleVoltage);
};

}  // namespace vantrel
