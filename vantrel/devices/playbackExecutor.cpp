/*
 * Plays a compiled table of output states in real time without touching hardware: the digital word
 * and analogue levels live in memory, and each change is published as an event. The handler from
 * executor() leads both table runs and single line writes to output(), the one place where the
 * state changes. play() blocks its calling thread between states, and abort() wakes it through the
 * shared flag and condition variable. One mutex guards the state, the flag and the handler's
 * creation.
 */
#include "vantrel/devices/playbackExecutor.h"

#include <fmt/format.h>

#include <stdexcept>

#include "vantrel/events.h"
#include "vantrel/experiment/actionTable.h"

namespace vantrel {

namespace {

int intKey(const DeviceConfigMap& config, const char* key, int fallback) {
  const Value* v = config.find(key);
  return v && v->isInt() ? static_cast<int>(v->asInt()) : fallback;
}

Clock::Duration milliseconds(const Decimal& ms) { return Clock::seconds(ms.toDouble() / 1000.0); }

}  // namespace

PlaybackExecutor::PlaybackExecutor(std::string name, DeviceConfigMap config)
    : Device(std::move(name), std::move(config)) {
  convertTypedKeys({{"dlines", KeyType::INT},
                    {"alines", KeyType::INT},
                    {"analogmin", KeyType::FLOAT},
                    {"analogmax", KeyType::FLOAT}});
  // A compiled word holds 64 digital lines; analogue lines each get a level buffer.
  checkRange("dlines", 1, 64);
  checkRange("alines", 0, 64);
  checkOrder("analogmin", "analogmax");
  numDigitalLines_ = intKey(this->config, "dlines", 16);
  numAnalogLines_ = intKey(this->config, "alines", 4);
  const Value* lo = this->config.find("analogmin");
  const Value* hi = this->config.find("analogmax");
  // The range is optional, but half a range is refused, as is a limit that is not a float.
  if (lo || hi) {
    if (!lo || !hi || !lo->isFloat() || !hi->isFloat())
      throw std::invalid_argument(
          fmt::format("Device '{}': give both analogmin and analogmax, as numbers.", this->name));
    analogRange_ = AnalogMixin::Range{lo->asDouble(), hi->asDouble()};
  }
  if (numAnalogLines_ < 0)
    throw std::invalid_argument(fmt::format("Device '{}': alines must not be negative.", this->name));
  // The size is fixed from here on; output() ignores levels beyond it.
  levels_.assign(static_cast<size_t>(numAnalogLines_), 0.0);
  outputEvent_ = events::named(EXECUTOR_OUTPUT, this->name);
}

PlaybackExecutor::~PlaybackExecutor() {
  if (abortSubscription_) events::unsubscribe(events::USER_ABORT, abortSubscription_);
}

void PlaybackExecutor::initialize() {
  // Keeps a repeated call from subscribing twice, which would leave the first subscription without
  // an id to remove it by.
  if (abortSubscription_) return;
  std::weak_ptr<Device> weak = weak_from_this();
  abortSubscription_ = events::subscribe(events::USER_ABORT, [weak](const events::Event&) {
    if (auto self = std::static_pointer_cast<PlaybackExecutor>(weak.lock())) self->abort();
  });
}

std::shared_ptr<AnalogDigitalExecutorHandler> PlaybackExecutor::executor() {
  // Held through the creation, so concurrent first callers get the same handler.
  std::lock_guard l(mutex_);
  if (handler_) return handler_;
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] {
    auto d = std::static_pointer_cast<PlaybackExecutor>(weak.lock());
    if (!d) throw std::runtime_error("The playback executor is gone.");
    return d;
  };
  ExecutorHandler::Callbacks cb;
  cb.examineActions = [](ActionTable&) {};
  cb.executeTable = [self](const CompiledStateList& states, size_t start, size_t stop, int numReps,
                           const std::optional<Decimal>& repDuration) {
    self()->play(states, start, stop, numReps, repDuration);
    return Value();
  };
  cb.readDigital = [self] { return self()->digitalWord(); };
  cb.writeDigital = [self](uint64_t word) {
    auto d = self();
    // The current analogue levels go along unchanged, so only digital lines that differ are
    // published.
    OutputState s{word, d->analogLevels()};
    d->output(s, Value());
  };
  cb.getAnalog = [self](int line) { return self()->analogLevels().at(static_cast<size_t>(line)); };
  cb.setAnalog = [self](int line, double level) {
    auto d = self();
    std::vector<double> levels = d->analogLevels();
    // at() throws for a line outside the configured count, before anything is output.
    levels.at(static_cast<size_t>(line)) = level;
    d->output(OutputState{d->digitalWord(), std::move(levels)}, Value());
  };
  handler_ =
      AnalogDigitalExecutorHandler::create(name, "executor", cb, numDigitalLines_, numAnalogLines_, analogRange_);
  return handler_;
}

