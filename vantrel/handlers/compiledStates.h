#pragma once
// What an executor board plays: one complete output state per distinct time of an action-table
// slice, and the short (time, word) sequences of single snaps.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vantrel/util/decimal.h"

namespace vantrel {

// The complete output of a board at one moment.
struct OutputState {
  std::optional<uint64_t> digital;            // bit n = line n; no value without digital lines
  std::optional<std::vector<double>> analog;  // one level per line in native units; no value without analogue lines
  bool operator==(const OutputState&) const = default;
};

// The state a board holds from `time` (exact decimal ms of the table entries) on.
struct CompiledState {
  Decimal time;
  OutputState state;
};

using CompiledStateList = std::vector<CompiledState>;

// (time in ms, digital word) steps of a snap, in time order.
using DigitalSequence = std::vector<std::pair<Decimal, uint64_t>>;

}  // namespace vantrel
