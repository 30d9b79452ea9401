/*
 * Reads rectangles from configuration text with regular expressions and tests whether a move
 * between two points may touch one. Corners may come in either order, since the test sorts each
 * axis itself.
 */
#include "vantrel/devices/bannedZones.h"

#include <fmt/format.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

namespace vantrel {
namespace {

// The number pattern must have no capturing group of its own: fromMatch counts on groups 1 to 4.
std::string rectanglePattern(const std::string& number) {
  const std::string pair = R"(\(\s*()" + number + R"()\s*,\s*()" + number + R"()\s*\))";
  return R"(\(\s*)" + pair + R"(\s*,\s*)" + pair + R"(\s*\))";
}

XYRectangle fromMatch(const std::smatch& m) {
  return {{std::stod(m[1]), std::stod(m[2])}, {std::stod(m[3]), std::stod(m[4])}};
}

// Ends are inclusive, so 0 to 10 and 10 to 20 overlap.
bool overlaps(double a1, double a2, double b1, double b2) {
  return std::min(a1, a2) <= std::max(b1, b2) && std::min(b1, b2) <= std::max(a1, a2);
}

}  // namespace

std::vector<XYRectangle> parseRectangles(const std::string& text) {
  static const std::regex RECTANGLE(rectanglePattern(R"([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)"));
  static const std::regex SEPARATORS(R"([\s,]*)");
  std::vector<XYRectangle> out;
  std::string rest;
  auto begin = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), RECTANGLE), end; it != end; ++it) {
    rest.append(begin, (*it)[0].first);
    begin = (*it)[0].second;
    out.push_back(fromMatch(*it));
  }
  rest.append(begin, text.cend());
  // Only blanks and commas may remain between the matches; empty text gives an empty list.
  if (!std::regex_match(rest, SEPARATORS))
    throw std::invalid_argument(fmt::format("'{}' is not a list of rectangles ((x1, y1), (x2, y2))", text));
  return out;
}

std::optional<XYRectangle> parseIntegerRectangle(const std::string& text) {
  static const std::regex ONE(R"(\s*)" + rectanglePattern(R"(-?\d+)") + R"(\s*)");
  std::smatch m;
  if (!std::regex_match(text, m, ONE)) return std::nullopt;
  try {
    return fromMatch(m);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

// Compares the box spanned by both points, not the straight line: (0, 0) to (10, 10) counts as
// crossing the zone (8, 0), (10, 2).
bool pathCrossesZone(XYPoint from, XYPoint to, const XYRectangle& zone) {
  return overlaps(from.x, to.x, zone.first.x, zone.second.x) && overlaps(from.y, to.y, zone.first.y, zone.second.y);
}

}  // namespace vantrel
