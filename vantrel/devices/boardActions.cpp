/*
 * Turns a slice of a compiled state list into what a timing board takes. actions_from_table cuts
 * the slice and rebases its times; toBoardActions and dspProfile each convert such steps, one to
 * the executor server's list, the other to tick tables. dspProfile settles the base level of every
 * analogue line before it computes an offset, since offsets cannot be negative. The functions
 * share no state, and the methods of DspProfile only read the finished tables.
 */
#include "vantrel/devices/boardActions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "vantrel/util/ndarray.h"

namespace vantrel {

namespace {

// int(x + 0.5), refused when the board's 32-bit fields cannot hold it.
uint32_t boardNumber(double x, const char* what) {
  double v = std::floor(x + 0.5);
  // The test must come before the cast, which is undefined for a double outside the target's
  // range. Slightly negative input still passes: -0.4 gives floor(0.1) = 0, while -0.6 gives -1
  // and is refused. NaN fails the finite test.
  if (!std::isfinite(v) || v < 0 || v > std::numeric_limits<uint32_t>::max())
    throw std::invalid_argument(fmt::format("The DSP cannot take a {} of {}.", what, x));
  return static_cast<uint32_t>(v);
}

std::shared_ptr<const NdArray> tableArray(const TickTable& table) {
  std::byte* data = nullptr;
  auto array = NdArray::zeros(DType::UInt32, {static_cast<int64_t>(table.size()), 2}, &data);
  // Pairs are laid out as tick, value, tick, value, one row each. An empty table gives a 0 x 2
  // array and copies nothing.
  std::vector<uint32_t> flat;
  flat.reserve(table.size() * 2);
  for (const auto& [tick, value] : table) {
    flat.push_back(tick);
    flat.push_back(value);
  }
  if (!flat.empty()) std::memcpy(data, flat.data(), flat.size() * sizeof(uint32_t));
  return array;
}

}  // namespace

std::vector<BoardStep> actions_from_table(const CompiledStateList& states, size_t startIndex, size_t stopIndex,
                                          const std::optional<Decimal>& repDuration) {
  std::vector<BoardStep> out;
  // A stop index past the end is clamped, and an empty or reversed slice returns no steps, so
  // states[startIndex] below is in range. dspProfile refuses such an empty result.
  stopIndex = std::min(stopIndex, states.size());
  if (startIndex >= stopIndex) return out;
  const double t0 = states[startIndex].time.toDouble();
  out.reserve(stopIndex - startIndex + 1);
  for (size_t i = startIndex; i < stopIndex; ++i) out.push_back({states[i].time.toDouble() - t0, states[i].state});
  if (repDuration) {
    double duration = repDuration->toDouble();
    // States at 100 and 103 ms with a repeat of 10 ms give steps at 0, 3 and 10. A repeat no
    // longer than the last step adds nothing.
    if (out.back().timeMs < duration) out.push_back({duration, out.back().state});
  }
  return out;
}

std::vector<remote::BoardAction> toBoardActions(const std::vector<BoardStep>& steps) {
  std::vector<remote::BoardAction> out;
  out.reserve(steps.size());
  for (const auto& step : steps) {
    Value word = step.state.digital ? Value(*step.state.digital) : Value();
    Value levels;
    if (step.state.analog) {
      Value::List list(step.state.analog->begin(), step.state.analog->end());
      levels = Value(std::move(list));
    }
    out.push_back({step.timeMs, Value::tuple({word, levels})});
  }
  return out;
}

uint32_t DspProfile::count() const {
  uint32_t largest = 0;
  for (const auto& entry : digital) largest = std::max(largest, entry.first);
  for (const auto& table : analog)
    for (const auto& entry : table) largest = std::max(largest, entry.first);
  return largest;
}

uint32_t DspProfile::lastWord() const { return digital.empty() ? 0 : digital.back().second; }

Value::Map profileDescription(uint32_t count, double ticksPerMs, uint32_t lastWord, size_t digitalEntries,
                              const std::vector<size_t>& analogEntries) {
  Value::Map d;
  d.set("count", count);
  d.set("clock", 1000.0 / ticksPerMs);
  d.set("InitDio", lastWord);
  d.set("nDigital", digitalEntries);
  Value::List counts;
  for (size_t n : analogEntries) counts.emplace_back(n);
  d.set("nAnalog", Value(std::move(counts)));
  return d;
}

Value::Map DspProfile::description() const {
  std::vector<size_t> analogEntries;
  for (const auto& table : analog) analogEntries.push_back(table.size());
  return profileDescription(count(), DSP_TICK_RATE, lastWord(), digital.size(), analogEntries);
}

std::shared_ptr<const NdArray> DspProfile::digitalArray() const { return tableArray(digital); }

std::array<std::shared_ptr<const NdArray>, DSP_ANALOG_LINES> DspProfile::analogArrays() const {
  std::array<std::shared_ptr<const NdArray>, DSP_ANALOG_LINES> out;
  for (size_t line = 0; line < analog.size(); ++line) out[line] = tableArray(analog[line]);
  return out;
}

DspProfile dspProfile(const std::vector<BoardStep>& steps, const std::array<double, DSP_ANALOG_LINES>& baseLevels) {
  if (steps.empty()) throw std::invalid_argument("The DSP was given no actions to run.");
  DspProfile p;
  p.baseLevels = baseLevels;

  // Offsets are unsigned: a line that must go below its base gets a lower base at once.
  for (int line = 0; line < DSP_ANALOG_LINES; ++line) {
    // Stays unset when no step gives this line a level; the line then keeps its base.
    std::optional<double> lowest;
    for (const auto& step : steps) {
      const auto& levels = step.state.analog;
      if (!levels || levels->size() <= static_cast<size_t>(line)) continue;
      double level = (*levels)[static_cast<size_t>(line)];
      if (!std::isfinite(level)) throw std::invalid_argument(fmt::format("Analogue line {} was given level {}.", line, level));
      if (!lowest || level < *lowest) lowest = level;
    }
    // With a base of 100 and levels 120 and 80, the base becomes 80 and the offsets below come out
    // as 40 and 0.
    if (lowest && *lowest < p.baseLevels[static_cast<size_t>(line)]) {
      p.baseLevels[static_cast<size_t>(line)] = *lowest;
      p.baseMoves.emplace_back(line, *lowest);
    }
  }

  // Carried from step to step: a step without a digital part repeats the word before it, or 0 at
  // the start.
  uint32_t word = 0;
  std::optional<uint32_t> lastAnalogTick;
  for (const auto& step : steps) {
    uint32_t tick = boardNumber(step.timeMs * DSP_TICK_RATE, "time in ticks");
    if (step.state.digital) word = static_cast<uint32_t>(*step.state.digital);
    // One word per tick: of actions that round to the same tick, the later one wins.
    if (p.digital.empty() || p.digital.back().first != tick)
      p.digital.emplace_back(tick, word);
    else
      p.digital.back().second = word;

    const auto& levels = step.state.analog;
    if (!levels) continue;
    for (size_t line = 0; line < p.analog.size() && line < levels->size(); ++line) {
      uint32_t offset = boardNumber((*levels)[line] - p.baseLevels[line], "analogue offset");
      TickTable& table = p.analog[line];
      // An analogue entry is added only when the offset changes, unlike the digital table, which
      // gets an entry for each new tick.
      if (table.empty() || (table.back().first != tick && table.back().second != offset)) {
        table.emplace_back(tick, offset);
        lastAnalogTick = tick;
      } else if (table.back().first == tick && table.back().second != offset) {
        // Two levels on one tick would be played as a jump of no length: keep the later.
        table.back().second = offset;
        lastAnalogTick = tick;
      }
    }
  }

  // The board ends its run on the last digital entry: it must come after every analogue change.
  const auto last = p.digital.back();
  // If the last step falls on tick 50 and changes a level, the closing entry is (51, same word). A
  // lone digital entry gets a closing one too, even without analogue changes.
  if (p.digital.size() == 1 || (lastAnalogTick && *lastAnalogTick >= last.first)) {
    // One more tick would wrap round to 0.
    if (last.first == std::numeric_limits<uint32_t>::max())
      throw std::invalid_argument("The DSP cannot take a run that long.");
    p.digital.emplace_back(last.first + 1, last.second);
  }
  return p;
}

}  // namespace vantrel
