/*
 * Turns an area given as fractions of the figure into a pixel box and maps linearly between that
 * box and the view's ranges.
 */
#include "vantrel/gui/plot/model/plotGeometry.h"

namespace vantrel::gui {

PlotGeometry::PlotGeometry(int width, int height, const PlotArea& area, const ViewRanges& view)
    : left_(width * area.left),
      right_(width * area.right),
      top_(height * (1 - area.top)),
      bottom_(height * (1 - area.bottom)),
      view_(view) {}

// Not clamped, so a pixel outside the box gives coordinates beyond the view.
PlotPoint PlotGeometry::toData(double px, double py) const {
  double fx = (px - left_) / boxWidth();
  double fy = (bottom_ - py) / boxHeight();
  return {view_.x.lo + fx * view_.x.span(), view_.left.lo + fy * view_.left.span(),
          view_.right.lo + fy * view_.right.span()};
}

double PlotGeometry::pixelX(double x) const { return left_ + (x - view_.x.lo) / view_.x.span() * boxWidth(); }

double PlotGeometry::pixelY(double y, YAxis axis) const {
  const Range& r = view_.y(axis);
  return bottom_ - (y - r.lo) / r.span() * boxHeight();
}

}  // namespace vantrel::gui
