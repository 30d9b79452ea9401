#pragma once
// An injectable clock. Long waits (seconds) go through it, so tests can move time by hand
// instead of sleeping.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vantrel {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Seconds since the epoch, for time stamps.
  virtual double wallTime() const = 0;
  // Waits on `cv` (whose mutex `lock` holds) until `done()` or the deadline; returns done().
  virtual bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                         const std::function<bool()>& done) = 0;
  virtual void sleepFor(Duration d) = 0;

  static Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
  }
};

class SystemClock : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  double wallTime() const override;
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                 const std::function<bool()>& done) override {
    return cv.wait_until(lock, deadline, done);
  }
  void sleepFor(Duration d) override;
};

// Time moves only when advance() is called. Waiters re-check every millisecond of real time, so
// an advance is seen promptly without any coupling between the clock and the waiters' locks.
class ManualClock : public Clock {
 public:
  TimePoint now() const override;
  double wallTime() const override;
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                 const std::function<bool()>& done) override;
  void sleepFor(Duration d) override;
  void advance(Duration d);
  void advanceSeconds(double s) { advance(seconds(s)); }

 private:
  mutable std::mutex mutex_;
  Duration elapsed_{0};
};

// The program's clock; a SystemClock unless a test installs another.
Clock& clock();
void setClock(std::shared_ptr<Clock> c);  // null restores the system clock

}  // namespace vantrel