std::vector<HandlerPtr> PlaybackExecutor::getHandlers() { return {executor()}; }

uint64_t PlaybackExecutor::digitalWord() const {
  std::lock_guard l(mutex_);
  return word_;
}

std::vector<double> PlaybackExecutor::analogLevels() const {
  std::lock_guard l(mutex_);
  return levels_;
}

void PlaybackExecutor::abort() {
  {
    // Setting the flag under the mutex closes the gap between a waiter's check of it and its
    // sleep, in which the notification would be lost.
    std::lock_guard l(mutex_);
    aborted_ = true;
  }
  wake_.notify_all();
}

// True when the deadline came, false when an abort ended the wait. The mutex is released while
// waiting, so abort() and the readers can get in.
bool PlaybackExecutor::waitUntil(Clock::TimePoint deadline) {
  std::unique_lock l(mutex_);
  return !clock().waitUntil(wake_, l, deadline, [this] { return aborted_; });
}

void PlaybackExecutor::output(const OutputState& state, const Value& time) {
  std::vector<events::Args> changes;
  {
    std::lock_guard l(mutex_);
    if (state.digital) {
      uint64_t changed = word_ ^ *state.digital;
      for (int line = 0; line < 64 && changed; ++line, changed >>= 1)
        if (changed & 1) changes.push_back({time, "digital", line, ((*state.digital >> line) & 1) != 0});
      word_ = *state.digital;
    }
    if (state.analog) {
      size_t n = std::min(state.analog->size(), levels_.size());
      for (size_t line = 0; line < n; ++line) {
        double level = (*state.analog)[line];
        if (level != levels_[line]) {
          changes.push_back({time, "analog", static_cast<int>(line), level});
          levels_[line] = level;
        }
      }
    }
  }
  // Outside the lock: a receiver may abort the run, which takes the lock.
  for (auto& args : changes) events::publish(outputEvent_, std::move(args));
}

void PlaybackExecutor::play(const CompiledStateList& states, size_t start, size_t stop, int numReps,
                            const std::optional<Decimal>& repDuration) {
  {
    std::lock_guard l(mutex_);
    // Forgets an earlier abort, so one that arrived between runs does not stop this one.
    aborted_ = false;
  }
  stop = std::min(stop, states.size());
  if (start < stop && numReps > 0) {
    const Decimal& t0 = states[start].time;
    Decimal length = states[stop - 1].time - t0;
    // Every deadline counts from this one instant, so a late state does not push back the ones
    // after it.
    Clock::TimePoint origin = clock().now();
    Decimal repStart(0);
    bool stopped = false;
    for (int rep = 0; rep < numReps && !stopped; ++rep) {
      for (size_t i = start; i < stop; ++i) {
        // For states at 5 and 15 ms and a repetition duration of 25 ms, the outputs fall at 0, 10,
        // 25 and 35 ms.
        Decimal at = repStart + (states[i].time - t0);
        if (!waitUntil(origin + milliseconds(at))) {
          stopped = true;
          break;
        }
        output(states[i].state, Value(at));
      }
      Decimal next = repStart + length;
      // The duration can only lengthen a repetition: a table of 10 ms with a duration of 8 ms
      // still repeats every 10 ms.
      if (repDuration && compareTimes(repStart + *repDuration, next) > 0) next = repStart + *repDuration;
      repStart = next;
    }
    // Waits out the rest of the last repetition, so the run lasts its full time before its end is
    // announced.
    if (!stopped && repDuration) waitUntil(origin + milliseconds(repStart));
  }
  // Also published after an abort and for an empty range or zero repetitions, so listeners waiting
  // for the end are released.
  events::publish(events::EXPERIMENT_EXECUTION);
}

}  // namespace vantrel
