#include "vantrel/interfaces/mosaicSpiral.h"

#include <fmt/format.h>

#include <cmath>

namespace vantrel {

namespace {
constexpr int DIRECTIONS[4][2] = {{0, -1}, {-1, 0}, {0, 1}, {1, 0}};
}

std::pair<double, double> MosaicSpiral::next() {
  x_ += DIRECTIONS[direction_][0] * scale_;
  y_ += DIRECTIONS[direction_][1] * scale_;
  if (++stepInLeg_ == legLength_) {
    // The end of a leg: turn, and after every second leg the legs grow by one.
    stepInLeg_ = 0;
    direction_ = (direction_ + 1) % 4;
    if (++legsDone_ % 2 == 0) ++legLength_;
  }
  return {x_, y_};
}

double scaleBarLength(double scale) { return 100 * std::pow(10.0, std::floor(std::log10(1 / scale))); }

std::string scaleBarLabel(double micrometres) {
  return micrometres > 1 ? fmt::format("{} um", long(micrometres)) : fmt::format("{:.3f} um", micrometres);
}

}  // namespace vantrel
