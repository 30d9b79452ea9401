#pragma once
// The base of every device driver: built from its device-configuration section, it produces the
// handlers through which the rest of the program controls it.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/handlers/deviceHandler.h"
#include "vantrel/util/orderedMap.h"
#include "vantrel/util/value.h"

class wxWindow;

namespace vantrel {

// A section's keys (lower case) and values (text, or converted by the class's typed keys).
using DeviceConfigMap = OrderedMap<std::string, Value>;

// Wavelengths in nanometres: far infrared is well below this.
inline constexpr double MAX_WAVELENGTH = 100000;

class Device : public std::enable_shared_from_this<Device> {
 public:
  // How a typed key's text becomes its value.
  enum class KeyType { INT, FLOAT, BOOL, TEXT };

  Device(std::string name = {}, DeviceConfigMap config = {});
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string name;
  DeviceConfigMap config;
  std::string ipAddress;  // from "ipaddress" when present and non-empty
  std::optional<int> port;
  std::string uri;
  bool isActive = true;

  virtual void initialize() {}
  virtual void performSubscriptions() {}
  virtual std::vector<HandlerPtr> getHandlers() { return {}; }
  virtual wxWindow* makeUI(wxWindow* parent) { return nullptr; }
  virtual void makeInitialPublications() {}
  virtual void finalizeInitialization() {}
  virtual void onExit() {}
  // Devices with a window for driving them by hand offer it in the window menu.
  virtual bool hasDebugWindow() const { return false; }
  virtual void showDebugWindow() {}

  // Config helpers: the value of a key, or `fallback` when it is absent.
  std::string configText(const std::string& key, const std::string& fallback = {}) const;
  bool hasConfig(const std::string& key) const;

  static bool lessByName(const std::shared_ptr<Device>& a, const std::shared_ptr<Device>& b);

 protected:
  // Converts the typed keys present in `config` in place; derived classes call it from their
  // constructors with their own keys (the base's "port" is converted by the base). A FLOAT key
  // must be a finite number.
  void convertTypedKeys(const std::map<std::string, KeyType>& keys);

  // Values that parse can still be absurd (a line count of 2^31, a pixel size of 0): these fail,
  // naming the device and the key, unless the converted key, when present, lies within the
  // bounds. With `aboveLow` the low bound itself is refused.
  void checkRange(const std::string& key, double low, double high, bool aboveLow = false) const;
  // Fails unless `lowKey`'s value lies below `highKey`'s, when both are present.
  void checkOrder(const std::string& lowKey, const std::string& highKey) const;
};

using DevicePtr = std::shared_ptr<Device>;

}  // namespace vantrel
