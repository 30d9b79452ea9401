/*
 * Tracks whether a device's server can be reached, from the outcomes that callers report through
 * markReached and markFailed. Both change the state under the mutex and, only if it really
 * changed, log and call the watchers after releasing it. check turns an unusable state into an
 * exception carrying the text of describe.
 */
#include "vantrel/handlers/deviceLink.h"

#include <fmt/format.h>

#include "vantrel/util/logger.h"

namespace vantrel {

DeviceLink::DeviceLink(std::string deviceName, std::string address, std::string remedy)
    : deviceName(std::move(deviceName)), address(std::move(address)), remedy(std::move(remedy)) {}

DeviceLink::State DeviceLink::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::string DeviceLink::reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

bool DeviceLink::usable() const {
  // Read once, so both comparisons judge the same state even if another thread changes it in
  // between.
  State s = state();
  return s == State::UNTRIED || s == State::CONNECTED;
}

void DeviceLink::markReached() {
  {
    std::lock_guard lock(mutex_);
    // Never reset, so a server that has answered once can only become LOST, not DOWN, on later
    // failures.
    everReached_ = true;
    if (state_ == State::CONNECTED) return;
    state_ = State::CONNECTED;
    reason_.clear();
  }
  log::info("{}: its server at {} answers", deviceName, address);
  changed(State::CONNECTED);
}

void DeviceLink::markFailed(const std::string& reason) {
  State now;
  {
    std::lock_guard lock(mutex_);
    now = everReached_ ? State::LOST : State::DOWN;
    // A repeated failure returns here, so reason_ keeps the first cause and the log gets one line
    // per outage.
    if (state_ == now) return;
    state_ = now;
    reason_ = reason;
  }
  // describe locks mutex_ itself, so it must be called after the block above has released it.
  log::error("{}", describe());
  changed(now);
}

void DeviceLink::check() const {
  if (!usable()) throw DeviceUnavailableError(describe());
}

std::string DeviceLink::describe() const {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::DOWN:
      return fmt::format("{} is unavailable: its server at {} could not be reached ({}). {}",
                         deviceName, address, reason_, remedy);
    case State::LOST:
      return fmt::format("{} is unavailable: the connection to its server at {} was lost ({}). {}",
                         deviceName, address, reason_, remedy);
    default:
      return {};
  }
}

void DeviceLink::onChange(std::function<void(State)> watcher) {
  std::lock_guard lock(mutex_);
  watchers_.push_back(std::move(watcher));
}

void DeviceLink::changed(State state) {
  std::vector<std::function<void(State)>> watchers;
  {
    std::lock_guard lock(mutex_);
    // Copied so that a watcher may call state, describe or onChange on this link without
    // deadlocking.
    watchers = watchers_;
  }
  for (auto& w : watchers) w(state);
}

std::string DeviceLink::toStr(State state) {
  switch (state) {
    case State::UNTRIED: return "not tried";
    case State::CONNECTED: return "connected";
    case State::DOWN: return "down";
    case State::LOST: return "lost";
  }
  return {};
}

}  // namespace vantrel
