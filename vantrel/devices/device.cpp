#include "vantrel/devices/device.h"

#include "vantrel/util/ini.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vantrel {
namespace {

Value convert(const std::string& deviceName, const std::string& key, const std::string& raw, Device::KeyType type) {
  try {
    switch (type) {
      case Device::KeyType::INT: return Value(static_cast<int64_t>(parseIniInt(raw)));
      case Device::KeyType::FLOAT: return Value(parseIniFloat(raw));
      case Device::KeyType::BOOL: return Value(parseIniBoolean(raw));
      case Device::KeyType::TEXT: return Value(raw);
    }
  } catch (const std::exception&) {
    const char* kind = type == Device::KeyType::INT ? "an integer" : type == Device::KeyType::FLOAT ? "a number" : "a boolean";
    throw std::invalid_argument(fmt::format("Device '{}': key '{}' must be {}, not '{}'", deviceName, key, kind, raw));
  }
  return Value(raw);
}

}  // namespace

Device::Device(std::string name, DeviceConfigMap cfg) : name(std::move(name)), config(std::move(cfg)) {
  convertTypedKeys({{"port", KeyType::INT}});
  if (const Value* v = config.find("ipaddress"); v && v->isString() && !v->asString().empty()) ipAddress = v->asString();
  if (const Value* v = config.find("port"); v && v->isInt()) port = static_cast<int>(v->asInt());
  if (const Value* v = config.find("uri"); v && v->isString() && !v->asString().empty()) uri = v->asString();
}

void Device::convertTypedKeys(const std::map<std::string, KeyType>& keys) {
  for (auto& [key, type] : keys) {
    Value* v = config.find(key);
    if (!v || !v->isString()) continue;
    *v = convert(name, key, v->asString(), type);
  }
}

std::string Device::configText(const std::string& key, const std::string& fallback) const {
  const Value* v = config.find(key);
  if (!v) return fallback;
  return v->isString() ? v->asString() : v->str();
}

bool Device::hasConfig(const std::string& key) const { return config.contains(key); }

bool Device::lessByName(const std::shared_ptr<Device>& a, const std::shared_ptr<Device>& b) {
  return std::lexicographical_compare(a->name.begin(), a->name.end(), b->name.begin(), b->name.end(),
                                      [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

}  // namespace vantrel
