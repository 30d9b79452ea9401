/*
 * Parses the text forms in which remote devices are configured and converts setting texts to typed
 * values. parseSettingLines yields the name and text pairs that convertSetting takes one at a
 * time, together with the server's description of the setting. parseFilterLines and parseNameList
 * stand on their own. Malformed numbers and filter lines throw, whereas a setting that cannot be
 * converted for another reason comes back without a value but with a message. The functions share
 * no state.
 */
#include "vantrel/devices/settingLines.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "vantrel/util/numberText.h"

namespace vantrel {

using numberText::parseDouble;
using numberText::parseInt;
using numberText::trim;

namespace {

// Drops the "\r" of Windows line ends, which would otherwise stick to the last field. Blank lines
// are kept, and the callers skip them.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::string lower(std::string text) {
  // The characters pass as unsigned char because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// False for an empty text and for a signed number such as "-1".
bool allDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseSettingLines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& line : lines(text)) {
    // Splitting at the last separator allows names that contain one: "Mode: a=b" gives the name
    // "Mode: a" and the value "b". It follows that a value cannot contain ":" or "=".
    size_t separator = line.find_last_of(":=");
    if (separator == std::string::npos) continue;
    std::string name = line.substr(0, separator);
    // Trailing blanks of the value are invisible in a configuration file; leading ones are
    // the separator's padding.
    std::string value(trim(std::string_view(line).substr(separator + 1)));
    // Names are compared exactly, blanks included, so "Gain=1" and "Gain =2" are two entries. The
    // linear search keeps the order of first appearance: a=1, b=2, a=3 gives a=3, b=2.
    auto same = std::find_if(out.begin(), out.end(), [&](auto& entry) { return entry.first == name; });
    if (same != out.end())
      same->second = value;
    else
      out.emplace_back(name, value);
  }
  return out;
}

ConvertedSetting convertSetting(const std::string& device, const std::string& name, const std::string& text,
                                const remote::SettingDescription& description) {
  const std::string& type = description.type;
  if (type == "str") return {Value(text), {}};
  if (type == "int") {
    auto v = parseInt(text);
    if (!v) throw std::invalid_argument(fmt::format("{}: setting '{}' needs a whole number, not '{}'.", device, name, text));
    return {Value(static_cast<int64_t>(*v)), {}};
  }
  if (type == "float") {
    auto v = parseDouble(text);
    if (!v) throw std::invalid_argument(fmt::format("{}: setting '{}' needs a number, not '{}'.", device, name, text));
    return {Value(*v), {}};
  }
  if (type == "bool") {
    std::string l = lower(text);
    // Anything but "1" or "true", in any case, counts as false, an empty text included.
    return {Value(l == "1" || l == "true"), {}};
  }
  if (type == "tuple") return {std::nullopt, fmt::format("{} ignoring tuple setting '{}' - not yet supported.", device, name)};
  if (type == "enum") {
    // Digits are taken as the enum's value itself and are not checked against the choices, so "2"
    // gives 2 even if some label reads "2". Other texts must equal a label exactly, case included,
    // and give that label's value.
    if (allDigits(text)) {
      auto v = parseInt(text);
      if (v) return {Value(static_cast<int64_t>(*v)), {}};
    }
    for (const auto& [value, label] : description.choices())
      if (label == text) return {value, {}};
    return {std::nullopt, fmt::format("{} ignoring enum setting '{}' with unrecognised value.", device, name)};
  }
  // A type the program does not know is passed on as written: the server checks it.
  return {Value(text), {}};
}

// "2: GFP, 525" gives position 2, label "GFP" and the value "525", which stays text. Only the
// first two separators split the line, so "1, DAPI: 460: 50" has the value "460: 50".
std::vector<Filter> parseFilterLines(const std::string& device, const std::string& text) {
  std::vector<Filter> out;
  for (const std::string& raw : lines(text)) {
    std::string line(trim(raw));
    if (line.empty()) continue;
    size_t colon = line.find_first_of(":,");
    // A line without a separator gets no position, so it ends in the same exception as one whose
    // position is not a number.
    std::optional<long long> position = colon == std::string::npos ? std::nullopt : parseInt(line.substr(0, colon));
    if (!position)
      throw std::invalid_argument(fmt::format("{}: filter line '{}' is not 'position: label[, value]'.", device, line));
    std::string rest(trim(std::string_view(line).substr(colon + 1)));
    size_t comma = rest.find_first_of(":,");
    if (comma == std::string::npos) {
      out.emplace_back(static_cast<int>(*position), rest);
    } else {
      out.emplace_back(static_cast<int>(*position), std::string(trim(rest.substr(0, comma))),
                       Value(std::string(trim(rest.substr(comma + 1)))));
    }
  }
  return out;
}

// Blanks inside a name are kept: "SI angle, SI phase;" gives two names, and the empty piece after
// the ";" is dropped.
std::vector<std::string> parseNameList(const std::string& text) {
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    std::string name(trim(piece));
    if (!name.empty()) out.push_back(name);
    piece.clear();
  };
  for (char c : text) {
    if (c == ',' || c == ';')
      flush();
    else
      piece += c;
  }
  // The last name has no separator after it, so it is added here.
  flush();
  return out;
}

}  // namespace vantrel
