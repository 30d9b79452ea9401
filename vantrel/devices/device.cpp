#include "vantrel/devices/device.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace vantrel {
namespace {

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

Value convert(const std::string& deviceName, const std::string& key, const std::string& raw, Device::KeyType type) {
  std::string text = trimmed(raw);
  auto bad = [&](const char* kind) {
    return std::invalid_argument(fmt::format("Device '{}': key '{}' must be {}, not '{}'", deviceName, key, kind, raw));
  };
  switch (type) {
    case Device::KeyType::INT: {
      int64_t v = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (text.empty() || ec != std::errc() || p != text.data() + text.size()) throw bad("an integer");
      return Value(v);
    }
    case Device::KeyType::FLOAT: {
      double v = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (text.empty() || ec != std::errc() || p != text.data() + text.size()) throw bad("a number");
      return Value(v);
    }
    case Device::KeyType::BOOL: {
      std::string l = text;
      std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
      if (l == "1" || l == "yes" || l == "true" || l == "on") return Value(true);
      if (l == "0" || l == "no" || l == "false" || l == "off") return Value(false);
      throw bad("a boolean");
    }
    case Device::KeyType::TEXT:
      return Value(raw);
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
