/*
 * Keeps one process-wide set of hooks behind a mutex; callers run their own copy after the lock is
 * released, so a hook may itself call back here.
 */
#include "vantrel/devices/stageDeviceUi.h"

#include <mutex>

namespace vantrel {
namespace {

std::mutex& uiMutex() {
  static std::mutex m;
  return m;
}

StageDeviceUi& installed() {
  static StageDeviceUi ui;
  return ui;
}

}  // namespace

void setStageDeviceUi(StageDeviceUi ui) {
  std::lock_guard l(uiMutex());
  installed() = std::move(ui);
}

StageDeviceUi stageDeviceUi() {
  std::lock_guard l(uiMutex());
  return installed();
}

}  // namespace vantrel
