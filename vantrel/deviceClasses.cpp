/*
 * Maps class names to factories behind one mutex; the first look-up brings in the built-in classes
 * before it searches.
 */
#include "vantrel/deviceClasses.h"

#include <map>
#include <mutex>

namespace vantrel {

namespace {

// Function-local so that classes may register themselves from static initialisers.
struct Registry {
  std::mutex mutex;
  std::map<std::string, DeviceClass, std::less<>> classes;  // nodes never move
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void registerDeviceClass(DeviceClass deviceClass) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.classes.find(deviceClass.name);
  if (it != r.classes.end()) {
    // Assigned in place, so the node and the pointers already handed out stay valid.
    it->second = std::move(deviceClass);
  } else {
    std::string key = deviceClass.name;
    r.classes.emplace(std::move(key), std::move(deviceClass));
  }
}

const DeviceClass* findDeviceClass(std::string_view name) {
  static std::once_flag builtins;
  // Kept ahead of the lock: registerDeviceClass takes the same non-recursive mutex, so registering
  // under it would deadlock.
  std::call_once(builtins, registerBuiltinDeviceClasses);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.classes.find(name);
  return it == r.classes.end() ? nullptr : &it->second;
}

}  // namespace vantrel
