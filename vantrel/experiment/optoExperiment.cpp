/*
 * Plays a timeline of light switching ahead of each Z stack. The constructor resolves light names
 * to handlers, so a run works only with resolved pairs. In each repeat, execute() has
 * playSequences() start one thread per light that has intervals, all timed from one origin, and
 * runs the table once they are joined. One AbortSignal per run carries the user abort into the
 * waits of those threads, while switchMutex_ keeps their light switching apart.
 */
#include "vantrel/experiment/optoExperiment.h"

#include <fmt/format.h>

#include <cmath>
#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <thread>

#include "vantrel/depot.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace vantrel {
namespace {

// The cast gives null for a handler of another kind as well as for a null lookup result, so one
// check covers both.
LightPtr lightNamed(const std::string& name) {
  auto light = std::dynamic_pointer_cast<LightHandler>(depot().getHandlerWithName(name));
  if (!light) throw std::invalid_argument(fmt::format("No light source named {}.", name));
  return light;
}

// Times are checked here because playSequence() later turns them into deadlines. Order and overlap
// are not checked: the intervals are kept as given.
std::vector<std::pair<LightPtr, OptoExperiment::Sequence>> resolveSequences(
    const std::map<std::string, OptoExperiment::Sequence>& byName) {
  std::vector<std::pair<LightPtr, OptoExperiment::Sequence>> out;
  for (auto& [name, sequence] : byName) {
    for (auto& [start, stop] : sequence)
      if (!std::isfinite(start) || !std::isfinite(stop))
        throw std::invalid_argument(fmt::format("The sequence of {} has a time that is not a number.", name));
    out.emplace_back(lightNamed(name), sequence);
  }
  return out;
}

std::vector<std::pair<LightPtr, bool>> resolveFlags(const std::map<std::string, bool>& byName) {
  std::vector<std::pair<LightPtr, bool>> out;
  for (auto& [name, on] : byName) out.emplace_back(lightNamed(name), on);
  return out;
}

}  // namespace

// Wakes the light threads on "user abort"; shared with the subscriber, which may outlive a run.
struct OptoExperiment::AbortSignal {
  std::mutex mutex;
  std::condition_variable changed;
  bool aborted = false;

  void raise() {
    {
      // Setting the flag under the mutex keeps a waiter from missing the wake-up between testing
      // the flag and going to sleep. It is never cleared, so each run needs a signal of its own.
      std::lock_guard l(mutex);
      aborted = true;
    }
    changed.notify_all();
  }
  // False when aborted before the deadline.
  bool waitUntil(Clock::TimePoint deadline) {
    std::unique_lock l(mutex);
    clock().waitUntil(changed, l, deadline, [this] { return aborted; });
    return !aborted;
  }
};

OptoExperiment::OptoExperiment(ExperimentParams params, const std::map<std::string, Sequence>& sequences,
                               const std::map<std::string, bool>& onDuringAcquisition)
    : ZStackExperiment(std::move(params)),
      lightToSequence(resolveSequences(sequences)),
      lightToIsOnDuringAcquisition(resolveFlags(onDuringAcquisition)) {}

void OptoExperiment::switchLight(LightHandler& light, bool on) {
  std::lock_guard l(switchMutex_);
  if (on) {
    // A light already in the wanted state is left alone, so repeated calls do nothing.
    if (!light.getIsExposingContinuously()) light.setExposingNow();
  } else if (light.getIsExposingContinuously()) {
    // Leaving continuous emission through a plain disable also drops the light's trigger line.
    light.setEnabled(STATES::disabled);
    light.publishStatus();
  }
}

// Both deadlines count from the shared origin, not from the previous step, so delays do not add
// up: (2, 5) means on at 2 s and off at 5 s, however late an earlier interval ended. An abort
// while lit cuts the wait short, but the light is still switched off before the loop ends.
void OptoExperiment::playSequence(const LightPtr& light, const Sequence& sequence, Clock::TimePoint origin,
                                  AbortSignal& signal) {
  bool lit = false;
  try {
    for (auto& [start, stop] : sequence) {
      if (!signal.waitUntil(origin + Clock::seconds(start))) break;
      switchLight(*light, true);
      lit = true;
      bool inTime = signal.waitUntil(origin + Clock::seconds(stop));
      switchLight(*light, false);
      lit = false;
      if (!inTime) break;
    }
  } catch (...) {
    // Still true if the regular switch-off threw, so that is tried once more. A second failure is
    // only reported, which lets the original exception reach the caller.
    if (lit) {
      try {
        switchLight(*light, false);
      } catch (...) {
        reportCurrentException("Opto light " + light->name);
      }
    }
    throw;
  }
}

void OptoExperiment::playSequences(AbortSignal& signal) {
  const Clock::TimePoint origin = clock().now();
  std::vector<std::thread> threads;
  // One slot per light, sized before any thread starts, so threads write without a lock and the
  // slots are read only after the joins. An exception escaping a thread function would end the
  // process.
  std::vector<std::exception_ptr> failures(lightToSequence.size());
  try {
    for (size_t i = 0; i < lightToSequence.size(); ++i) {
      auto& [light, sequence] = lightToSequence[i];
      if (sequence.empty()) continue;
      threads.emplace_back([&, i] {
        try {
          playSequence(lightToSequence[i].first, lightToSequence[i].second, origin, signal);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      });
    }
  } catch (...) {
    // A thread that could not start: stop the others before giving up.
    signal.raise();
    // Destroying a joinable thread terminates the process, and the threads refer to locals of this
    // function, so the joins must come before the rethrow.
    for (auto& t : threads) t.join();
    throw;
  }
  for (auto& t : threads) t.join();
  for (auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

void OptoExperiment::execute() {
  log::info("Experiment.execute started.");
  shouldAbort = false;
  auto signal = std::make_shared<AbortSignal>();
  auto subscription = events::subscribe(events::USER_ABORT, [signal](const events::Event&) { signal->raise(); });
  try {
    for (int rep = 0; rep < numReps && !shouldAbort; ++rep) {
      playSequences(*signal);
      if (shouldAbort) break;
      // Records what was really switched on, so a failure part-way through the loop or in the
      // table undoes only that.
      std::vector<LightPtr> lit;
      try {
        for (auto& [light, on] : lightToIsOnDuringAcquisition) {
          if (!on) continue;
          switchLight(*light, true);
          lit.push_back(light);
        }
        executeTable(1, 0);
      } catch (...) {
        for (auto& light : lit) {
          try {
            switchLight(*light, false);
          } catch (...) {
            reportCurrentException("Opto light " + light->name);
          }
        }
        throw;
      }
      for (auto& light : lit) switchLight(*light, false);
    }
  } catch (...) {
    events::unsubscribe(events::USER_ABORT, subscription);
    throw;
  }
  events::unsubscribe(events::USER_ABORT, subscription);
  clock().sleepFor(Clock::seconds(1));
  log::info("Experiment.execute completed.");
}

}  // namespace vantrel
