#pragma once
// The process-wide publish/subscribe bus keyed by event names. Subscribers run on the
// publishing thread, outside the bus lock. "user abort" first releases every thread waiting on
// the bus, then reaches the other subscribers.
#include <cstdint>
#include <functional>
#include "vantrel/util/sourceLocation.h"
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/util/value.h"

namespace vantrel::events {

inline constexpr const char* DEVICE_STATUS = "device status";
inline constexpr const char* EXPERIMENT_EXECUTION = "experiment execution";
inline constexpr const char* EXPERIMENT_COMPLETE = "experiment complete";
inline constexpr const char* UPDATE_STATUS_LIGHT = "update status light";
inline constexpr const char* PREPARE_FOR_EXPERIMENT = "prepare for experiment";
inline constexpr const char* CLEANUP_AFTER_EXPERIMENT = "cleanup after experiment";
inline constexpr const char* LIGHT_SOURCE_ENABLE = "light source enable";
inline constexpr const char* CAMERA_ENABLE = "camera enable";
inline constexpr const char* STAGE_POSITION = "stage position";
inline constexpr const char* STAGE_MOVER = "stage mover";
inline constexpr const char* STAGE_STOPPED = "stage stopped";
inline constexpr const char* USER_ABORT = "user abort";
inline constexpr const char* MOSAIC_UPDATE = "mosaic update";
inline constexpr const char* NEW_IMAGE = "new image %s";
inline constexpr const char* SETTINGS_CHANGED = "settings changed %s";
inline constexpr const char* EXECUTOR_DONE = "executor done %s";
inline constexpr const char* VIDEO_MODE_TOGGLE = "video mode toggle";
inline constexpr const char* PROGRAM_EXIT = "program exit";
inline constexpr const char* PROGRAM_STARTUP_FAILURE = "program startup failure";
inline constexpr const char* INITIALIZATION_COMPLETE = "vantrel initialization complete";
// A message for the user (text): core code has no windows, the GUI shows it in a message box.
inline constexpr const char* SHOW_MESSAGE = "show message";

// Completes a pattern such as NEW_IMAGE with a name: "new image Camera 1".
std::string named(const char* pattern, const std::string& name);

using Args = std::vector<Value>;

// One publication: positional values and, for a few events, named values.
struct Event {
  Args args;
  Value::Map named;
};

using Subscriber = std::function<void(const Event&)>;
using SubscriptionId = uint64_t;

// The "Event timeout: <event>, <action>" failure of executeAndWaitForOrTimeout.
struct EventTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void publish(const std::string& name, Args args = {}, Value::Map named = {});

// Persistent subscription at the end of the name's sequence. The returned id unsubscribes it.
SubscriptionId subscribe(const std::string& name, Subscriber fn,
                         SourceLocation where = SourceLocation::current());
// Removes that subscription if it is still there; one-shot subscriptions are not touched.
void unsubscribe(const std::string& name, SubscriptionId id);

// Called at most once, newest first after every persistent subscriber. `onAbort` runs (under
// the bus lock: it must only release a waiter) when the subscription is cleared by an abort.
SubscriptionId oneShotSubscribe(const std::string& name, Subscriber fn, std::function<void()> onAbort = {},
                                SourceLocation where = SourceLocation::current());

// Drops one-shot subscriptions, running their abort actions: all of them, or those of events
// whose names match `pattern` (a regular expression matched at the start of the name).
void clearOneShotSubscribers();
void clearOneShotSubscribers(const std::string& pattern);

// Runs `action` on this thread and blocks until `name` is published; returns the single
// positional value, or the list of them (empty after "user abort").
Value executeAndWaitFor(const std::string& name, const std::function<void()>& action);

// The same with a limit in seconds from the call (on the program clock); on expiry the one-shot subscriber
// is removed and EventTimeout is thrown with "Event timeout: <name>, <description>".
Value executeAndWaitForOrTimeout(const std::string& name, const std::function<void()>& action, double timeout,
                                 const std::string& description = "action");

// Counts, for tests and diagnostics.
size_t subscriberCount(const std::string& name);
size_t oneShotCount(const std::string& name);

// Drops every subscription and subscribes the abort handling anew (tests).
void resetBus();

}  // namespace vantrel::events
