/*
 * Turns the text of numeric fields into numbers and back, and decides which keys such a field
 * takes. The list parsers split at commas and hand each piece to parseDouble or parseInt, which
 * accept a piece only if all of it was consumed; one bad piece discards the list. The typing rules
 * live in acceptsKey, which typeable replays over a finished text. plainShortest supplies the
 * exponent-free digits that decimalPlaces counts and textForIncrement cuts.
 */
#include "vantrel/util/numberText.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "vantrel/util/format.h"

namespace vantrel::numberText {

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> parseDouble(std::string_view text) {
  text = trim(text);
  if (text == ".") return 0.0;
  if (text.empty()) return std::nullopt;
  // from_chars takes no leading "+"; the controls accept it as Python's float() does.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Requiring end to reach the last character refuses "1.5x"; an overflowing "1e999" sets ec, and
  // isfinite drops the "inf" and "nan" that from_chars itself accepts.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long long> parseInt(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Tested after the sign is dropped, so a lone "+" gives nothing as well.
  if (text.empty()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {
// The pieces are views into the caller's text. There is one more piece than there are commas:
// "1,,2" gives three with an empty middle, and empty text gives one empty piece.
std::vector<std::string_view> splitCommas(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}
}  // namespace

std::optional<std::vector<double>> parseCsv(std::string_view text) {
  std::vector<double> out;
  for (std::string_view piece : splitCommas(text)) {
    // A lone "." is a float-field convenience only: a list needs real numbers.
    if (trim(piece) == ".") return std::nullopt;
    auto v = parseDouble(piece);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

std::optional<std::vector<long long>> parseIntList(std::string_view text) {
  std::vector<long long> out;
  // Empty text would split into one empty piece, which parseInt refuses, so the empty list is
  // settled first. parseCsv has no such case and gives nothing.
  if (trim(text).empty()) return out;
  for (std::string_view piece : splitCommas(text)) {
    auto v = parseInt(piece);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

std::string joinInts(const std::vector<long long>& values) { return fmt::format("{}", fmt::join(values, ", ")); }

bool acceptsKey(FieldKind kind, int key, std::string_view text, long insertionPoint, std::string_view selection) {
  if (key < ' ' || key == 127 || key > 255) return true;
  if (key >= '0' && key <= '9') return true;
  switch (kind) {
    case FieldKind::FLOAT:
      if (key == '-') return insertionPoint == 0;
      // A second point is let in only when the selection, which the typed key would replace, holds
      // a point.
      if (key == '.') return text.find('.') == std::string_view::npos || selection.find('.') != std::string_view::npos;
      return false;
    case FieldKind::INT:
      return false;
    case FieldKind::CSV:
      if (key == '-' || key == '.') return true;
      if (key == ',') return !text.empty();
      return false;
  }
  return false;
}

// Only the characters before i are passed as the text, so "-1.5" passes as FLOAT while "1-" and
// "1e5" do not.
bool typeable(FieldKind kind, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto key = static_cast<unsigned char>(text[i]);
    // Control codes pass the key filter as editing keys, but are no part of a number.
    if (key < ' ' || key == 127 || !acceptsKey(kind, key, text.substr(0, i), long(i), {})) return false;
  }
  return true;
}

namespace {
// Plain positional digits for the shortest round-trip text (no exponent).
std::string plainShortest(double value) {
  std::string s = formatFloat(value);
  if (s.find_first_of("eE") == std::string::npos) return s;
  // Write the exponent form out: the shortest digits, placed by the exponent.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, end);
}
}  // namespace

int decimalPlaces(double increment) {
  std::string s = plainShortest(increment);
  size_t point = s.find('.');
  if (point == std::string::npos) return 0;
  std::string digits = s.substr(point + 1);
  if (digits == "0") return 0;
  return static_cast<int>(digits.size());
}

std::string textForIncrement(double value, int places) {
  std::string s = plainShortest(value);
  size_t point = s.find('.');
  if (point == std::string::npos) return places == 0 ? s + "." : s;
  // Cuts without rounding: 12.75 with one place has its point at 2, so keep is 4 and the text is
  // "12.7".
  size_t keep = point + 1 + static_cast<size_t>(places);
  return keep < s.size() ? s.substr(0, keep) : s;
}

double defaultIncrement(double range) {
  double raw = std::fabs(range) / 1000.0;
  if (raw == 0) return 0;
  // "%1.g": one significant digit, rounded as printf rounds.
  std::string text = fmt::format("{:.0e}", raw);
  // A range of 370 gives 0.37, then "4e-01", then 0.4. An infinite range formats as text that
  // parseDouble refuses, so raw itself comes back.
  return parseDouble(text).value_or(raw);
}

int centringPadding(int heightPx, int pointSize, int textLines) {
  if (pointSize <= 0) return 0;
  // For 60 px, 10 pt and one line: fit is 6, diff 5, half 2, and the result 1.
  int fit = heightPx / pointSize;
  int diff = fit - textLines;
  // Python's floor division for negative differences.
  int half = diff >= 0 ? diff / 2 : -((-diff + 1) / 2);
  return std::max(0, half - 1);
}

}  // namespace vantrel::numberText
