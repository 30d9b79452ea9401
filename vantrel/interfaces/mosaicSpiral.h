#pragma once
// The mosaic's square spiral: offsets from its centre in tile units, outwards leg by leg
// ((0, -1), (-1, -1), (-1, 0), (-1, 1), (0, 1), ...), each step shortened by the tile overlap.
#include <string>
#include <utility>

namespace vantrel {

class MosaicSpiral {
 public:
  // `overlapPercent` of a tile is shared by neighbours.
  explicit MosaicSpiral(double overlapPercent = 0) : scale_(1 - overlapPercent / 100) {}
  // The next offset (dx, dy), in tiles.
  std::pair<double, double> next();

 private:
  double scale_;
  int direction_ = 0;   // index into the four directions
  int legLength_ = 1;
  int stepInLeg_ = 0;
  int legsDone_ = 0;
  double x_ = 0, y_ = 0;
};

// The mosaic's scale bar at `scale` window pixels per micrometre: its length in micrometres
// (100 x 10^floor(log10(1 / scale)), so it is 10 to 100 pixels long) and its label.
double scaleBarLength(double scale);
std::string scaleBarLabel(double micrometres);

}  // namespace vantrel
