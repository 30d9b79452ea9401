#pragma once
// Shared by the devices that move through one analogue line of an executor: finding the
// executor named by "analogsource" and registering on "analogline".
#include <memory>

#include "vantrel/devices/device.h"
#include "vantrel/handlers/analogLine.h"

namespace vantrel {

// Registers `device` on its configured analogue line (with its "offset" and "gain", 0 and 1 by
// default); the line handler is named as the device. Fails with "No control source." when
// "analogsource" names no executor.
std::shared_ptr<AnalogLineHandler> registerOnAnalogSource(const Device& device, MovementTime movementTime = {});

}  // namespace vantrel
