#pragma once
// Light-path files: a named light path's settings map (one member per handler, keyed by the
// handler's name) as one JSON object.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/util/value.h"

namespace vantrel::lightPath {

struct BadLightPathFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The map as JSON text. Lists and tuples (a filter's [position, label, value]) become arrays,
// exact decimals become numbers, none becomes null.
std::string toJson(const Value::Map& settings);

// The map held in JSON text. Fails with BadLightPathFile when the text is not JSON or not a
// JSON object.
Value::Map fromJson(std::string_view text);

// Members of `settings` that name none of `handlerNames`, in file order.
std::vector<std::string> unknownMembers(const Value::Map& settings, const std::vector<std::string>& handlerNames);

// The proposed path name for a file: its base name without the extension ("dapi.txt" -> "dapi").
std::string pathNameOfFile(const std::string& filePath);

}  // namespace vantrel::lightPath
