/*
 * Delivers an event to its persistent subscribers in list order, then to its one-shot subscribers
 * from newest to oldest. Both sets sit in one Bus under one mutex, which is released while
 * subscribers run, so they may publish or subscribe themselves. The two waiting functions register
 * a one-shot subscriber, run the action and block until that subscriber has stored the event's
 * arguments. Clearing one-shot subscriptions runs their abort actions, which is how an abort wakes
 * a waiter that supplied one.
 */
#include "vantrel/events.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <semaphore>

#include "vantrel/util/clock.h"
#include "vantrel/util/threads.h"

namespace vantrel::events {
namespace {

struct Entry {
  SubscriptionId id;
  Subscriber fn;
  std::function<void()> onAbort;
  std::string file;  // source file stem of the subscribing code
  std::string func;  // its function name
};

struct Bus {
  std::mutex mutex;
  std::map<std::string, std::vector<Entry>> persistent;
  std::map<std::string, std::vector<Entry>> oneShot;
  // Atomic because makeEntry() draws ids before the mutex is taken.
  std::atomic<SubscriptionId> nextId{1};
};

Bus& bus() {
  static Bus* b = [] {
    auto* created = new Bus;  // never destroyed: detached threads may publish during exit
    return created;
  }();
  return *b;
}

Entry makeEntry(Subscriber fn, std::function<void()> onAbort, const SourceLocation& where) {
  return Entry{bus().nextId++, std::move(fn), std::move(onAbort),
               std::filesystem::path(where.file_name()).stem().string(), where.function_name()};
}

// Runs while the static in installer() is being constructed, so it takes bus() directly:
// readyBus() would enter that same initialisation again, which is undefined behaviour.
void installAbortHandling() {
  // First subscriber of "user abort": every waiter is released before any other receiver runs.
  Bus& b = bus();
  std::lock_guard l(b.mutex);
  b.persistent[USER_ABORT].insert(b.persistent[USER_ABORT].begin(),
                                  Entry{b.nextId++, [](const Event&) { clearOneShotSubscribers(); }, {}, "events",
                                        "clearOneShotSubscribers"});
}

struct Installer {
  Installer() { installAbortHandling(); }
};
Installer& installer() {
  static Installer i;
  return i;
}

// Initialisation of the static runs once even when several threads arrive together, so callers
// find the abort handler in place before their own first operation.
Bus& readyBus() {
  installer();
  return bus();
}

std::string failureText() { return currentExceptionMessage(); }

// A single value is returned bare, while none or several become a list. An abort stores no
// arguments and so yields an empty list.
Value resultOf(Args&& values) {
  if (values.size() == 1) return std::move(values[0]);
  return Value(Value::List(std::move(values)));
}

}  // namespace

// Only the first "%s" is replaced; a pattern without one comes back unchanged and the name is
// ignored.
std::string named(const char* pattern, const std::string& name) {
  std::string p(pattern);
  auto at = p.find("%s");
  if (at == std::string::npos) return p;
  return p.replace(at, 2, name);
}

void publish(const std::string& name, Args args, Value::Map namedValues) {
  Bus& b = readyBus();
  Event event{std::move(args), std::move(namedValues)};
  std::vector<Entry> subscribers;
  {
    std::lock_guard l(b.mutex);
    auto it = b.persistent.find(name);
    // The copy lets subscribers change the list during delivery. One that is removed meanwhile is
    // still called for this event, and one that is added waits for the next.
    if (it != b.persistent.end()) subscribers = it->second;
  }
  for (auto& s : subscribers) {
    // A subscriber that throws is reported and the remaining ones still run; nothing reaches the
    // publisher.
    try {
      s.fn(event);
    } catch (...) {
      std::string msg = fmt::format("Error in subscribed func {}.{}().  {}\n", s.file, s.func, failureText());
      std::fputs(msg.c_str(), stderr);
      std::fflush(stderr);
    }
  }
  // Each one-shot is removed under the lock before it runs, so a nested or concurrent publish of
  // the same name cannot run it twice. With A and then B registered, B runs first. Unlike the
  // persistent list this one is not copied: a one-shot added meanwhile under this name is taken by
  // this same publication.
  for (;;) {
    Entry next;
    {
      std::lock_guard l(b.mutex);
      auto it = b.oneShot.find(name);
      if (it == b.oneShot.end() || it->second.empty()) break;
      next = std::move(it->second.back());
      it->second.pop_back();
    }
    try {
      next.fn(event);
    } catch (...) {
      std::string msg = fmt::format("Error in subscribed func {} in {}\n", next.func, next.file);
      std::fputs(msg.c_str(), stdout);
      std::fflush(stdout);
    }
  }
}

SubscriptionId subscribe(const std::string& name, Subscriber fn, SourceLocation where) {
  Bus& b = readyBus();
  Entry e = makeEntry(std::move(fn), {}, where);
  // Read before the move below hands the entry to the map.
  SubscriptionId id = e.id;
  std::lock_guard l(b.mutex);
  b.persistent[name].push_back(std::move(e));
  return id;
}

void unsubscribe(const std::string& name, SubscriptionId id) {
  Bus& b = readyBus();
  std::lock_guard l(b.mutex);
  auto it = b.persistent.find(name);
  if (it == b.persistent.end()) return;
  auto& v = it->second;
  for (auto e = v.begin(); e != v.end(); ++e) {
    if (e->id == id) {
      // Erasing invalidates the iterator, and ids are unique, so the search ends here.
      v.erase(e);
      return;
    }
  }
}

SubscriptionId oneShotSubscribe(const std::string& name, Subscriber fn, std::function<void()> onAbort,
                                SourceLocation where) {
  Bus& b = readyBus();
  Entry e = makeEntry(std::move(fn), std::move(onAbort), where);
  SubscriptionId id = e.id;
  std::lock_guard l(b.mutex);
  b.oneShot[name].push_back(std::move(e));
  return id;
}

void clearOneShotSubscribers() {
  Bus& b = readyBus();
  std::lock_guard l(b.mutex);
  for (auto& [name, entries] : b.oneShot)
    for (auto& e : entries)
      if (e.onAbort) e.onAbort();
  b.oneShot.clear();
}

void clearOneShotSubscribers(const std::string& pattern) {
  Bus& b = readyBus();
  // Built before the lock is taken: an invalid pattern throws std::regex_error with no
  // subscription touched.
  std::regex re(pattern);
  std::lock_guard l(b.mutex);
  for (auto it = b.oneShot.begin(); it != b.oneShot.end();) {
    // The match is tied to the start of the name but not to its end, so "new image" also clears
    // "new image Camera 1".
    if (std::regex_search(it->first, re, std::regex_constants::match_continuous)) {
      for (auto& e : it->second)
        if (e.onAbort) e.onAbort();
      it = b.oneShot.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {

// Drops a one-shot subscription that is no longer waited for (nothing when it has run).
void removeOneShot(const std::string& name, SubscriptionId id) {
  Bus& b = readyBus();
  std::lock_guard l(b.mutex);
  auto it = b.oneShot.find(name);
  if (it == b.oneShot.end()) return;
  auto& v = it->second;
  for (auto e = v.begin(); e != v.end(); ++e)
    if (e->id == id) {
      v.erase(e);
      return;
    }
}

}  // namespace

Value executeAndWaitFor(const std::string& name, const std::function<void()>& action) {
  // Shared with the subscriber, which may run after this call has returned (never, in
  // practice, since a one-shot runs at most once and we wait for it or its abort).
  struct State {
    std::binary_semaphore released{0};
    Args result;
  };
  auto state = std::make_shared<State>();
  // Subscribing comes before the action, so an event that the action itself publishes is not
  // missed: the semaphore keeps the release and the wait below returns at once.
  SubscriptionId id = oneShotSubscribe(
      name,
      [state](const Event& e) {
        state->result = e.args;
        state->released.release();
      },
      [state] { state->released.release(); });
  try {
    action();
  } catch (...) {
    // Nobody waits any more: a later event of that name must not be taken by this call.
    removeOneShot(name, id);
    throw;
  }
  // The entry leaves the bus either by being run or by being cleared, so the semaphore is released
  // once, within its maximum of one. The result is written before that release, so it can be read
  // here without a lock.
  state->released.acquire();
  return resultOf(std::move(state->result));
}

Value executeAndWaitForOrTimeout(const std::string& name, const std::function<void()>& action, double timeout,
                                 const std::string& description) {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    Args result;
  };
  // The limit counts from the call, so it also bounds the action.
  Clock& c = clock();
  // An action that takes 3 s of a 5 s limit leaves 2 s for the wait; the action itself is not
  // interrupted.
  const Clock::TimePoint deadline = c.now() + Clock::seconds(timeout);
  // Shared ownership matters here: a publisher that has already taken the entry may run it after
  // this call has timed out and thrown.
  auto state = std::make_shared<State>();
  SubscriptionId id = oneShotSubscribe(name, [state](const Event& e) {
    std::lock_guard l(state->mutex);
    state->result = e.args;
    state->released = true;
    state->cv.notify_all();
  });
  action();
  {
    std::unique_lock l(state->mutex);
    if (c.waitUntil(state->cv, l, deadline, [&] { return state->released; }))
      return resultOf(std::move(state->result));
  }
  removeOneShot(name, id);
  // The event may have arrived between the time-out and the removal: keep it rather than lose it.
  {
    std::lock_guard l(state->mutex);
    if (state->released) return resultOf(std::move(state->result));
  }
  throw EventTimeout(fmt::format("Event timeout: {}, {}", name, description));
}

// For "user abort" the bus's own handler is counted too, so a fresh bus gives 1 there.
size_t subscriberCount(const std::string& name) {
  Bus& b = readyBus();
  std::lock_guard l(b.mutex);
  auto it = b.persistent.find(name);
  return it == b.persistent.end() ? 0 : it->second.size();
}

size_t oneShotCount(const std::string& name) {
  Bus& b = readyBus();
  std::lock_guard l(b.mutex);
  auto it = b.oneShot.find(name);
  return it == b.oneShot.end() ? 0 : it->second.size();
}

void resetBus() {
  Bus& b = readyBus();
  {
    std::lock_guard l(b.mutex);
    b.persistent.clear();
    b.oneShot.clear();
  }
  // The built-in abort handler was cleared with the rest, and the installer static does not run
  // twice. This stays outside the block because it locks the same non-recursive mutex.
  installAbortHandling();
}

}  // namespace vantrel::events
