/*
 * Copies of a future share one state, so a result stored through one copy is seen by the others.
 * Completion stores the result and takes the queued callbacks under the mutex, then wakes waiters
 * and runs the callbacks in the order they were added, outside the lock.
 */
#include "vantrel/remote/callFuture.h"

#include <chrono>

#include "vantrel/util/threads.h"

namespace vantrel::remote {

CallFuture::CallFuture() : state_(std::make_shared<State>()) {}

bool CallFuture::ready() const {
  std::lock_guard lock(state_->mutex);
  return state_->ready;
}

bool CallFuture::wait(double seconds) const {
  std::unique_lock lock(state_->mutex);
  // The negated test makes NaN wait without limit too, as zero does.
  if (!(seconds > 0)) {
    state_->done.wait(lock, [&] { return state_->ready; });
    return true;
  }
  return state_->done.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return state_->ready; });
}

Value CallFuture::value() const {
  wait();
  std::lock_guard lock(state_->mutex);
  if (state_->error) std::rethrow_exception(state_->error);
  return state_->value;
}

namespace {
void runCallback(const CallFuture::ValueCallback& onValue, const CallFuture::ErrorCallback& onError, const Value& v,
                 const std::exception_ptr& e) {
  try {
    if (!e) {
      if (onValue) onValue(v);
    } else if (onError) {
      onError(e);
    }
  } catch (...) {
    // Caught per callback, so one that throws does not keep later ones from running.
    reportCurrentException("remote call result callback");
  }
}
}  // namespace

void CallFuture::then(ValueCallback onValue, ErrorCallback onError) const {
  std::unique_lock lock(state_->mutex);
  if (!state_->ready) {
    state_->callbacks.emplace_back(std::move(onValue), std::move(onError));
    return;
  }
  Value v = state_->value;
  std::exception_ptr e = state_->error;
  // The callback may use this same future, which would lock the mutex again.
  lock.unlock();
  runCallback(onValue, onError, v, e);
}

void CallFuture::setValue(Value v) const { complete(std::move(v), nullptr); }
void CallFuture::setError(std::exception_ptr e) const { complete({}, std::move(e)); }

void CallFuture::complete(Value v, std::exception_ptr e) const {
  std::vector<std::pair<ValueCallback, ErrorCallback>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    // The first completion wins; a later one changes nothing.
    if (state_->ready) return;
    state_->ready = true;
    state_->value = v;
    state_->error = e;
    // Taken under the lock that sets ready, so a concurrent then() either queued in time or runs
    // its callback itself.
    callbacks.swap(state_->callbacks);
  }
  state_->done.notify_all();
  for (auto& [onValue, onError] : callbacks) runCallback(onValue, onError, v, e);
}

}  // namespace vantrel::remote
