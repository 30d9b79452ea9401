#pragma once
// The service that takes pictures outside experiments: it tracks the enabled cameras and
// lights, keeps every enabled camera's exposure at the longest exposure of the enabled lights,
// takes one image on request (respecting readout and exposure times), and runs video mode.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/imager.h"
#include "vantrel/handlers/lightSource.h"

namespace vantrel {

class Imager {
 public:
  Imager();
  ~Imager();

  // Returns without an image when an experiment runs, no camera is enabled, or (not blocking)
  // the cameras are not ready yet.
  void takeImage(bool shouldBlock = false, bool shouldStopVideo = true);
  // Starts video mode on a new thread, or stops it when it runs.
  void videoMode();
  void stopVideo();
  bool isVideoRunning() const { return amInVideoMode_; }
  // Runs `operation` with video mode paused, restarting it afterwards if it ran.
  void pauseVideo(const std::function<void()>& operation);
  void updateExposureTime();

  std::vector<std::shared_ptr<CameraHandler>> activeCameras() const;
  std::vector<std::shared_ptr<LightHandler>> activeLights() const;

  // Tells whether an experiment is running; set by the experiment service.
  static void setExperimentRunningQuery(std::function<bool()> query);
  // Shows "There are no cameras enabled."; the GUI installs a message box.
  static void setNoCameraNotice(std::function<void()> notice);

 private:
  void runVideo();

  std::vector<std::shared_ptr<ImagerHandler>> imageHandlers_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<CameraHandler>> activeCameras_;
  std::vector<std::shared_ptr<LightHandler>> activeLights_;
  double lastImageTime_;
  std::atomic<bool> amInVideoMode_{false};
  std::atomic<bool> shouldStopVideoMode_{false};
  std::vector<std::pair<std::string, uint64_t>> subscriptions_;
};

namespace imager {
void initialize();
Imager& get();
bool exists();
void reset();
}  // namespace imager

}  // namespace vantrel
