/*
 * Turns a parsed JSON tree into a Value tree by recursion: the kind tests pick the matching Value
 * constructor, and arrays and objects convert their children first, so nesting depth becomes call
 * depth.
 */
#include "vantrel/util/jsonValue.h"

namespace vantrel {

Value valueFromJson(const nlohmann::ordered_json& j) {
  if (j.is_null()) return Value();
  if (j.is_boolean()) return Value(j.get<bool>());
  if (j.is_number_integer()) return Value(j.get<long long>());
  if (j.is_number_float()) return Value(j.get<double>());
  if (j.is_string()) return Value(j.get<std::string>());
  if (j.is_array()) {
    Value::List items;
    for (const auto& item : j) items.push_back(valueFromJson(item));
    return Value(std::move(items));
  }
  Value::Map map;
  for (const auto& [key, item] : j.items()) map.set(Value(key), valueFromJson(item));
  return Value(std::move(map));
}

}  // namespace vantrel
