#pragma once
// The value mapping behind a set-point gauge: set point, limits, tolerance and the last
// measurement, and the step lists of its animation and scale.
#include <functional>
#include <optional>
#include <vector>

namespace vantrel {

struct GaugeValue {
  double min = 0;
  double max = 100;
  double setpoint = 0;
  double tol = 0.01;  // a fraction of the range
  std::function<std::optional<double>()> fetch;
  std::optional<double> last;

  double range() const { return max - min; }
  double toQuotient(std::optional<double> v = std::nullopt) const { return (v.value_or(setpoint) - min) / (max - min); }
  double fromQuotient(double q) const { return min + q * (max - min); }
  // True while nothing has been measured, else when the measurement is within tolerance.
  bool onTarget() const;
};

// The displayed set points from `displayed` to `target`: at most 10 intermediate steps of
// at least 1 % of the range each, then the target itself.
std::vector<double> setPointSteps(double displayed, double target, double range);

// Number of scale divisions: the largest of 20, 10, 5, 2 whose spacing is at least 16 pixels
// (0 when none is).
int scaleDivisions(double extentPx);

}  // namespace vantrel
