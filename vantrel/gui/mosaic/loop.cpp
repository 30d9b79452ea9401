// The mosaic loop: on its own thread, take an image, add it as a tile at the stage position,
// step the stage outward along the spiral; wait while stopped.
#include <fmt/format.h>
#include <wx/button.h>

#include <pthread.h>

#include <cmath>
#include <cstdio>

#include "vantrel/depot.h"
#include "vantrel/gui/camera/window.h"
#include "vantrel/gui/mosaic/loopShared.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/interfaces/mosaicSpiral.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

// A null result covers both no objective and a first handler of another type; the loop then works
// with a zero offset and a pixel size of 1.
std::shared_ptr<ObjectiveHandler> objective() {
  auto all = depot().getHandlersOfType(OBJECTIVE);
  return all.empty() ? nullptr : std::dynamic_pointer_cast<ObjectiveHandler>(all.front());
}

void complain(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

// `running` stays true while the thread waits in a stop, so the signal has to be tested as well.
bool MosaicWindow::isMosaicRunning() const { return loop_->running && loop_->shouldContinue.isSet(); }

int MosaicWindow::mosaicSteps() const { return loop_->steps; }

void MosaicWindow::displayMosaicMenu() {
  if (isMosaicRunning()) {
    // Clearing the signal is the whole stop: the loop sees it at the top of its next pass and goes
    // into its wait.
    loop_->shouldContinue.clear();
    return;
  }
  showCameraMenu("Make mosaic with {} camera", [this](const HandlerPtr& camera) { generateMosaic(camera); });
}

void MosaicWindow::generateMosaic(const HandlerPtr& camera) {
  camera_ = camera;
  {
    // `camera_` is the GUI thread's own copy; this one is read by the loop thread when it
    // reconfigures, hence the lock.
    std::lock_guard l(loop_->mutex);
    loop_->camera = camera;
  }
  toggleMosaic();
}

void MosaicWindow::continueMosaic() {
  // When no thread exists yet, `toggleMosaic` sets this flag again, because there is no spiral to
  // continue.
  loop_->shouldRestart = false;
  toggleMosaic();
}

void MosaicWindow::toggleMosaic() {
  if (!loop_->running) {
    // Both flags are set before the thread starts, so its first pass builds the spiral and the
    // tile size. `running` is set here and not in the thread, so a second click cannot start
    // another thread meanwhile.
    loop_->shouldReconfigure = true;
    loop_->shouldRestart = true;
    loop_->running = true;
    // The detached thread captures the shared state and not `this`, as it can outlive the window.
    auto shared = loop_;
    std::thread([shared] {
      pthread_setname_np(pthread_self(), "mosaic");
      runLoop(shared);
    }).detach();
  }
  if (loop_->shouldContinue.isSet()) {
    loop_->shouldContinue.clear();
  } else {
    loop_->shouldContinue.set();
    if (wxButton* b = button("Run mosaic")) b->SetLabel("Stop mosaic");
  }
}

// Each pass goes through the same stages: wait if stopped, start a spiral if asked, measure the
// tile if asked, take an image, add it, move on. An expected failure clears the signal and
// continues, which leads back to the wait with the spiral and next target kept.
void MosaicWindow::runLoop(std::shared_ptr<LoopShared> shared) {
  LoopShared& s = *shared;
  // The window pointer is looked up when the call runs on the GUI thread, so a window closed by
  // then is skipped. The text is captured as a bare pointer, so pass string literals.
  auto label = [shared](const char* text) {
    callInMainThread([shared, text] {
      if (MosaicWindow* w = shared->window)
        if (wxButton* b = w->button("Run mosaic")) b->SetLabel(text);
    });
  };
  // Returns a copy, so the lock is not held during the move.
  auto currentPlane = [&s] {
    std::lock_guard l(s.mutex);
    return s.plane;
  };
  // The blocking move to the spiral's next place; a failure stops the mosaic with its message.
  auto moveTo = [&](const std::array<double, 2>& target) {
    try {
      std::lock_guard moving(s.moveMutex);
      // True is returned even if the signal was cleared and no move was made: the next pass then
      // waits, and `nextTarget` still holds the place to go to on continuing.
      if (s.shouldContinue.isSet()) moveStageTo(currentPlane(), target, true);
      return true;
    } catch (const std::exception& e) {
      s.shouldContinue.clear();
      complain(fmt::format("Mosaic stopping - problem in target calculation: {}\n", e.what()));
      return false;
    }
  };
  // These live outside the loop so that a stop and a continue keep the place in the spiral.
  std::optional<MosaicSpiral> spiral;
  std::array<double, 2> centre{0, 0};
  std::optional<std::array<double, 2>> nextTarget;
  std::array<double, 3> offset{0, 0, 0};
  double width = 0, height = 0;
  HandlerPtr camera;
  try {
    while (!s.quit) {
      // A new thread can get here before `toggleMosaic` sets the signal; it then waits briefly,
      // with `shouldRestart` still true.
      if (!s.shouldContinue.isSet()) {
        events::publish("mosaic stop");
        const auto stoppedAt = stageMover::get().getPosition();
        // A move in X or Y while stopped makes the next start a new spiral.
        auto watching = std::make_shared<std::atomic<bool>>(true);
        // `watching` is held by shared pointer, so a callback still running after the unsubscribe
        // finds it valid.
        auto id = events::subscribe(events::STAGE_POSITION, [shared, watching](const events::Event& e) {
          // The first argument is the axis, 0 for X and 1 for Y. Focusing, a move in Z, therefore
          // keeps the spiral.
          if (!watching->load() || e.args.empty() || !e.args[0].isNumber() || e.args[0].asInt() > 1) return;
          shared->shouldRestart = true;
          watching->store(false);
        });
        label("Run mosaic");
        bool go = s.shouldContinue.wait(s.quit);
        watching->store(false);
        events::unsubscribe(events::STAGE_POSITION, id);
        if (!go) break;
        // A move that ended just before the watching began counts as well.
        const auto here = stageMover::get().getPosition();
        if (std::abs(here[0] - stoppedAt[0]) > 1e-9 || std::abs(here[1] - stoppedAt[1]) > 1e-9) s.shouldRestart = true;
        label("Stop mosaic");
        // The objective or the image size may have changed during the stop, so the tile is
        // measured again.
        s.shouldReconfigure = true;
        events::publish("mosaic start");
        // When continuing, the stage first goes to the stored target, since the stop may have come
        // before that move was made.
        if (!s.shouldRestart && nextTarget && spiral && !moveTo(*nextTarget)) continue;
      }
      if (s.shouldRestart) {
        double overlap;
        {
          std::lock_guard l(s.mutex);
          overlap = s.overlap;
        }
        // The overlap is taken up here, so a new value counts from the next spiral on.
        spiral.emplace(overlap);
        auto obj = objective();
        offset = obj ? obj->getOffset() : std::array<double, 3>{0, 0, 0};
        auto pos = stageMover::get().getPosition();
        // The offset removed here is put back in the target below. With the stage at (100, 50) and
        // an offset of (10, 5) the centre is (90, 55); a step of (1, 0) with width 200 gives (90 +
        // 10 + 200, 55 - 5) = (300, 50).
        centre = {pos[0] - offset[0], pos[1] + offset[1]};
        nextTarget.reset();
        s.shouldRestart = false;
      }
      if (s.shouldReconfigure) {
        auto active = depot().getActiveCameras();
        if (active.empty()) {
          s.shouldContinue.clear();
          complain("Mosaic stopping: no active cameras.\n");
          continue;
        }
        {
          std::lock_guard l(s.mutex);
          camera = s.camera;
        }
        // A chosen camera that is no longer active, or none chosen, gives way to the first active
        // one.
        if (std::find(active.begin(), active.end(), camera) == active.end()) camera = active.front();
        auto cam = std::dynamic_pointer_cast<CameraHandler>(camera);
        auto obj = objective();
        double pixel = obj ? obj->getPixelSize() : 1.0;
        auto [w, h] = cam->getImageSize();
        // 512 pixels at a pixel size of 0.1 make a tile 51.2 wide.
        width = w * pixel;
        height = h * pixel;
        offset = obj ? obj->getOffset() : std::array<double, 3>{0, 0, 0};
        s.shouldReconfigure = false;
      }
      auto pos = stageMover::get().getPosition();
      double tileZ = pos[2] - offset[2];
      auto cam = std::dynamic_pointer_cast<CameraHandler>(camera);
      std::shared_ptr<const NdArray> image;
      try {
        // The exposure time is divided down to seconds: 200 gives 0.2 plus the margin
        // `CAMERA_TIMEOUT`.
        double timeout = cam->getExposureTime().toDouble() / 1000 + CAMERA_TIMEOUT;
        Value got = events::executeAndWaitForOrTimeout(
            events::named(events::NEW_IMAGE, camera->name), [] { imager::get().takeImage(true); }, timeout,
            "mosaic image");
        // The event's value may be the image itself or a list that starts with it; an empty list
        // is passed on and fails the array test below.
        const Value& first = got.isSequence() ? (got.asList().empty() ? got : got.asList()[0]) : got;
        if (!first.isArray()) throw std::runtime_error("no image arrived");
        image = first.asArray();
      } catch (const std::exception& e) {
        s.shouldContinue.clear();
        complain(fmt::format("Mosaic stopping - problem taking image: {}\n", e.what()));
        continue;
      }
      Tile::Scalings scaling;
      bool windowGone = false;
      try {
        // This has to wait for the GUI thread, because the lambda writes to locals of this pass.
        callInMainThreadAndWait([&] {
          if (!s.window) {
            windowGone = true;
            return;
          }
          auto points = getCameraScaling(camera);
          // A view that has shown no image yet has no black and white points of its own: the
          // tile then takes its own range rather than a placeholder that paints it white.
          if (getImageForCamera(camera)) scaling = {points.first, points.second};
        });
      } catch (const std::exception& e) {
        s.shouldContinue.clear();
        complain(fmt::format("Mosaic stopping - problem in getCameraScaling: {}\n", e.what()));
        continue;
      }
      if (windowGone) break;
      // Made into a tile on the GUI thread, which never waits for room there.
      callInMainThreadAndWait([&] {
        // The window may have closed since the scaling was read, so it is tested again. The
        // position is the tile's lower-left corner with X mirrored: stage (100, 50), no offset and
        // a 200 x 100 tile cover X -200 to 0 and Y 0 to 100.
        if (MosaicWindow* w = s.window)
          w->canvas()->addImage(image, {-pos[0] + offset[0] - width / 2, pos[1] - offset[1] - height / 2, tileZ},
                                {width, height}, scaling);
      });
      // The spiral's steps count in tiles, so they are multiplied by the tile's size.
      auto [dx, dy] = spiral->next();
      nextTarget = std::array<double, 2>{centre[0] + offset[0] + dx * width, centre[1] - offset[1] + dy * height};
      if (!moveTo(*nextTarget)) continue;
      ++s.steps;
    }
  } catch (...) {
    reportCurrentException("Mosaic loop");
  }
  // Quitting, a closed window and an exception all end here; `toggleMosaic` starts a new thread
  // once this is false.
  s.running = false;
}

}  // namespace vantrel::gui
