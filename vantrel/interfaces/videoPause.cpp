/*
 * Runs an operation through the installed wrapper, or directly when none is set.
 */
#include "vantrel/interfaces/videoPause.h"

#include <mutex>

namespace vantrel {
namespace {
std::mutex gMutex;
VideoPauser gPauser;
}  // namespace

void setVideoPauser(VideoPauser pauser) {
  std::lock_guard l(gMutex);
  gPauser = std::move(pauser);
}

void withVideoPaused(const std::function<void()>& operation) {
  VideoPauser pauser;
  {
    // Copied under the lock but called after its release, so a running operation may itself call
    // these functions.
    std::lock_guard l(gMutex);
    pauser = gPauser;
  }
  if (pauser)
    pauser(operation);
  else
    operation();
}

}  // namespace vantrel
