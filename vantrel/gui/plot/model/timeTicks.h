#pragma once
// Ticks of a time axis: evenly spaced at a round step of local time, labelled with strftime.
#include <string>
#include <vector>

namespace vantrel::gui {

struct AxisTick {
  double value = 0;  // seconds since the epoch
  std::string label;
};

// Ticks inside [lo, hi] (seconds since the epoch), aiming at about `target` of them. Steps are
// round in local time (1, 2, 5, 10, 15, 30 s; 1, 2, 5, 10, 15, 30 min; 1, 2, 3, 6, 12 h; whole
// days) and count from local midnight, so "%H:%M" labels read 10:00, 10:15, ... Labels use the
// process's time zone (TZ). Where the format would give neighbouring ticks the same label, the
// labels show the seconds (steps under a minute) or the date (steps of days) instead.
std::vector<AxisTick> timeTicks(double lo, double hi, const std::string& format, int target = 6);

// `t` (seconds since the epoch) in local time through strftime's `format`.
std::string formatLocalTime(double t, const std::string& format);

}  // namespace vantrel::gui
