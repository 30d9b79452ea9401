/*
 * Supplies the program's replaceable time source, either the system's clocks or a counter moved by
 * hand. clock() hands out a bare reference after releasing its lock, so a replaced clock has to
 * outlive its replacement.
 */
#include "vantrel/util/clock.h"

#include <atomic>
#include <thread>
#include <vector>

namespace vantrel {
namespace {
std::shared_ptr<Clock> gClock = std::make_shared<SystemClock>();
std::mutex gClockMutex;
// Replaced clocks are kept, since a waiter may still hold a reference to one.
std::vector<std::shared_ptr<Clock>> gRetired;
}  // namespace

double SystemClock::wallTime() const {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SystemClock::sleepFor(Duration d) { std::this_thread::sleep_for(d); }

Clock::TimePoint ManualClock::now() const {
  std::lock_guard l(mutex_);
  return TimePoint(elapsed_);
}

double ManualClock::wallTime() const {
  std::lock_guard l(mutex_);
  return std::chrono::duration<double>(elapsed_).count();
}

// done() runs with `lock` held, because cv.wait_for gives it up only while sleeping. It is tested
// before the deadline, so a condition met exactly at the deadline still returns true. advance()
// notifies no one; the 1 ms timeout is what makes new time visible.
bool ManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                            const std::function<bool()>& done) {
  while (!done()) {
    if (now() >= deadline) return false;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

void ManualClock::sleepFor(Duration d) {
  TimePoint until = now() + d;
  while (now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ManualClock::advance(Duration d) {
  std::lock_guard l(mutex_);
  elapsed_ += d;
}

Clock& clock() {
  std::lock_guard l(gClockMutex);
  return *gClock;
}

void setClock(std::shared_ptr<Clock> c) {
  std::lock_guard l(gClockMutex);
  gRetired.push_back(gClock);
  gClock = c ? std::move(c) : std::make_shared<SystemClock>();
}

}  // namespace vantrel
