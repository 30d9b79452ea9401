#pragma once
// The arithmetic of the macro stage displays, kept free of GL and wx so that it can be checked
// on its own: the XY view square, the limits set by two clicks, and the altitude histograms.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::gui {

inline constexpr double MIN_DELTA_TO_DISPLAY = 0.01;  // micrometres
inline constexpr double HISTOGRAM_MIN_PADDING = 25;
inline constexpr double ALTITUDE_BUCKET_SIZE = 3;
inline constexpr double MINI_HISTOGRAM_PADDING = 1;
inline constexpr double SECONDARY_HISTOGRAM_SIZE = 50;

using Range = std::pair<double, double>;  // (minimum, maximum)

// The square of stage micrometres the XY view shows around the stage's hard limits.
struct XYViewBox {
  double minX = 0, maxX = 1000, minY = 0, maxY = 1000;
  double viewExtent = 1000;  // side of the square
  double shift = 0;          // how far the square is moved down, leaving room for the texts
  double maxExtent = 1000;   // the larger of the stage's width and height
  double stageHeight = 0;
  // Where the X ruler lies.
  double rulerY() const { return minY + 0.9 * (shift + 0.5 * (viewExtent - stageHeight)); }
};
XYViewBox xyViewBox(Range hardX, Range hardY);

// XY soft limits from two clicked corners in any order: X spans the corners, Y is the corners
// raised by 1 um.
struct XYLimits {
  Range x, y;
};
XYLimits limitsFromCorners(std::pair<double, double> first, std::pair<double, double> second);
// Why these limits cannot be set (each must lie within the hard limits, the minimum below the
// maximum), or nothing when they can.
std::optional<std::string> limitsRefusal(const XYLimits& limits, Range hardX, Range hardY);

// The number of 3 um altitude buckets of a Z view from minY to maxY.
int altitudeBucketCount(double minY, double maxY);
// Bucket counts of the altitudes; those outside the buckets are logged as impossible and left out.
std::vector<int> countAltitudes(const std::vector<double>& altitudes, double minY, double maxY);
// The bucket an altitude falls in, counted from the view's minimum.
int altitudeBucket(double altitude, double minY);

// One histogram of the Z view: the altitudes minAltitude ... maxAltitude drawn along a vertical
// axis at xOffset, spread over the view's height.
struct Histogram {
  double minAltitude = 0, maxAltitude = 0;
  double xOffset = 0;
  double minY = 0, maxY = 0;
  double width = 0;
  bool isLabeled = false;
  double margin = 0;
  int largestBucket = 1;

  double scale(double altitude) const {
    return minY + margin + (altitude - minAltitude) / (maxAltitude - minAltitude) * (maxY - minY - 2 * margin);
  }
  bool contains(double altitude) const { return minAltitude <= altitude && altitude <= maxAltitude; }
};
// The largest count among the buckets lying within the range; at least 1.
int largestBucketWithin(const std::vector<int>& counts, double viewMinY, Range altitudes);

// The altitudes the big histogram shows around Z: the fine positioner's reach plus padding when
// there is one (its position and soft limits), else 50 um either side.
Range bigHistogramRange(double z, std::optional<std::pair<double, Range>> fine);

}  // namespace vantrel::gui
