#pragma once
// Thinning a polyline for drawing: of each run of consecutive points that falls into one pixel
// column only the first, the lowest, the highest and the last are kept, so that 100,000 points
// draw as a few per column and look the same. Non-finite values break the line.
#include <cstddef>
#include <span>
#include <vector>

#include "vantrel/gui/plot/model/plotModel.h"

namespace vantrel::gui {

struct Polyline {
  std::vector<double> xs, ys;
};

// Pieces of points [begin, end) of xs/ys to draw, thinned for `columns` pixel columns across the
// x range `view`.
std::vector<Polyline> drawableSegments(std::span<const double> xs, std::span<const double> ys, size_t begin,
                                       size_t end, const Range& view, int columns);

}  // namespace vantrel::gui
