#pragma once
// How a spatial light modulator's part of an action table becomes trigger pulses: the repeating
// pattern sequence found among its requests, the pulses that step the modulator from one request
// to the next, and the bounded wait for the server that builds the patterns.
#include <cstdint>
#include <functional>
#include <string>

#include "vantrel/handlers/deviceHandler.h"
#include "vantrel/remote/callFuture.h"
#include "vantrel/util/value.h"

namespace vantrel {

class ActionTable;

// A pattern request: a sequence of three values (angle index, phase index, wavelength in nm).
bool isPattern(const Value& parameter);
// The pattern as a tuple, so that patterns compare equal whatever sequence type carried them.
Value asPattern(const Value& parameter);

// The pattern sequence of a modulator's table parameters (in table order): runs of equal
// parameters collapsed, patterns kept, and the list cut to its period when its first k entries
// repeat at once, for the smallest k from 2 up to, but not including, half its length.
Value::List findSequence(const Value::List& parameters);

// Pulses that step a modulator at `current` to `target` in a sequence of `length` patterns:
// forward only, wrapping past the end. Never negative.
int64_t pulsesToIndex(int64_t current, int64_t target, int64_t length);

// Replaces every entry of `handler` that is not a toggle (true or false) by trigger pulses added
// through the handler's own toggle, starting at the entry's time, one toggle time apart: one
// pulse for a pattern other than the one at the index reached so far, the pulses to an integer
// target, none for anything else. The replaced entries are deleted and the table cleared of them.
// Returns the number of pulses added.
int64_t replacePatternRequests(ActionTable& table, const HandlerPtr& handler, const Value::List& sequence);

// A bounded wait for the server's answer: up to `tries` waits of `secondsPerTry` each.
struct SlmWait {
  double secondsPerTry = 10;
  int tries = 3;
  // One wait on the future; whether the answer is there. Future::wait unless a test sets it.
  std::function<bool(const remote::CallFuture&, double seconds)> waitOnce;
};

// Waits as `wait` says; fails with "SLM timeout." when no answer came, and with the server's own
// failure when the answer is one. Returns the answer.
Value waitForSlm(const remote::CallFuture& answer, const SlmWait& wait);

}  // namespace vantrel
