/*
 * Works out the numbers behind the stage displays without touching a device or a window. The XY
 * part turns hard limits into a square view, and two clicked corners into soft limits that
 * limitsRefusal then checks. The Z part sorts altitudes into equal buckets counted up from the
 * view's minimum; countAltitudes, altitudeBucket and largestBucketWithin must be given the same
 * minimum, or their bucket numbers do not match.
 */
#include "vantrel/gui/macroStage/stageGeometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "vantrel/util/logger.h"

namespace vantrel::gui {

XYViewBox xyViewBox(Range hardX, Range hardY) {
  XYViewBox box;
  double width = hardX.second - hardX.first;
  double height = hardY.second - hardY.first;
  box.stageHeight = height;
  box.maxExtent = std::max(width, height);
  // A tall stage gets more room and a larger shift. With X 0 ... 100 and Y 0 ... 200 the side is
  // 240 and the shift 20, so Y shows -40 ... 200: the spare height is all below the stage.
  if (height > width) {
    box.viewExtent = 1.2 * height;
    box.shift = 0.1 * height;
  } else {
    box.viewExtent = 1.05 * width;
    box.shift = 0.05 * height;
  }
  double centreX = hardX.first + width / 2, centreY = hardY.first + height / 2;
  box.minX = centreX - box.viewExtent / 2;
  box.maxX = centreX + box.viewExtent / 2;
  box.minY = centreY - box.viewExtent / 2 - box.shift;
  box.maxY = centreY + box.viewExtent / 2 - box.shift;
  return box;
}

XYLimits limitsFromCorners(std::pair<double, double> first, std::pair<double, double> second) {
  // Corners (5, 9) and (2, 4) give X 2 ... 5 and Y 5 ... 10.
  auto [x1, x2] = std::minmax(first.first, second.first);
  auto [y1, y2] = std::minmax(first.second, second.second);
  return {{x1, x2}, {y1 + 1, y2 + 1}};
}

std::optional<std::string> limitsRefusal(const XYLimits& limits, Range hardX, Range hardY) {
  auto check = [](const char* axis, Range soft, Range hard) -> std::optional<std::string> {
    // This test comes first because comparisons with NaN are false, so NaN would pass both tests
    // below.
    if (!std::isfinite(soft.first) || !std::isfinite(soft.second))
      return fmt::format("The {} limits are not numbers.", axis);
    if (soft.first < hard.first || soft.second > hard.second)
      return fmt::format("The {} limits {:.0f} ... {:.0f} lie beyond the stage's hard limits {:.0f} ... {:.0f}; the "
                         "old limits are kept.",
                         axis, soft.first, soft.second, hard.first, hard.second);
    if (soft.first >= soft.second)
      return fmt::format("The {} minimum {:.0f} is not below the maximum {:.0f}; the old limits are kept.", axis,
                         soft.first, soft.second);
    return std::nullopt;
  };
  if (auto why = check("X", limits.x, hardX)) return why;
  return check("Y", limits.y, hardY);
}

int altitudeBucketCount(double minY, double maxY) {
  int start = int(minY), stop = int(maxY + 1);
  if (stop <= start) return 0;
  // Rounds up so that a partly filled last bucket counts: 0 ... 10 gives stop 11 and (11 + 2) / 3
  // = 4 buckets.
  return (stop - start + int(ALTITUDE_BUCKET_SIZE) - 1) / int(ALTITUDE_BUCKET_SIZE);
}

int altitudeBucket(double altitude, double minY) {
  // floor, not truncation: an altitude 0.5 below minY lands in bucket -1 and is rejected, where
  // truncation would put it in bucket 0.
  return int(std::floor((altitude - minY) / ALTITUDE_BUCKET_SIZE));
}

std::vector<int> countAltitudes(const std::vector<double>& altitudes, double minY, double maxY) {
  std::vector<int> counts(size_t(altitudeBucketCount(minY, maxY)), 0);
  for (double altitude : altitudes) {
    // NaN and infinity have no int value, so they are given -1 and take the same path as altitudes
    // out of range.
    int bucket = std::isfinite(altitude) ? altitudeBucket(altitude, minY) : -1;
    if (bucket < 0 || bucket >= int(counts.size())) {
      log::warning("Impossible experiment altitude {:f} (min {:f}, max {:f})", altitude, minY, maxY);
      continue;
    }
    ++counts[size_t(bucket)];
  }
  return counts;
}

int largestBucketWithin(const std::vector<int>& counts, double viewMinY, Range altitudes) {
  int largest = 1;
  for (size_t i = 0; i < counts.size(); ++i) {
    double low = viewMinY + double(i) * ALTITUDE_BUCKET_SIZE;
    // Only buckets wholly inside count: with viewMinY 0 and altitudes 2 ... 9, those at 3 and 6
    // do, the one at 0 does not.
    if (low >= altitudes.first && low + ALTITUDE_BUCKET_SIZE <= altitudes.second) largest = std::max(largest, counts[i]);
  }
  return largest;
}

Range bigHistogramRange(double z, std::optional<std::pair<double, Range>> fine) {
  if (!fine) return {z - 2 * HISTOGRAM_MIN_PADDING, z + 2 * HISTOGRAM_MIN_PADDING};
  auto [p, soft] = *fine;
  // With z 3000 and a fine positioner at 40 within 0 ... 100, this gives 2935 ... 3085.
  return {z - (p - soft.first) - HISTOGRAM_MIN_PADDING, z + (soft.second - p) + HISTOGRAM_MIN_PADDING};
}

}  // namespace vantrel::gui
