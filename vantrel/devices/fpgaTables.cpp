/*
 * Converts a run's timed steps into packed tick-and-value tables, one digital and one per analogue
 * line, and a snap's steps into a single list. tickOf(), wordOf() and fpgaLevel() check each
 * number before it is narrowed to 32 bits, and throw rather than let it wrap.
 */
#include "vantrel/devices/fpgaTables.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vantrel {

namespace {

constexpr double MAX_TICK = std::numeric_limits<uint32_t>::max();

// `rounding` is 0.5 for the nearest tick and 0 to cut off the fraction: 0.126 ms is 12.6 ticks,
// which gives 13 or 12. The range is tested on the double, since casting one that does not fit is
// undefined.
uint32_t tickOf(double timeMs, double rounding) {
  double tick = std::floor(timeMs * FPGA_TICK_RATE + rounding);
  if (!std::isfinite(tick) || tick < 0 || tick > MAX_TICK)
    throw std::invalid_argument(fmt::format(
        "The FPGA board cannot play a step at {} ms: its times are 32-bit counts of 10 us, from 0 to {} ms.", timeMs,
        MAX_TICK / FPGA_TICK_RATE));
  return static_cast<uint32_t>(tick);
}

uint32_t wordOf(uint64_t word) {
  if (word > std::numeric_limits<uint32_t>::max())
    throw std::invalid_argument(
        fmt::format("The FPGA board cannot output the digital word {:#x}: its words are 32 bits wide.", word));
  return static_cast<uint32_t>(word);
}

}  // namespace

// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int32_t fpgaLevel(double level) {
  double rounded = std::round(level);
  if (!std::isfinite(rounded) || rounded < std::numeric_limits<int32_t>::min() ||
      rounded > std::numeric_limits<int32_t>::max())
    throw std::invalid_argument(
        fmt::format("The FPGA board cannot output the analogue level {}: its levels are 32-bit numbers.", level));
  return static_cast<int32_t>(rounded);
}

uint32_t FpgaProfile::count() const {
  uint32_t largest = 0;
  for (uint64_t entry : digital) largest = std::max(largest, fpgaTick(entry));
  for (const auto& table : analog)
    for (uint64_t entry : table) largest = std::max(largest, fpgaTick(entry));
  return largest;
}

uint32_t FpgaProfile::lastWord() const { return digital.empty() ? 0 : fpgaValue(digital.back()); }

Value::Map FpgaProfile::description() const {
  std::vector<size_t> analogEntries;
  for (const auto& table : analog) analogEntries.push_back(table.size());
  return profileDescription(count(), FPGA_TICK_RATE, lastWord(), digital.size(), analogEntries);
}

FpgaProfile fpgaProfile(const std::vector<BoardStep>& steps, int numAnalogLines) {
  if (steps.empty()) throw std::invalid_argument("The FPGA board was given no actions to run.");
  FpgaProfile p;
  p.analog.resize(static_cast<size_t>(std::max(numAnalogLines, 0)));
  p.digital.reserve(steps.size());
  // Carried from step to step: one without a digital word repeats the last word, or 0 before any
  // was given.
  uint32_t word = 0;
  for (const auto& step : steps) {
    uint32_t tick = tickOf(step.timeMs, 0.5);
    if (step.state.digital) word = wordOf(*step.state.digital);
    // One word per tick: of steps that round to the same tick, the later one wins.
    if (p.digital.empty() || fpgaTick(p.digital.back()) != tick)
      p.digital.push_back(fpgaEntry(tick, word));
    else
      p.digital.back() = fpgaEntry(tick, word);

    const auto& levels = step.state.analog;
    if (!levels) continue;
    // Lines without a level in this step keep their last entry, and levels beyond the board's
    // lines are ignored.
    for (size_t line = 0; line < p.analog.size() && line < levels->size(); ++line) {
      // The unsigned cast keeps the two's-complement bits, so -1 becomes 0xFFFFFFFF and no sign
      // bits spill into the tick half of the entry.
      auto level = static_cast<uint32_t>(fpgaLevel((*levels)[line]));
      auto& table = p.analog[line];
      if (table.empty() || fpgaValue(table.back()) != level) table.push_back(fpgaEntry(tick, level));
    }
  }
  return p;
}

std::vector<uint64_t> fpgaSequence(const DigitalSequence& sequence) {
  std::vector<uint64_t> out;
  out.reserve(sequence.size());
  // Every step keeps its own entry here, even when two fall on the same tick.
  for (const auto& [time, word] : sequence) out.push_back(fpgaEntry(tickOf(time.toDouble(), 0), wordOf(word)));
  return out;
}

}  // namespace vantrel
