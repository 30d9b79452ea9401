#pragma once
// A clock on which waiting costs no real time: a wait or sleep jumps the clock straight to its
// deadline (unless the waiter is released first), so timed code runs at once and in order.
#include <mutex>

#include "vantrel/util/clock.h"

namespace vantrel::testsupport {

class VirtualClock : public Clock {
 public:
  TimePoint now() const override {
    std::lock_guard l(mutex_);
    return TimePoint(elapsed_);
  }
  double wallTime() const override { return std::chrono::duration<double>(now().time_since_epoch()).count(); }
  bool waitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, TimePoint deadline,
                 const std::function<bool()>& done) override {
    if (done()) return true;
    jumpTo(deadline);
    return done();
  }
  void sleepFor(Duration d) override {
    std::lock_guard l(mutex_);
    elapsed_ += d;
  }
  double elapsedMs() const { return std::chrono::duration<double, std::milli>(now().time_since_epoch()).count(); }

 private:
  void jumpTo(TimePoint t) {
    std::lock_guard l(mutex_);
    if (t.time_since_epoch() > elapsed_) elapsed_ = t.time_since_epoch();
  }
  mutable std::mutex mutex_;
  Duration elapsed_{0};
};

// Installs a VirtualClock as the program clock for the life of the object.
struct VirtualClockScope {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  VirtualClockScope() { setClock(clock); }
  ~VirtualClockScope() { setClock(nullptr); }
};

}  // namespace vantrel::testsupport
