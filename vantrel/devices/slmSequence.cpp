/*
 * Turns the pattern requests for a light modulator in an action table into trigger pulses.
 * findSequence reduces the requests to the repeating list of patterns, and replacePatternRequests
 * walks the table with such a list, tracking the index reached and swapping requests for toggles.
 * waitForSlm is separate and bounds the wait for a server's answer.
 */
#include "vantrel/devices/slmSequence.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "vantrel/experiment/actionTable.h"

namespace vantrel {

bool isPattern(const Value& parameter) { return parameter.isSequence() && parameter.size() == 3; }

Value asPattern(const Value& parameter) { return isPattern(parameter) ? Value::tuple(parameter.asList()) : parameter; }

Value::List findSequence(const Value::List& parameters) {
  Value::List collapsed;
  for (const Value& p : parameters) {
    Value v = asPattern(p);
    if (collapsed.empty() || !(collapsed.back() == v)) collapsed.push_back(std::move(v));
  }
  Value::List patterns;
  std::copy_if(collapsed.begin(), collapsed.end(), std::back_inserter(patterns), isPattern);
  const size_t n = patterns.size();
  size_t length = n;
  // A period of exactly half the list is not tried: a sequence requested twice stays whole.
  for (size_t k = 2; k < n / 2; ++k) {
    if (std::equal(patterns.begin(), patterns.begin() + long(k), patterns.begin() + long(k))) {
      length = k;
      break;
    }
  }
  patterns.resize(length);
  return patterns;
}

int64_t pulsesToIndex(int64_t current, int64_t target, int64_t length) {
  // Going from 3 to 1 in a sequence of 5 takes 5 - 3 + 1 = 3 pulses, through 4 and 0. The clamp
  // below catches targets that are far negative.
  int64_t pulses = target >= current ? target - current : length - current + target;
  return std::max<int64_t>(pulses, 0);
}

int64_t replacePatternRequests(ActionTable& table, const HandlerPtr& handler, const Value::List& sequence) {
  const auto length = int64_t(sequence.size());
  int64_t index = 0;
  int64_t total = 0;
  // Pulses are appended as the walk goes: walk only the entries that were there before.
  const size_t count = table.size();
  for (size_t k = 0; k < count; ++k) {
    const ActionSlot& slot = table.actions[k];
    if (!slot || slot->handler != handler || slot->parameter.isBool()) continue;
    // Copied because the slot is emptied below and the appended pulses may move the table's
    // storage.
    const Decimal time = slot->time;
    const Value parameter = slot->parameter;
    int64_t pulses = 0;
    if (isPattern(parameter))
      pulses = length > 0 && asPattern(parameter) == sequence[size_t(index)] ? 0 : 1;
    else if (parameter.isInt())
      pulses = pulsesToIndex(index, parameter.asInt(), length);
    // Emptied rather than erased, so the positions still to be walked do not shift; the empty
    // slots are cleared after the loop.
    table.set(long(k), std::nullopt);
    Decimal start = time;
    for (int64_t p = 0; p < pulses; ++p) start = table.addToggle(start, handler) + ActionTable::toggleTime;
    // An empty sequence has no index to wrap; its pulses step nothing.
    index = length > 0 ? (index + pulses) % length : 0;
    total += pulses;
  }
  table.clearBadEntries();
  return total;
}

Value waitForSlm(const remote::CallFuture& answer, const SlmWait& wait) {
  std::function<bool(const remote::CallFuture&, double)> once = wait.waitOnce;
  if (!once) once = [](const remote::CallFuture& f, double seconds) { return f.wait(seconds); };
  // The defaults allow 3 waits of 10 seconds, so 30 seconds in all. With no tries it fails at
  // once.
  for (int t = 0; t < wait.tries; ++t)
    if (once(answer, wait.secondsPerTry)) return answer.value();
  throw std::runtime_error("SLM timeout.");
}

}  // namespace vantrel
