/*
 * Writes a settings map as JSON text and reads it back, with helpers for member names and file
 * names. Writing copies the Value tree recursively into an ordered JSON tree and dumps it; reading
 * parses, insists on an object at the top and hands the tree to valueFromJson. The round trip is
 * not exact: tuples return as lists, decimals as floats and keys as text.
 */
#include "vantrel/util/lightPathFile.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "vantrel/util/jsonValue.h"

namespace vantrel::lightPath {

namespace {

nlohmann::ordered_json toJsonValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      return nullptr;
    case Value::Kind::Bool:
      return v.asBool();
    case Value::Kind::Int:
      return v.asInt();
    case Value::Kind::Float:
    case Value::Kind::Decimal:
      return v.asDouble();
    case Value::Kind::String:
      return v.asString();
    case Value::Kind::List:
    case Value::Kind::Tuple: {
      auto array = nlohmann::ordered_json::array();
      for (const Value& item : v.asList()) array.push_back(toJsonValue(item));
      return array;
    }
    case Value::Kind::Map: {
      auto object = nlohmann::ordered_json::object();
      // Member names must be text, so keys go through str(); if two keys gave the same text, the
      // later value would replace the earlier.
      for (const auto& [key, item] : v.asMap()) object[key.str()] = toJsonValue(item);
      return object;
    }
    default:
      throw std::invalid_argument(fmt::format("cannot write a {} into a light-path file", Value::kindName(v.kind())));
  }
}


}  // namespace

std::string toJson(const Value::Map& settings) {
  auto object = nlohmann::ordered_json::object();
  for (const auto& [key, item] : settings) object[key.str()] = toJsonValue(item);
  // With its default arguments dump() writes a single line and throws on text that is not UTF-8.
  return object.dump();
}

Value::Map fromJson(std::string_view text) {
  nlohmann::ordered_json parsed;
  try {
    parsed = nlohmann::ordered_json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw BadLightPathFile(fmt::format("The light-path file is not valid JSON: {}", e.what()));
  }
  if (!parsed.is_object()) throw BadLightPathFile("The light-path file does not hold a JSON object.");
  return valueFromJson(parsed).asMap();
}

std::vector<std::string> unknownMembers(const Value::Map& settings, const std::vector<std::string>& handlerNames) {
  std::vector<std::string> unknown;
  for (const auto& [key, item] : settings) {
    std::string name = key.str();
    if (std::find(handlerNames.begin(), handlerNames.end(), name) == handlerNames.end()) unknown.push_back(name);
  }
  return unknown;
}

// Only the last extension is dropped: "a.b.txt" gives "a.b".
std::string pathNameOfFile(const std::string& filePath) {
  return std::filesystem::path(filePath).stem().string();
}

}  // namespace vantrel::lightPath
