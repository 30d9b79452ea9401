#pragma once
// The registry of device classes: the full dotted names accepted in a device section's "type".
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vantrel/util/orderedMap.h"
#include "vantrel/util/value.h"

namespace vantrel {

class Device;

struct DeviceClass {
  std::string name;  // full dotted name, e.g. "vantrel.devices.light.SimpleLight"
  // Builds a device of this class from its section name and keys (values as text).
  std::function<std::shared_ptr<Device>(const std::string& name, OrderedMap<std::string, Value> config)> make;
};

// Registering a name again replaces its entry (pointers from findDeviceClass stay valid).
void registerDeviceClass(DeviceClass deviceClass);
// The registered class of that exact name, or null. The program's own classes are registered
// from one table (registerBuiltinDeviceClasses, devices/builtinClasses.cpp) on first look-up,
// not by static initialisers, which a static library would drop.
const DeviceClass* findDeviceClass(std::string_view name);
void registerBuiltinDeviceClasses();

// Whether `name` is a device class of the instrument's model that this version has no driver
// for yet: a depot file naming it fails saying so, not that the class is unknown. The list is
// kept beside the table of built-in classes; a class leaves it when its driver is registered.
bool isPlannedDeviceClass(std::string_view name);

}  // namespace vantrel
