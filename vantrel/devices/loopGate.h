#pragma once
// Keeps one position-update loop running per stage. A move that asks for updates while the
// loop is deciding to end makes it go round once more instead, so that no move is left without
// a loop to report its end.
#include <mutex>

namespace vantrel {

class LoopGate {
 public:
  // True when the caller must start the loop; false when one runs (it will go round again).
  bool enter() {
    std::lock_guard l(mutex_);
    if (running_) {
      again_ = true;
      return false;
    }
    running_ = true;
    again_ = false;
    return true;
  }
  // The loop found the stage at rest: true when it may end, false when asked to go on.
  bool finish() {
    std::lock_guard l(mutex_);
    if (again_) {
      again_ = false;
      return false;
    }
    running_ = false;
    return true;
  }
  // The loop ended for another reason (a failure).
  void abandon() {
    std::lock_guard l(mutex_);
    running_ = again_ = false;
  }

 private:
  std::mutex mutex_;
  bool running_ = false;
  bool again_ = false;
};

}  // namespace vantrel
