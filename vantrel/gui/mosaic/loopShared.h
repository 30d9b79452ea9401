#pragma once
// What the mosaic window shares with its loop thread. The thread keeps it alive on its own, so a
// window closed while the loop runs leaves the loop nothing dangling: it sees `quit` and ends.
#include <atomic>
#include <mutex>
#include <optional>

#include "vantrel/gui/mosaic/window.h"

namespace vantrel::gui {

struct MosaicWindow::LoopShared {
  RunSignal shouldContinue;
  std::atomic<bool> shouldRestart{false};
  std::atomic<bool> shouldReconfigure{false};
  std::atomic<bool> quit{false};
  std::atomic<bool> running{false};  // the thread exists and has not ended
  std::atomic<int> steps{0};
  // Held by the loop around each move it makes while running, and by a double click around
  // stopping the loop: the loop never moves after a double click has stopped it.
  std::mutex moveMutex;
  std::mutex mutex;  // over the fields below
  MosaicWindow* window = nullptr;  // read and cleared on the GUI thread only
  std::optional<FocalPlane> plane;
  double overlap = 0;
  HandlerPtr camera;
};

}  // namespace vantrel::gui
