#pragma once
// JSON read into values: null, booleans, integers, floats, texts, arrays as lists and objects as
// maps (in file order).
#include <nlohmann/json.hpp>

#include "vantrel/util/value.h"

namespace vantrel {

Value valueFromJson(const nlohmann::ordered_json& j);

}  // namespace vantrel
