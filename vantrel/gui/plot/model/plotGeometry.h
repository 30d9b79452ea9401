#pragma once
// Where the axes' box of a plot lies in a figure of a given pixel size, and the mapping between
// pixels (from the top-left corner) and data coordinates on each vertical axis.
#include "vantrel/gui/plot/model/plotModel.h"

namespace vantrel::gui {

struct PlotPoint {
  double x = 0, yLeft = 0, yRight = 0;
};

class PlotGeometry {
 public:
  PlotGeometry(int width, int height, const PlotArea& area, const ViewRanges& view);

  // The box in pixels: left and right columns, top and bottom rows (edges, not centres).
  double boxLeft() const { return left_; }
  double boxRight() const { return right_; }
  double boxTop() const { return top_; }
  double boxBottom() const { return bottom_; }
  double boxWidth() const { return right_ - left_; }
  double boxHeight() const { return bottom_ - top_; }
  bool inside(double px, double py) const { return px >= left_ && px <= right_ && py >= top_ && py <= bottom_; }

  // Data coordinates at a pixel position (its centre is +0.5).
  PlotPoint toData(double px, double py) const;
  double pixelX(double x) const;
  double pixelY(double y, YAxis axis) const;

  const ViewRanges& view() const { return view_; }

 private:
  double left_, right_, top_, bottom_;
  ViewRanges view_;
};

}  // namespace vantrel::gui
