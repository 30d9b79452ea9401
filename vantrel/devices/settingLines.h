#pragma once
// The text forms of remote devices' configuration keys: "name: value" settings lines, filter
// lines and lists of names, and the conversion of a setting's text by the server's description.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/handlers/filter.h"
#include "vantrel/remote/deviceServer.h"
#include "vantrel/util/value.h"

namespace vantrel {

// One (name, value text) per line with a ":" or "=": the name runs to the last separator and
// keeps blanks before it; the value drops its leading blanks. A later line with the same name
// replaces the earlier value in the earlier place. Lines without a separator are skipped.
std::vector<std::pair<std::string, std::string>> parseSettingLines(const std::string& text);

// A setting's text converted by its description, or the message that says why it is skipped
// ("tuple" settings, unknown enum labels). A text that is not a number for an "int" or "float"
// setting throws std::invalid_argument naming the device and the setting.
struct ConvertedSetting {
  std::optional<Value> value;
  std::string skipped;  // set when value is empty
};
ConvertedSetting convertSetting(const std::string& device, const std::string& name, const std::string& text,
                                const remote::SettingDescription& description);

// "position: label[, value]" (":" or "," each followed by optional blanks), one filter per
// non-empty line. A line that does not start with a whole position throws
// std::invalid_argument naming the device and the line.
std::vector<Filter> parseFilterLines(const std::string& device, const std::string& text);

// Names separated by "," or ";" with optional blanks; empty pieces dropped.
std::vector<std::string> parseNameList(const std::string& text);

}  // namespace vantrel
