#include "vantrel/gui/plot/model/timeTicks.h"

#include <cmath>
#include <ctime>

namespace vantrel::gui {

namespace {

constexpr double DAY = 86400;
constexpr double STEPS[] = {1,    2,    5,    10,   15,    30,    60,    120,   300,
                            600,  900,  1800, 3600, 7200,  10800, 21600, 43200, DAY};
// Beyond this many ticks the axis is not worth labelling (and a bad range must not loop long).
constexpr int MAX_TICKS = 1000;

// Local midnight of the day holding `t`.
double localMidnight(double t) {
  time_t whole = time_t(std::floor(t));
  tm local{};
  localtime_r(&whole, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return double(mktime(&local));
}

}  // namespace

std::string formatLocalTime(double t, const std::string& format) {
  time_t whole = time_t(std::floor(t));
  tm local{};
  localtime_r(&whole, &local);
  char text[128];
  size_t n = strftime(text, sizeof text, format.c_str(), &local);
  return std::string(text, n);
}

std::vector<AxisTick> timeTicks(double lo, double hi, const std::string& format, int target) {
  std::vector<AxisTick> ticks;
  if (!std::isfinite(lo) || !std::isfinite(hi) || hi < lo) return ticks;
  double wanted = (hi - lo) / std::max(target, 1);
  double step = 0;
  for (double s : STEPS)
    if (s >= wanted) {
      step = s;
      break;
    }
  if (step == 0) step = DAY * std::ceil(wanted / DAY);
  if ((hi - lo) / step > MAX_TICKS) return ticks;
  double origin = localMidnight(lo);
  for (double t = origin + std::ceil((lo - origin) / step) * step; t <= hi; t += step)
    ticks.push_back({t, formatLocalTime(t, format)});
  // Neighbours labelled alike ("%H:%M" on ticks seconds or days apart) say nothing: the labels
  // then show the seconds, or the dates.
  bool repeated = false;
  for (size_t i = 1; i < ticks.size(); ++i) repeated = repeated || ticks[i].label == ticks[i - 1].label;
  if (repeated && (step < 60 || step >= DAY)) {
    const std::string finer = step < 60 ? format + ":%S" : "%Y-%m-%d";
    for (AxisTick& tick : ticks) tick.label = formatLocalTime(tick.value, finer);
  }
  return ticks;
}

}  // namespace vantrel::gui
