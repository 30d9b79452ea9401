#pragma once
// The list of light-on intervals of one light in the optogenetics script: (start, stop) pairs in
// seconds from the start of a repeat, kept sorted and free of overlaps.
#include <utility>
#include <vector>

namespace vantrel {

using OptoInterval = std::pair<double, double>;

// `intervals` with `added` merged in: an interval with start >= stop (or a time that is not a
// number) is ignored; otherwise it absorbs every interval it overlaps by more than an end point,
// and the result is sorted by start. Intervals that only touch stay apart.
std::vector<OptoInterval> addOptoInterval(std::vector<OptoInterval> intervals, OptoInterval added);

}  // namespace vantrel
