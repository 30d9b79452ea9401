/*
 * Checks the imager against a simulated camera: the exposure a camera takes from the lights, the
 * wait between images, and the start and end of video mode. The fixture sets up the event bus, the
 * depot and the imager in that order and takes them down in reverse. Results are seen through the
 * bus: video on/off events collect in videoStates under a mutex, and countImages counts the image
 * events of one call. A test that starts video has to call waitForToggles before it reads
 * videoStates.
 */
#include "vantrel/interfaces/imager.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/devices/dummyCamera.h"
#include "vantrel/events.h"
#include "vantrel/util/clock.h"

using namespace vantrel;
using ::testing::ElementsAre;

namespace {

class ImagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events::resetBus();
    resetDepot();
    testsupport::buildDepot("");
    std::dynamic_pointer_cast<DummyCamera>(depot().getDeviceWithName("dummy camera manager"))->enableDelaySeconds = 0;
    imager::initialize();
    toggles = events::subscribe(events::VIDEO_MODE_TOGGLE, [this](const events::Event& e) {
      std::lock_guard l(mutex);
      videoStates.push_back(e.args[0].truthy());
      cv.notify_all();
    });
  }
  void TearDown() override {
    imager::get().stopVideo();
    events::publish(events::USER_ABORT);
    waitForToggles(lastToggleCount());  // let a running loop finish before the depot goes
    imager::reset();
    resetDepot();
    events::resetBus();
    // Drops the ManualClock that the readout test installs, so that it does not carry over into
    // the next test.
    setClock(nullptr);
  }
  std::shared_ptr<CameraHandler> camera(int n) {
    return std::dynamic_pointer_cast<CameraHandler>(depot().getHandlerWithName(fmt::format("Dummy camera {}", n)));
  }
  size_t lastToggleCount() {
    std::lock_guard l(mutex);
    return videoStates.size();
  }
  // Blocks until n toggles have arrived since SetUp, not since the call, so a second video run
  // waits for 4 rather than 2. After 10 s it returns without reporting anything; the caller's
  // check of videoStates is what fails then.
  void waitForToggles(size_t n) {
    std::unique_lock l(mutex);
    cv.wait_for(l, std::chrono::seconds(10), [&] { return videoStates.size() >= n; });
  }
  // Counts just the images published while act runs, because the subscription is gone before the
  // count is returned. The callback holds a reference to the local n, so it must not outlive this
  // call.
  int countImages(const std::function<void()>& act) {
    int n = 0;
    auto id = events::subscribe(events::named(events::NEW_IMAGE, "Dummy camera 1"), [&](const events::Event&) { ++n; });
    act();
    events::unsubscribe(events::named(events::NEW_IMAGE, "Dummy camera 1"), id);
    return n;
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<bool> videoStates;
  events::SubscriptionId toggles = 0;
};

TEST_F(ImagerTest, EnabledCamerasTakeTheLongestExposureOfTheEnabledLights) {
  auto ambient = std::dynamic_pointer_cast<LightHandler>(depot().getHandlerWithName("ambient"));
  ambient->setExposureTime(Decimal(50));
  ambient->setEnabled(STATES::enabled);
  // A laser without hardware: its callbacks accept the requested on/off state and keep the
  // exposure time in the local t.
  LightHandler::Callbacks cb;
  Decimal t(100);
  cb.setEnabled = [](const std::string&, bool on) { return on; };
  cb.setExposureTime = [&](const std::string&, const Decimal& v) { t = v; };
  cb.getExposureTime = [&](const std::string&) { return t; };
  auto laser = LightHandler::create("laser", "laser", cb, 488, Decimal(100));
  laser->setEnabled(STATES::enabled);
  // With ambient at 50 and the laser at 100, the camera must end up at 100, neither the first
  // light's 50 nor the sum of 150.
  camera(1)->setEnabled(true);
  EXPECT_EQ(camera(1)->getExposureTime(), Decimal(100));
}

TEST_F(ImagerTest, ImagesWaitForReadoutAndExposure) {
  auto manual = std::make_shared<ManualClock>();
  setClock(manual);
  imager::reset();
  imager::initialize();  // its last image time is now the manual clock's
  camera(1)->setEnabled(true);
  manual->advanceSeconds(1);
  EXPECT_EQ(countImages([] { imager::get().takeImage(); }), 1);
  // 33 ms readout plus no light: too soon without blocking.
  EXPECT_EQ(countImages([] { imager::get().takeImage(); }), 0);
  // The manual clock stands still unless someone moves it, so the blocking takeImage needs a
  // second thread to pass the time. In steps of 10 ms, four are enough for the 33 ms readout.
  std::atomic<bool> done{false};
  std::thread advance([&] {
    while (!done) {
      manual->advanceSeconds(0.01);
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(countImages([] { imager::get().takeImage(true); }), 1);
  done = true;
  advance.join();
}

TEST_F(ImagerTest, VideoWithoutLightEndsAtOnceAndAbortStopsIt) {
  camera(1)->setEnabled(true);
  imager::get().videoMode();
  waitForToggles(2);
  EXPECT_THAT(videoStates, ElementsAre(true, false));

  auto ambient = std::dynamic_pointer_cast<LightHandler>(depot().getHandlerWithName("ambient"));
  ambient->setExposureTime(Decimal(1));
  ambient->setEnabled(STATES::enabled);
  std::promise<void> twoImages;
  int images = 0;
  auto id = events::subscribe(events::named(events::NEW_IMAGE, "Dummy camera 1"), [&](const events::Event&) {
    // Video goes on after the second image, and a promise can be set once only: a test for >= 2
    // would throw on the third image.
    if (++images == 2) twoImages.set_value();
  });
  imager::get().videoMode();
  twoImages.get_future().wait();
  EXPECT_TRUE(imager::get().isVideoRunning());
  events::publish(events::USER_ABORT);
  waitForToggles(4);
  events::unsubscribe(events::named(events::NEW_IMAGE, "Dummy camera 1"), id);
  EXPECT_THAT(videoStates, ElementsAre(true, false, true, false));
  // The loop has ended (the "false" comes after it clears its flag).
  EXPECT_FALSE(imager::get().isVideoRunning());
}

TEST_F(ImagerTest, VideoAndSnapWithoutCameraTellTheUser) {
  std::atomic<int> notices{0};
  // The notice is held by the class, not by this test's imager, and it refers to a local counter;
  // hence the nullptr at the end.
  Imager::setNoCameraNotice([&] { ++notices; });
  imager::get().takeImage();
  EXPECT_EQ(notices, 1);
  imager::get().videoMode();
  // Without a camera there is a single "false" and no "true" before it, so one toggle is all there
  // is to wait for.
  waitForToggles(1);
  EXPECT_THAT(videoStates, ElementsAre(false));
  EXPECT_EQ(notices, 2) << "video mode without a camera must say so, as a snap does";
  Imager::setNoCameraNotice(nullptr);
}

}  // namespace
