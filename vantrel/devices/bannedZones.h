#pragma once
// Rectangles of the XY stage, in micrometres, as the configuration writes them
// ("((x1, y1), (x2, y2))"), and the test whether a straight move may come near one.
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct XYPoint {
  double x = 0, y = 0;
};

// Two opposite corners, in any order.
struct XYRectangle {
  XYPoint first, second;
};

// "((x1, y1), (x2, y2)), ((x1, y1), (x2, y2)), ...": any number of rectangles, blanks anywhere.
// Empty text gives none; anything else that is not such a list fails, quoting the text.
std::vector<XYRectangle> parseRectangles(const std::string& text);

// Exactly one "((x1, y1), (x2, y2))" of whole numbers (the soft limits: minima, then maxima), or
// nothing when the text is not that.
std::optional<XYRectangle> parseIntegerRectangle(const std::string& text);

// Whether the bounding box of the straight path from `from` to `to` overlaps `zone` on both axes,
// edges included.
bool pathCrossesZone(XYPoint from, XYPoint to, const XYRectangle& zone);

}  // namespace vantrel
