/*
 * Works out the texts and warning colour of a refill display from the server's record and the
 * present time, without keeping any state between calls.
 */
#include "vantrel/devices/refillTimer.h"

#include <fmt/format.h>

#include <cmath>

namespace vantrel {

namespace {

// A missing, non-numeric or non-finite entry gives no value, so it shows as dashes; NaN or
// infinity must not reach the integer cast in refillTimeText.
std::optional<double> numberAt(const Value& record, const char* key) {
  const Value* v = record.get(Value(key));
  if (!v || !v->isNumber()) return std::nullopt;
  double d = v->asDouble();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

std::string refillTimeText(const std::string& prefix, std::optional<double> seconds) {
  std::string head = prefix.substr(0, 3);
  head.resize(3, ' ');
  if (!seconds) return head + " --:--:--";
  // Whole units, fractions dropped; a span that comes out negative (clocks apart) shows as it is.
  long long total = static_cast<long long>(std::trunc(*seconds));
  // The sign is taken off before the split into units: -75.5 s becomes -75 and shows as
  // "-00:01:15".
  std::string sign = total < 0 ? "-" : "";
  total = std::llabs(total);
  return fmt::format("{} {}{:02d}:{:02d}:{:02d}", head, sign, total / 3600, (total / 60) % 60, total % 60);
}

RefillView refillView(const Value& record, double now) {
  RefillView view;
  if (!record.isMap()) {
    view.previous = refillTimeText("dt", std::nullopt);
    view.current = refillTimeText("t+", std::nullopt);
    view.filling = " ";
    return view;
  }
  std::optional<double> between = numberAt(record, "between_last");
  std::optional<double> last = numberAt(record, "last");
  std::optional<double> since;
  if (last) since = now - *last;
  view.previous = refillTimeText("dt", between);
  view.current = refillTimeText("t+", since);
  // With a cycle of 3600 s, 3350 s elapsed leaves 250 and gives yellow, 3540 s leaves 60 and gives
  // red. An overdue refill has a negative rest and stays red.
  if (between && *between > 0 && since) {
    double due = *between - *since;
    if (due <= REFILL_DUE_RED)
      view.colour = RefillColour::RED;
    else if (due < REFILL_DUE_YELLOW)
      view.colour = RefillColour::YELLOW;
  }
  const Value* refilling = record.get(Value("refilling"));
  // Comes after the due check so that a running refill overrides its colour.
  if (refilling && refilling->truthy()) {
    view.filling = "REFILLING";
    view.colour = RefillColour::RED;
  } else {
    view.filling = " ";
  }
  return view;
}

}  // namespace vantrel
