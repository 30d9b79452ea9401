#pragma once
// What a coolant refill timer shows: the last cycle's length, the time since the last refill,
// whether a refill runs, and the warning colours when the next refill is due. Kept apart from
// the window so that the rules can be checked without one.
#include <optional>
#include <string>

#include "vantrel/util/value.h"

namespace vantrel {

// WINDOW: the system's window colours; RED: red with white text; YELLOW: yellow with black text.
enum class RefillColour { WINDOW, RED, YELLOW };

struct RefillView {
  std::string previous;  // "dt  01:00:00"
  std::string current;   // "t+  00:59:30"
  std::string filling;   // "REFILLING" or a blank
  RefillColour colour = RefillColour::WINDOW;
  bool operator==(const RefillView&) const = default;
};

// Warnings start this long before the next refill is expected (seconds).
inline constexpr double REFILL_DUE_RED = 60;
inline constexpr double REFILL_DUE_YELLOW = 300;

// The prefix padded or cut to three characters, a blank, then whole hours, minutes and seconds
// ("t+  01:02:05"); no value gives dashes.
std::string refillTimeText(const std::string& prefix, std::optional<double> seconds);

// `record`: the server's map with "last" (seconds since the epoch, or None), "between_last"
// (seconds) and "refilling"; None when the server gave none. `now`: seconds since the epoch.
RefillView refillView(const Value& record, double now);

}  // namespace vantrel
