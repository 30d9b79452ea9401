#include "vantrel/experiment/actionTable.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace vantrel {

namespace {

// 10^0 ... 10^18, the powers that fit in 64 bits.
constexpr auto POW10 = [] {
  std::array<int64_t, 19> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

int sign3(int c) { return (c > 0) - (c < 0); }

}  // namespace

int compareTimes(const Decimal& a, const Decimal& b) {
  const mpz_class& ca = a.coefficient();
  const mpz_class& cb = b.coefficient();
  if (a.exponent() == b.exponent()) return sign3(mpz_cmp(ca.get_mpz_t(), cb.get_mpz_t()));
  if (ca.fits_slong_p() && cb.fits_slong_p()) {
    __int128 shift = static_cast<__int128>(a.exponent()) - b.exponent();
    if (shift >= -18 && shift <= 18) {
      // |coefficient| < 2^63 and 10^18 < 2^60: the product fits in 128 bits.
      __int128 x = ca.get_si();
      __int128 y = cb.get_si();
      if (shift > 0)
        x *= POW10[static_cast<int>(shift)];
      else
        y *= POW10[static_cast<int>(-shift)];
      return (x > y) - (x < y);
    }
  }
  auto c = a <=> b;
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

const Decimal ActionTable::toggleTime = Decimal(1, -1);

// The base handler's toggle lives here, beside the table it writes into.
std::pair<Decimal, Decimal> DeviceHandler::addToggle(const Decimal& time, ActionTable& table) {
  HandlerPtr self = shared_from_this();
  table.addAction(time, self, true);
  Decimal end = time + ActionTable::toggleTime;
  table.addAction(end, self, false);
  return {end, Decimal(0)};
}

Decimal ActionTable::addAction(ActionTime time, HandlerPtr handler, Value parameter) {
  const Decimal& t = time.value;
  if (!firstActionTime || compareTimes(t, *firstActionTime) < 0) firstActionTime = t;
  if (!lastActionTime || compareTimes(t, *lastActionTime) > 0) lastActionTime = t;
  actions.push_back(Action{std::move(time.value), std::move(handler), std::move(parameter)});
  return actions.back()->time;
}

Decimal ActionTable::addToggle(const ActionTime& time, const HandlerPtr& handler) {
  if (!handler) throw std::invalid_argument("addToggle needs a handler");
  return handler->addToggle(time.value, *this).first;
}

std::pair<std::optional<Decimal>, Value> ActionTable::getLastActionFor(const HandlerPtr& handler) const {
  for (auto it = actions.rbegin(); it != actions.rend(); ++it)
    if (*it && it->value().handler == handler) return {it->value().time, it->value().parameter};
  return {std::nullopt, Value()};
}

namespace {

// Sorts by 128-bit integer keys (every time scaled to the smallest exponent) when all times
// allow it, which is the common case and far cheaper than moving whole entries about while
// comparing decimals. Returns false, leaving the slots untouched, when some time does not fit.
bool sortByIntegerKeys(std::vector<ActionSlot>& actions) {
  int64_t minExponent = 0;
  bool any = false;
  for (const auto& slot : actions) {
    if (!slot) continue;
    if (!slot->time.coefficient().fits_slong_p()) return false;
    minExponent = any ? std::min(minExponent, slot->time.exponent()) : slot->time.exponent();
    any = true;
  }
  struct Key {
    __int128 time;
    uint32_t index;
  };
  std::vector<Key> keys;
  keys.reserve(actions.size());
  std::vector<uint32_t> deleted;
  for (size_t i = 0; i < actions.size(); ++i) {
    const ActionSlot& slot = actions[i];
    if (!slot) {
      deleted.push_back(static_cast<uint32_t>(i));
      continue;
    }
    __int128 shift = static_cast<__int128>(slot->time.exponent()) - minExponent;
    if (shift > 18) return false;
    // |coefficient| < 2^63 and 10^18 < 2^60: the product fits in 128 bits.
    keys.push_back({static_cast<__int128>(slot->time.coefficient().get_si()) * POW10[static_cast<int>(shift)],
                    static_cast<uint32_t>(i)});
  }
  // The index breaks ties, which keeps equal times in insertion order.
  std::sort(keys.begin(), keys.end(),
            [](const Key& a, const Key& b) { return a.time < b.time || (a.time == b.time && a.index < b.index); });
  std::vector<ActionSlot> sorted;
  sorted.reserve(actions.size());
  for (const Key& k : keys) sorted.push_back(std::move(actions[k.index]));
  sorted.resize(sorted.size() + deleted.size());  // deleted slots last
  actions.swap(sorted);
  return true;
}

}  // namespace

void ActionTable::sort() {
  auto before = [](const ActionSlot& a, const ActionSlot& b) {
    if (!a || !b) return a.has_value() && !b.has_value();
    return compareTimes(a->time, b->time) < 0;
  };
  // Tables are often generated nearly in order; an ordered one needs no moves at all.
  if (std::is_sorted(actions.begin(), actions.end(), before)) return;
  if (actions.size() < UINT32_MAX && sortByIntegerKeys(actions)) return;
  std::stable_sort(actions.begin(), actions.end(), before);
}

void ActionTable::clearBadEntries() {
  actions.erase(std::remove_if(actions.begin(), actions.end(), [](const ActionSlot& s) { return !s; }), actions.end());
}

void ActionTable::enforcePositiveTimepoints() {
  // The first entry (deleted slots have no time and are passed over).
  auto first = std::find_if(actions.begin(), actions.end(), [](const ActionSlot& s) { return s.has_value(); });
  if (first == actions.end()) return;
  int sign = (*first)->time.sign();
  // A table starting after 0 keeps its leading gap; one starting at 0 needs no change.
  if (sign >= 0) return;
  Decimal delta = -(*first)->time;
  for (auto& slot : actions)
    if (slot) slot->time += delta;
  if (firstActionTime) *firstActionTime += delta;
  if (lastActionTime) *lastActionTime += delta;
}

void ActionTable::shiftActionsBack(const ActionTime& markTime, const ActionTime& delta) {
  const Decimal& mark = markTime.value;
  for (auto& slot : actions)
    if (slot && compareTimes(slot->time, mark) >= 0) slot->time += delta.value;
  if (firstActionTime && compareTimes(*firstActionTime, mark) >= 0) *firstActionTime += delta.value;
  if (lastActionTime && compareTimes(*lastActionTime, mark) >= 0) *lastActionTime += delta.value;
}

std::pair<std::optional<Decimal>, std::optional<Decimal>> ActionTable::getFirstAndLastActionTimes(
    bool canUseCache) const {
  if (canUseCache) return {firstActionTime, lastActionTime};
  std::optional<Decimal> first, last;
  for (const auto& slot : actions) {
    if (!slot) continue;
    if (!first || compareTimes(slot->time, *first) < 0) first = slot->time;
    if (!last || compareTimes(slot->time, *last) > 0) last = slot->time;
  }
  return {first, last};
}

size_t ActionTable::checkedIndex(long index) const {
  long n = static_cast<long>(actions.size());
  long i = index < 0 ? index + n : index;
  if (i < 0 || i >= n) throw std::out_of_range(fmt::format("action table index {} out of range (length {})", index, n));
  return static_cast<size_t>(i);
}

const ActionSlot& ActionTable::operator[](long index) const { return actions[checkedIndex(index)]; }

void ActionTable::set(long index, ActionSlot slot) { actions[checkedIndex(index)] = std::move(slot); }

std::vector<ActionSlot> ActionTable::slice(long start, long stop) const {
  long n = static_cast<long>(actions.size());
  auto clamp = [n](long i) { return std::clamp(i < 0 ? i + n : i, 0L, n); };
  long a = clamp(start), b = clamp(stop);
  if (b <= a) return {};
  return std::vector<ActionSlot>(actions.begin() + a, actions.begin() + b);
}

std::string ActionTable::prettyString(const std::vector<HandlerPtr>& filter) const {
  std::string out;
  for (const auto& slot : actions) {
    if (!slot) {
      out += "<Deleted event>\n";
      continue;
    }
    if (!filter.empty() && std::find(filter.begin(), filter.end(), slot->handler) == filter.end()) continue;
    // "%8.2f" of a decimal goes through the nearest double, as the text form always has.
    fmt::format_to(std::back_inserter(out), "{:8.2f} {:>20} {:>20}\n", slot->time.toDouble(),
                   slot->handler ? slot->handler->name : std::string("None"), slot->parameter.str());
  }
  return out;
}

}  // namespace vantrel
