#pragma once
// What the remote timing boards are sent, made from a compiled state list: the executor
// server's action list, and the legacy DSP's profile of tick tables. Pure conversions, so that
// every rounding and merging rule can be checked without a board.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vantrel/handlers/compiledStates.h"
#include "vantrel/remote/deviceServer.h"
#include "vantrel/util/value.h"

namespace vantrel {

// One step of a board's run: milliseconds from the first step of the slice, and the complete
// output state from then on.
struct BoardStep {
  double timeMs = 0;
  OutputState state;
  bool operator==(const BoardStep&) const = default;
};

// States [startIndex, stopIndex) with times made relative to the first of them. With a repeat
// duration (ms) longer than the last step, the last state is repeated at that time, so that the
// board holds it until the repeat ends.
std::vector<BoardStep> actions_from_table(const CompiledStateList& states, size_t startIndex, size_t stopIndex,
                                          const std::optional<Decimal>& repDuration = std::nullopt);

// The executor server's form: (ms, (digital word, [levels])), None for a missing part.
std::vector<remote::BoardAction> toBoardActions(const std::vector<BoardStep>& steps);

inline constexpr int DSP_DIGITAL_LINES = 16;
inline constexpr int DSP_ANALOG_LINES = 4;
// Clock ticks per millisecond.
inline constexpr double DSP_TICK_RATE = 10;

using TickTable = std::vector<std::pair<uint32_t, uint32_t>>;

// A profile's description as timing boards keep it: "count" (largest tick), "clock" (us per
// tick), "InitDio" (the last digital word), "nDigital" and "nAnalog" (table lengths).
Value::Map profileDescription(uint32_t count, double ticksPerMs, uint32_t lastWord, size_t digitalEntries,
                              const std::vector<size_t>& analogEntries);

struct DspProfile {
  TickTable digital;                                 // (tick, word)
  std::array<TickTable, DSP_ANALOG_LINES> analog;    // (tick, offset above the line's base level)
  // Lines whose base level had to come down, with the new base: the line is moved there before
  // the profile runs, so that every offset is zero or positive.
  std::vector<std::pair<int, double>> baseMoves;
  std::array<double, DSP_ANALOG_LINES> baseLevels{};  // after those moves

  uint32_t count() const;          // the largest tick of any table
  uint32_t lastWord() const;       // the word of the last digital entry
  Value::Map description() const;  // "count", "clock", "InitDio", "nDigital", "nAnalog"
  // Each table as an n x 2 uint32 array.
  std::shared_ptr<const NdArray> digitalArray() const;
  std::array<std::shared_ptr<const NdArray>, DSP_ANALOG_LINES> analogArrays() const;
};

// Builds the profile of `steps` on analogue lines whose base levels are `baseLevels` (ADU).
// Fails (std::invalid_argument) for an empty slice, and for a tick or offset that does not fit
// the board's 32-bit tables.
DspProfile dspProfile(const std::vector<BoardStep>& steps, const std::array<double, DSP_ANALOG_LINES>& baseLevels);

}  // namespace vantrel
