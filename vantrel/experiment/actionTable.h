#pragma once
// The time-ordered programme of one repeat of a hardware-timed experiment: entries saying that
// at a given time (exact decimal milliseconds) a given handler goes to a given state. The table
// knows nothing about hardware; executors compile slices of it for their boards.
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/handlers/deviceHandler.h"
#include "vantrel/util/decimal.h"
#include "vantrel/util/value.h"

namespace vantrel {

// A time handed to the table. Integers and floats are accepted and keep their exact value, so
// they compare with decimals by value: the float 0.1 stays the binary number it is, never the
// decimal 0.1 (which is a different value). Experiments that want decimal steps pass decimals.
class ActionTime {
 public:
  ActionTime(const Decimal& d) : value(d) {}        // NOLINT: implicit on purpose
  ActionTime(Decimal&& d) : value(std::move(d)) {}  // NOLINT
  template <std::integral T>
  ActionTime(T v) : value(v) {}                            // NOLINT
  ActionTime(double d) : value(Decimal::fromDouble(d)) {}  // NOLINT; NaN and infinities throw
  ActionTime(const Value& v) : value(v.asDecimal()) {}     // NOLINT; numbers only

  Decimal value;
};

// One entry. Handlers are matched by identity, never by name.
struct Action {
  Decimal time;
  HandlerPtr handler;
  Value parameter;
};

// A slot of the table: an entry, or nothing once deleted.
using ActionSlot = std::optional<Action>;

// Three-way comparison of two exact times (-1, 0, 1). Equal to Decimal's own ordering, but
// without allocating when the coefficients are machine-sized, which is what sorting and
// compiling long tables spend their time on.
int compareTimes(const Decimal& a, const Decimal& b);

class ActionTable {
 public:
  // The width of a plain handler's toggle pulse: exactly 0.1 ms.
  static const Decimal toggleTime;

  // The entries in insertion order, or in time order once sorted. Deleted slots keep their
  // place until clearBadEntries, so indices stay valid while a handler edits the table.
  std::vector<ActionSlot> actions;
  // The smallest and largest time ever added (widened by additions, moved by the shifts;
  // deleting or replacing entries does not narrow them). No value while nothing was added.
  std::optional<Decimal> firstActionTime;
  std::optional<Decimal> lastActionTime;

  // Appends an entry and widens the time cache; returns the time exactly as given.
  Decimal addAction(ActionTime time, HandlerPtr handler, Value parameter);
  // Asks the handler to add its own toggle; returns the end time of the pulse.
  Decimal addToggle(const ActionTime& time, const HandlerPtr& handler);
  // The (time, parameter) of the entry appended last for `handler` (sequence order, not time
  // order); (no value, None) when it has none.
  std::pair<std::optional<Decimal>, Value> getLastActionFor(const HandlerPtr& handler) const;

  // Stable sort by time alone: equal times keep their insertion order. Deleted slots have no
  // time and go after every entry (they stay deleted until clearBadEntries).
  void sort();
  // Removes the deleted slots, keeping the order of the rest; the time cache is not touched.
  void clearBadEntries();
  // Shifts every entry so that the first one is at 0, when it is at or before 0. Expects a
  // sorted table: the first entry, not the minimum, decides.
  void enforcePositiveTimepoints();
  // Adds `delta` to every time at or after `markTime`, cached first and last included.
  void shiftActionsBack(const ActionTime& markTime, const ActionTime& delta);
  // The cached pair, or a scan over the entries (no values for an empty table).
  std::pair<std::optional<Decimal>, std::optional<Decimal>> getFirstAndLastActionTimes(bool canUseCache = true) const;

  // Index access: negative indices count from the end; out of range throws std::out_of_range.
  const ActionSlot& operator[](long index) const;
  // Replaces a slot in place; std::nullopt deletes it. The time cache is not touched.
  void set(long index, ActionSlot slot);
  // The slots of [start, stop) with Python's slice rules: negatives count from the end, and
  // the range is cut off at the ends of the table.
  std::vector<ActionSlot> slice(long start, long stop) const;

  size_t size() const { return actions.size(); }  // deleted slots included
  bool empty() const { return actions.empty(); }
  auto begin() const { return actions.begin(); }
  auto end() const { return actions.end(); }

  // One line per slot: "<Deleted event>" for a deleted one; otherwise, when `filter` is empty
  // or holds the entry's handler, the time as "%8.2f", the handler's name and the parameter's
  // text each right-aligned in 20 characters, separated by single spaces.
  std::string prettyString(const std::vector<HandlerPtr>& filter = {}) const;
  std::string str() const { return prettyString(); }

 private:
  size_t checkedIndex(long index) const;
};

}  // namespace vantrel
