#include "vantrel/experiment/optoIntervals.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

std::vector<OptoInterval> addOptoInterval(std::vector<OptoInterval> intervals, OptoInterval added) {
  auto [start, stop] = added;
  if (std::isfinite(start) && std::isfinite(stop) && start < stop) {
    // Absorbing one interval can widen the new one into another (a stored list need not be
    // tidy), so repeat until nothing more overlaps.
    for (bool grew = true; grew;) {
      grew = false;
      for (auto it = intervals.begin(); it != intervals.end();) {
        if (it->first < stop && start < it->second) {
          start = std::min(start, it->first);
          stop = std::max(stop, it->second);
          it = intervals.erase(it);
          grew = true;
        } else {
          ++it;
        }
      }
    }
    intervals.emplace_back(start, stop);
  }
  std::stable_sort(intervals.begin(), intervals.end(),
                   [](const OptoInterval& a, const OptoInterval& b) { return a.first < b.first; });
  return intervals;
}

}  // namespace vantrel
