// The simulated instrument built by the real depot from an empty device configuration.
#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "vantrel/config.h"
#include "vantrel/depot.h"
#include "vantrel/deviceClasses.h"
#include "vantrel/devices/dummyCamera.h"
#include "vantrel/devices/imager.h"
#include "vantrel/events.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/imager.h"
#include "vantrel/handlers/stagePositioner.h"
#include "testSupport.h"

using namespace vantrel;

namespace {

// Each test gets a freshly built depot and an empty bus. Both are reached through free functions
// and so are shared by the whole process, which is why they are reset before as well as after a
// test: subscriptions or devices left over would otherwise leak into the next one.
class SimulatedInstrument : public ::testing::Test {
 protected:
  void SetUp() override {
    events::resetBus();
    resetDepot();
    vantrel::testsupport::buildDepot("");
    cameraDevice = std::dynamic_pointer_cast<DummyCamera>(depot().getDeviceWithName("dummy camera manager"));
    // A fatal failure in SetUp keeps the test body from running, so the bodies may use the device
    // without checking it again.
    ASSERT_NE(cameraDevice, nullptr);
    cameraDevice->enableDelaySeconds = 0;
  }
  void TearDown() override {
    resetDepot();
    events::resetBus();
  }
  // The number is part of the handler's name and counts from 1. The cast gives null for a handler
  // of another kind.
  std::shared_ptr<CameraHandler> camera(int n) {
    return std::dynamic_pointer_cast<CameraHandler>(depot().getHandlerWithName(fmt::format("Dummy camera {}", n)));
  }
  // Collects "new image" publications of every camera.
  std::vector<std::pair<std::string, std::shared_ptr<const NdArray>>> collectImages(const std::function<void()>& act) {
    // All four cameras are subscribed before the action runs and unsubscribed straight after it,
    // so only images published before act() returns are collected, in order of publication.
    std::vector<std::pair<std::string, std::shared_ptr<const NdArray>>> out;
    std::vector<std::pair<std::string, events::SubscriptionId>> subs;
    for (int i = 1; i <= 4; ++i) {
      std::string name = events::named(events::NEW_IMAGE, fmt::format("Dummy camera {}", i));
      // The index is captured by value because the loop variable has moved on when the event
      // arrives; the list is captured by reference and must outlive the subscription.
      subs.emplace_back(name, events::subscribe(name, [&out, i](const events::Event& e) {
                          out.emplace_back(fmt::format("Dummy camera {}", i), e.args[0].asArray());
                        }));
    }
    act();
    for (auto& [name, id] : subs) events::unsubscribe(name, id);
    return out;
  }
  std::shared_ptr<DummyCamera> cameraDevice;
};

TEST_F(SimulatedInstrument, EachEnabledCameraAnswersTheImagerWithAFullRangeImage) {
  camera(1)->setEnabled(true);
  camera(3)->setEnabled(true);
  auto imager = std::dynamic_pointer_cast<ImagerHandler>(depot().getHandlersOfType(IMAGER).at(0));
  auto images = collectImages([&] { imager->takeImage(); });
  // Fatal, because both elements are read below.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].first, "Dummy camera 1");
  EXPECT_EQ(images[1].first, "Dummy camera 3");
  for (auto& [name, image] : images) {
    EXPECT_EQ(image->dtype, DType::UInt16);
    EXPECT_EQ(image->shape, (std::vector<int64_t>{512, 512}));
    auto [lo, hi] = std::minmax_element(image->as<uint16_t>(), image->as<uint16_t>() + image->count());
    EXPECT_EQ(*lo, 0);
    EXPECT_EQ(*hi, 65535);
  }
  // Successive images differ: the pattern turns.
  EXPECT_FALSE(std::equal(images[0].second->as<uint16_t>(), images[0].second->as<uint16_t>() + 512 * 512,
                          images[1].second->as<uint16_t>()));
}

TEST_F(SimulatedInstrument, ImageSizeNamedCameraAndSharedExposure) {
  camera(2)->setEnabled(true);
  camera(4)->setEnabled(true);
  camera(2)->setImageSize("256x512");
  // Camera 4 is enabled too, so a single image shows that naming a camera leaves the others out.
  auto images = collectImages([&] { events::publish(DUMMY_TAKE_IMAGE, {camera(2)->asValue()}); });
  ASSERT_EQ(images.size(), 1u);
  // The size text gives the width first: "256x512" is 256 columns by 512 rows.
  EXPECT_EQ(images[0].second->shape, (std::vector<int64_t>{512, 256}));  // rows, columns
  // A named camera that is not enabled gives nothing.
  EXPECT_TRUE(collectImages([&] { events::publish(DUMMY_TAKE_IMAGE, {camera(1)->asValue()}); }).empty());
  // Set through camera 1 and read through camera 4: the exposure time belongs to all of them.
  camera(1)->setExposureTime(Decimal(25));
  EXPECT_EQ(camera(4)->getExposureTime(), Decimal(25));
}

TEST_F(SimulatedInstrument, StageMovesReportBeforeReturning) {
  auto y = std::dynamic_pointer_cast<PositionerHandler>(depot().getHandlerWithName("1 dummy mover"));
  ASSERT_NE(y, nullptr);
  // Both subscriptions write to this one list, so it also records the order of the two kinds of
  // event.
  std::vector<std::string> seen;
  auto a = events::subscribe(events::STAGE_MOVER, [&](const events::Event& e) {
    seen.push_back(fmt::format("{} {} {}", e.args[0].str(), e.args[1].str(), e.args[2].str()));
  });
  auto b = events::subscribe(events::STAGE_STOPPED, [&](const events::Event& e) { seen.push_back("stopped " + e.args[0].str()); });
  y->moveRelative(100);
  events::unsubscribe(events::STAGE_MOVER, a);
  events::unsubscribe(events::STAGE_STOPPED, b);
  EXPECT_THAT(seen, ::testing::ElementsAre("1 dummy mover 1 1100.0", "stopped 1 dummy mover"));
  // The mover started at 1000, and the relative move added 100.
  EXPECT_EQ(y->getPosition(), 1100);
  EXPECT_THAT([&] { y->moveAbsolute(12001); }, ::testing::Throws<std::out_of_range>());
}

TEST(TestPattern, IsTheBarProfileWhenNotTurned) {
  auto image = makeTestPattern(64, 8, 0);
  // Row 4 of 8 starts 4 * 64 = 256 elements into the image.
  const uint16_t* row = image->as<uint16_t>() + 4 * 64;
  // sin(i*pi/16): zero at column 0 maps to the middle of the range, the peak at column 8 to the top.
  EXPECT_EQ(row[8], 65535);
  // Column 24 is three quarters of the 32-column period: sin(24*pi/16) = -1, the bottom of the
  // range.
  EXPECT_EQ(row[24], 0);
  // The exact middle is 32767.5, so the tolerance admits rounding either way.
  EXPECT_NEAR(row[0], 32767, 1);
}

}  // namespace
