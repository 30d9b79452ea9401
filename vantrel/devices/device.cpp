/*
 * Turns a configuration section's text into typed, checked values for every driver. A constructor
 * first converts its typed keys and then checks them: the checks skip anything that is not a
 * number, so a value still held as text would pass unnoticed. Absent keys pass every step, and bad
 * ones throw an error naming the device and the key.
 */
#include "vantrel/devices/device.h"

#include "vantrel/util/ini.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace vantrel {
namespace {

// A parse that throws and a number that is not finite both end at the one throw at the bottom.
// TEXT returns unchanged and cannot fail, so "a boolean" is left as the wording for BOOL alone.
Value convert(const std::string& deviceName, const std::string& key, const std::string& raw, Device::KeyType type) {
  try {
    switch (type) {
      case Device::KeyType::INT: return Value(static_cast<int64_t>(parseIniInt(raw)));
      case Device::KeyType::FLOAT: {
        double value = parseIniFloat(raw);
        // Leaves the switch, not the function, and so reaches the error below.
        if (!std::isfinite(value)) break;
        return Value(value);
      }
      case Device::KeyType::BOOL: return Value(parseIniBoolean(raw));
      case Device::KeyType::TEXT: return Value(raw);
    }
  } catch (const std::exception&) {
  }
  const char* kind = type == Device::KeyType::INT ? "an integer" : type == Device::KeyType::FLOAT ? "a finite number" : "a boolean";
  throw std::invalid_argument(fmt::format("Device '{}': key '{}' must be {}, not '{}'", deviceName, key, kind, raw));
}

// Numbers as a user writes them: 64, 0.5, 1e+06.
std::string numberText(double v) { return fmt::format("{:g}", v); }

}  // namespace

Device::Device(std::string name, DeviceConfigMap cfg) : name(std::move(name)), config(std::move(cfg)) {
  convertTypedKeys({{"port", KeyType::INT}});
  checkRange("port", 1, 65535);
  if (const Value* v = config.find("ipaddress"); v && v->isString() && !v->asString().empty()) ipAddress = v->asString();
  // The range check above has already limited the value, so narrowing to int loses nothing.
  if (const Value* v = config.find("port"); v && v->isInt()) port = static_cast<int>(v->asInt());
  if (const Value* v = config.find("uri"); v && v->isString() && !v->asString().empty()) uri = v->asString();
}

void Device::convertTypedKeys(const std::map<std::string, KeyType>& keys) {
  for (auto& [key, type] : keys) {
    Value* v = config.find(key);
    // Values already converted are left alone, so a key may be listed again without harm.
    if (!v || !v->isString()) continue;
    *v = convert(name, key, v->asString(), type);
  }
}

void Device::checkRange(const std::string& key, double low, double high, bool aboveLow) const {
  const Value* v = config.find(key);
  if (!v || !v->isNumber()) return;
  double value = v->asDouble();
  // With low = 0, a value of 0 passes normally but fails with `aboveLow`, while 0.5 passes both
  // ways. The high bound itself is accepted.
  if ((aboveLow ? value > low : value >= low) && value <= high) return;
  std::string bounds = aboveLow ? fmt::format("above {} and at most {}", numberText(low), numberText(high))
                                : fmt::format("between {} and {}", numberText(low), numberText(high));
  throw std::invalid_argument(fmt::format("Device '{}': key '{}' must be {}, not {}", name, key, bounds, v->str()));
}

void Device::checkOrder(const std::string& lowKey, const std::string& highKey) const {
  const Value* lo = config.find(lowKey);
  const Value* hi = config.find(highKey);
  // Equal values fail too: 5 and 5 is refused, 5 and 6 passes.
  if (!lo || !hi || !lo->isNumber() || !hi->isNumber() || lo->asDouble() < hi->asDouble()) return;
  throw std::invalid_argument(fmt::format("Device '{}': key '{}' ({}) must be below key '{}' ({})", name, lowKey,
                                          lo->str(), highKey, hi->str()));
}

std::string Device::configText(const std::string& key, const std::string& fallback) const {
  const Value* v = config.find(key);
  if (!v) return fallback;
  // A converted key no longer holds text, so it is written out again; "port" can still be read
  // this way.
  return v->isString() ? v->asString() : v->str();
}

bool Device::hasConfig(const std::string& key) const { return config.contains(key); }

// Ignores case, so "Cam" and "cam" are equivalent and neither sorts first. The characters are
// compared as unsigned because tolower() is undefined for negative values other than EOF.
bool Device::lessByName(const std::shared_ptr<Device>& a, const std::shared_ptr<Device>& b) {
  return std::lexicographical_compare(a->name.begin(), a->name.end(), b->name.begin(), b->name.end(),
                                      [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

}  // namespace vantrel
