/*
 * Takes single pictures and runs a live loop on its own thread, steered by events. Camera and
 * light enable events edit two sets under mutex_, and a second subscriber to the same events then
 * pauses video and sets the exposures again. Two atomics carry the video state: one tells that the
 * loop runs, the other asks it to end. stopVideo only sets the request, so code that needs the
 * loop gone must wait for the first to clear, as pauseVideo does.
 */
#include "vantrel/interfaces/imager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/interfaces/videoPause.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/threads.h"

namespace vantrel {
namespace {

// Guards the two hooks below. They are copied out under it and called after it is released, so a
// hook is free to take its time or to install another one.
std::mutex gHooksMutex;
std::function<bool()> gExperimentRunning;
std::function<void()> gNoCameraNotice;
std::shared_ptr<Imager> gImager;

constexpr double PAUSE_POLL_SECONDS = 0.05;
constexpr double PAUSE_LIMIT_SECONDS = 1.0;

template <class T>
void setMembership(std::vector<std::shared_ptr<T>>& set, const std::shared_ptr<T>& item, bool on) {
  // Enabling an item twice leaves one entry, and disabling an absent one does nothing. Items keep
  // the order in which they were enabled, so the first entry is the longest enabled.
  auto it = std::find(set.begin(), set.end(), item);
  if (on && it == set.end()) set.push_back(item);
  if (!on && it != set.end()) set.erase(it);
}

// "There are no cameras enabled.", through the GUI's notice when it installed one.
void tellNoCameras() {
  std::function<void()> notice;
  {
    std::lock_guard l(gHooksMutex);
    notice = gNoCameraNotice;
  }
  if (notice)
    callInMainThread(notice);
  else
    std::fprintf(stderr, "There are no cameras enabled.\n");
}

}  // namespace

void Imager::setExperimentRunningQuery(std::function<bool()> query) {
  std::lock_guard l(gHooksMutex);
  gExperimentRunning = std::move(query);
}

void Imager::setNoCameraNotice(std::function<void()> notice) {
  std::lock_guard l(gHooksMutex);
  gNoCameraNotice = std::move(notice);
}

// The last image time starts at construction, so even the first picture waits until readout and
// exposure have passed since then. The image handlers are collected here once, so the depot must
// already hold them.
Imager::Imager() : lastImageTime_(clock().wallTime()) {
  for (auto& h : depot().getHandlersOfType(IMAGER))
    if (auto i = std::dynamic_pointer_cast<ImagerHandler>(h)) imageHandlers_.push_back(i);
  // In this order, so that on one publication the sets change before the exposure update.
  auto sub = [this](const char* name, events::Subscriber fn) {
    // The id is kept beside the event name because unsubscribing needs both.
    subscriptions_.emplace_back(name, events::subscribe(name, std::move(fn)));
  };
  sub(events::CAMERA_ENABLE, [this](const events::Event& e) {
    // The arguments are the handler and whether it is on. A handler that is not a camera is
    // ignored.
    auto cam = std::dynamic_pointer_cast<CameraHandler>(handlerFromValue(e.args.at(0)));
    if (!cam) return;
    std::lock_guard l(mutex_);
    setMembership(activeCameras_, cam, e.args.at(1).truthy());
  });
  sub(events::LIGHT_SOURCE_ENABLE, [this](const events::Event& e) {
    auto light = std::dynamic_pointer_cast<LightHandler>(handlerFromValue(e.args.at(0)));
    if (!light) return;
    std::lock_guard l(mutex_);
    setMembership(activeLights_, light, e.args.at(1).truthy());
  });
  sub(events::USER_ABORT, [this](const events::Event&) { stopVideo(); });
  sub("light exposure update", [this](const events::Event&) { pauseVideo([this] { updateExposureTime(); }); });
  sub(events::LIGHT_SOURCE_ENABLE, [this](const events::Event&) { pauseVideo([this] { updateExposureTime(); }); });
  sub(events::CAMERA_ENABLE, [this](const events::Event&) { pauseVideo([this] { updateExposureTime(); }); });
}

Imager::~Imager() {
  // The callbacks hold a bare this pointer, so they must be gone before the object is.
  for (auto& [event, id] : subscriptions_) events::unsubscribe(event, id);
}

std::vector<std::shared_ptr<CameraHandler>> Imager::activeCameras() const {
  // The caller gets a copy and can talk to the devices without holding the lock.
  std::lock_guard l(mutex_);
  return activeCameras_;
}

std::vector<std::shared_ptr<LightHandler>> Imager::activeLights() const {
  std::lock_guard l(mutex_);
  return activeLights_;
}

void Imager::updateExposureTime() {
  auto lights = activeLights();
  // With no light enabled the cameras keep the exposure they had.
  if (lights.empty()) return;
  // Lights at 20 and 50 give each enabled camera an exposure of 50, long enough for the slowest
  // light.
  Decimal longest = lights[0]->getExposureTime();
  for (auto& l : lights) longest = std::max(longest, l->getExposureTime());
  for (auto& cam : activeCameras()) cam->setExposureTime(longest);
}

void Imager::takeImage(bool shouldBlock, bool shouldStopVideo) {
  std::function<bool()> running;
  {
    std::lock_guard l(gHooksMutex);
    running = gExperimentRunning;
  }
  if (running && running()) {
    std::printf("Skipping takeImage because an experiment is running.\n");
    std::fflush(stdout);
    return;
  }
  auto cameras = activeCameras();
  if (cameras.empty()) {
    tellNoCameras();
    return;
  }
  // This only asks the loop to end; it does not wait for it.
  if (shouldStopVideo) stopVideo();
  // Both are in milliseconds. With a readout of 30, an exposure of 100 and the last image 0.05 s
  // ago, the wait is 0.13 - 0.05 = 0.08 s.
  Decimal readout(0), exposure(0);
  for (auto& c : cameras) readout = std::max(readout, c->getTimeBetweenExposures());
  for (auto& l : activeLights()) exposure = std::max(exposure, l->getExposureTime());
  double wait;
  {
    std::lock_guard l(mutex_);
    wait = lastImageTime_ + (readout + exposure).toDouble() / 1000.0 - clock().wallTime();
  }
  if (wait > 0) {
    // A request that comes too early is dropped here, not queued.
    if (!shouldBlock) return;
    clock().sleepFor(Clock::seconds(wait));
  }
  for (auto& h : imageHandlers_) h->takeImage();
  std::lock_guard l(mutex_);
  lastImageTime_ = clock().wallTime();
}

void Imager::videoMode() {
  // The thread keeps the service alive until its loop ends.
  std::shared_ptr<Imager> self = gImager.get() == this ? gImager : nullptr;
  // Refuses an imager that is not the process-wide one, as there would be no shared owner to hand
  // to the thread.
  if (!self) throw std::logic_error("Video mode needs the process-wide imager");
  callInNewThread("video mode", [self] { self->runVideo(); });
}

void Imager::runVideo() {
  if (activeCameras().empty()) {
    tellNoCameras();
    events::publish(events::VIDEO_MODE_TOGGLE, {false});
    return;
  }
  // The exchange tests and sets in one step, so of two threads calling at once just one goes on to
  // run the loop.
  if (amInVideoMode_.exchange(true)) {  // a second call toggles video mode off
    events::publish(events::VIDEO_MODE_TOGGLE, {false});
    stopVideo();
    return;
  }
  events::publish(events::VIDEO_MODE_TOGGLE, {true});
  // The stop that ended the previous run left this set; without clearing it the loop would not
  // make a single pass.
  shouldStopVideoMode_ = false;
  while (!shouldStopVideoMode_) {
    // Both sets are read again on each pass, so disabling the last light or the last camera ends
    // video mode.
    if (activeLights().empty()) break;
    auto cameras = activeCameras();
    if (cameras.empty()) break;
    try {
      // The trigger runs inside the wait for the first camera's image, which paces the loop.
      // takeImage blocks until the devices are ready and is told not to stop video, since that
      // would end this loop after one picture.
      events::executeAndWaitFor(events::named(events::NEW_IMAGE, cameras[0]->name),
                                [this] { takeImage(true, false); });
    } catch (...) {
      std::printf("Video mode failed: %s\n", currentExceptionMessage().c_str());
      std::fflush(stdout);
      events::publish(events::VIDEO_MODE_TOGGLE, {false});
      std::fprintf(stderr, "%s", currentExceptionReport().c_str());
      break;
    }
  }
  // pauseVideo polls this flag, so it is cleared once no further picture will be triggered.
  amInVideoMode_ = false;
  events::publish(events::VIDEO_MODE_TOGGLE, {false});
  events::clearOneShotSubscribers("new image");
}

void Imager::stopVideo() { shouldStopVideoMode_ = true; }

// Asks the loop to end, polls until it has, runs the operation on the calling thread and starts
// video again if it was running. Without video the operation simply runs.
void Imager::pauseVideo(const std::function<void()>& operation) {
  bool wasRunning = amInVideoMode_;
  if (wasRunning) {
    stopVideo();
    Clock& c = clock();
    auto deadline = c.now() + Clock::seconds(PAUSE_LIMIT_SECONDS);
    while (amInVideoMode_) {
      // After one second the wait is given up: the abort event is published and the operation runs
      // all the same.
      if (c.now() > deadline) {
        std::printf("Timeout pausing video mode - abort and restart.\n");
        std::fflush(stdout);
        events::publish(events::USER_ABORT);
        break;
      }
      c.sleepFor(Clock::seconds(PAUSE_POLL_SECONDS));
    }
  }
  operation();
  if (wasRunning) videoMode();
}

namespace imager {
void initialize() {
  gImager = std::make_shared<Imager>();
  // The pauser holds a weak pointer so that it does not keep the imager alive. Once the imager is
  // gone, operations still run, just without a pause.
  std::weak_ptr<Imager> weak = gImager;
  setVideoPauser([weak](const std::function<void()>& op) {
    if (auto i = weak.lock())
      i->pauseVideo(op);
    else
      op();
  });
}
Imager& get() {
  if (!gImager) throw std::logic_error("The imager is not initialised");
  return *gImager;
}
bool exists() { return gImager != nullptr; }
void reset() {
  // The pauser is removed before the instance it refers to. A running video thread holds its own
  // reference, so the object then lives until that loop ends.
  setVideoPauser(nullptr);
  gImager.reset();
}
}  // namespace imager

}  // namespace vantrel
