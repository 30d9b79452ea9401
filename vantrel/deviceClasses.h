#pragma once
// The registry of device classes: the full dotted names accepted in a device section's "type".
#include <string>
#include <string_view>

namespace vantrel {

struct DeviceClass {
  std::string name;  // full dotted name, e.g. "vantrel.devices.light.SimpleLight"
  // The depot adds the factory that builds a device of this class from its section.
};

// Registering a name again replaces its entry (pointers from findDeviceClass stay valid).
void registerDeviceClass(DeviceClass deviceClass);
// The registered class of that exact name, or null.
const DeviceClass* findDeviceClass(std::string_view name);

}  // namespace vantrel
