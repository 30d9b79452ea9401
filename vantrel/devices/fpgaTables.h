#pragma once
// The FPGA timing board's tables: 64-bit entries with the tick (10 us) in the upper 32 bits and
// the value (the digital word, or an analogue level as a 32-bit two's-complement number) in the
// lower 32. Pure conversions from a run's steps, so that every rounding and merging rule can be
// checked without a board.
#include <cstdint>
#include <vector>

#include "vantrel/devices/boardActions.h"
#include "vantrel/handlers/compiledStates.h"
#include "vantrel/util/value.h"

namespace vantrel {

// Ticks per millisecond.
inline constexpr double FPGA_TICK_RATE = 100;

constexpr uint64_t fpgaEntry(uint32_t tick, uint32_t value) { return (uint64_t{tick} << 32) | value; }
constexpr uint32_t fpgaTick(uint64_t entry) { return static_cast<uint32_t>(entry >> 32); }
constexpr uint32_t fpgaValue(uint64_t entry) { return static_cast<uint32_t>(entry); }

struct FpgaProfile {
  std::vector<uint64_t> digital;              // (tick, word)
  std::vector<std::vector<uint64_t>> analog;  // per line: (tick, level)

  uint32_t count() const;     // the largest tick of any table
  uint32_t lastWord() const;  // the word of the last digital entry
  // "count", "clock" (us per tick), "InitDio", "nDigital", "nAnalog": kept for inspection only.
  Value::Map description() const;
};

// The tables of `steps` for a board with `numAnalogLines` analogue lines. The digital table has
// one entry per tick (of steps that round to one tick, the later word wins); each analogue table
// starts with the first step's level and gains an entry whenever the level changes. Fails
// (std::invalid_argument) for an empty run, and for a tick, word or level that does not fit the
// board's 32-bit fields: a wrapped number would play something else.
FpgaProfile fpgaProfile(const std::vector<BoardStep>& steps, int numAnalogLines);

// A snap's (ms, word) steps as entries: the tick is the integer part of ms x 100.
std::vector<uint64_t> fpgaSequence(const DigitalSequence& sequence);

// An analogue level as the board's 32-bit two's-complement number (rounded to the nearest
// whole unit); fails outside that range.
int32_t fpgaLevel(double level);

}  // namespace vantrel
