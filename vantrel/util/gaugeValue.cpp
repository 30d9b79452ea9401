/*
 * Turns a gauge's numbers into an on-target flag, an animation path and a scale density; the three
 * functions share no state.
 */
#include "vantrel/util/gaugeValue.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

bool GaugeValue::onTarget() const {
  if (!last) return true;
  return std::fabs(*last - setpoint) / range() < tol;
}

std::vector<double> setPointSteps(double displayed, double target, double range) {
  double delta = target - displayed;
  double onePercent = std::fabs(range) * 0.01;
  int n = onePercent > 0 ? static_cast<int>(std::min(10.0, std::floor(std::fabs(delta) / onePercent))) : 0;
  std::vector<double> steps;
  // i starts at 0, so the displayed value comes first: 0 to 3 over a range of 100 gives 0, 1, 2,
  // 3.
  for (int i = 0; i < n; ++i) steps.push_back(displayed + i * delta / n);
  steps.push_back(target);
  return steps;
}

int scaleDivisions(double extentPx) {
  for (int n : {20, 10, 5, 2})
    if (extentPx / n >= 16) return n;
  return 0;
}

}  // namespace vantrel
