// Devices driven through an executor's lines: the simple piezo, the simple light, and cameras
// with a trigger line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handlers/virtualClock.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/devices/playbackExecutor.h"
#include "vantrel/devices/simplePiezo.h"
#include "vantrel/devices/stageDevice.h"
#include "vantrel/handlers/analogLine.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/stagePositioner.h"

using namespace vantrel;
using vantrel::testsupport::failure;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Goes in front of the other sections, whose analogsource and triggersource keys refer to this
// executor by its name, board.
const char* BOARD = "[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\n";

class LineDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { resetDepot(); }
  void TearDown() override { resetDepot(); }
  // The cast is not checked, so a test must have built a depot that includes BOARD before it calls
  // this.
  std::shared_ptr<PlaybackExecutor> board() {
    return std::static_pointer_cast<PlaybackExecutor>(depot().getDeviceWithName("board"));
  }
  testsupport::VirtualClockScope clock_;
};

TEST_F(LineDevicesTest, PiezoStepsLimitsAndMovesThroughTheLine) {
  testsupport::buildDepot(std::string(BOARD) +
                          "[piezo]\ntype = vantrel.devices.stage.SimplePiezo\nanalogsource = board\n"
                          "analogline = 1\nmin = 0\nrange = 250\noffset = 5\ngain = 0.04\n");
  // The handler's name is the axis followed by the section's name; with no axis key the axis is 2.
  auto z = std::dynamic_pointer_cast<PositionerHandler>(depot().getHandlerWithName("2 piezo"));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->groupName, "2 stage motion");
  EXPECT_EQ(z->getHardLimits(), (PositionerHandler::Limits{0, 250}));
  // The steps grow by factors of 5 and 2 in turn, from 0.0025 up to 25, a tenth of the range of
  // 250. The step selected at the start, 0.25, is a thousandth of the range.
  const std::vector<double> expected{0.0025, 0.0125, 0.025, 0.125, 0.25, 1.25, 2.5, 12.5, 25};
  ASSERT_EQ(z->getStepSizes().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(z->getStepSizes()[i], expected[i]);
  EXPECT_DOUBLE_EQ(z->getStepSize(), 0.25);

  // One list for both kinds of event records their order as well: every move must be announced
  // before its stop.
  std::vector<std::string> seen;
  auto mover = events::subscribe(events::STAGE_MOVER, [&](const events::Event& e) {
    seen.push_back("mover " + e.args[0].str() + " " + e.args[2].str());
  });
  auto stopped = events::subscribe(events::STAGE_STOPPED, [&](const events::Event& e) {
    seen.push_back("stopped " + e.args[0].str());
  });
  // Time comes from the virtual clock, so the wait can be compared to within a millionth of a
  // millisecond.
  double before = clock_.clock->elapsedMs();
  z->moveAbsolute(100);
  // The line's level is gain * (offset + position): 0.04 * (5 + 100) = 4.2 for position 100.
  EXPECT_DOUBLE_EQ(board()->analogLevels()[1], 0.04 * (5 + 100));
  EXPECT_DOUBLE_EQ(z->getPosition(), 100);
  // The movement time, 0.05 + 0.05, is waited out before the stop is announced.
  EXPECT_NEAR(clock_.clock->elapsedMs() - before, 100, 1e-6);
  z->moveRelative(-20);
  EXPECT_DOUBLE_EQ(z->getPosition(), 80);
  EXPECT_THAT(seen, ElementsAre("mover 2 piezo 100.0", "stopped 2 piezo", "mover 2 piezo 80.0", "stopped 2 piezo"));
  // The section sets no soft limits of its own, yet 251 is refused by them, so they start out no
  // wider than the hard range of 0 to 250.
  EXPECT_THAT(failure([&] { z->moveAbsolute(251); }), HasSubstr("outside soft motion limits"));
  events::unsubscribe(events::STAGE_MOVER, mover);
  events::unsubscribe(events::STAGE_STOPPED, stopped);
}

TEST_F(LineDevicesTest, PiezoHandsItsConfiguredOutlinesToItsPositioner) {
  // The indented line continues the value of primitives. Each line is one outline: its indentation
  // is dropped, while commas inside it stay as written and do not split it.
  testsupport::buildDepot(std::string(BOARD) +
                          "[piezo]\ntype = vantrel.devices.stage.SimplePiezo\nanalogsource = board\n"
                          "analogline = 1\nrange = 250\nprimitives = c 20000, 6000, 3000\n"
                          "  r 12500 6000 3000 3000\n"
                          "[bare]\ntype = vantrel.devices.stage.SimplePiezo\nanalogsource = board\n"
                          "analogline = 2\nrange = 100\n");
  auto z = std::dynamic_pointer_cast<PositionerHandler>(depot().getHandlerWithName("2 piezo"));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->getPrimitives(), (std::vector<std::string>{"c 20000, 6000, 3000", "r 12500 6000 3000 3000"}));
  auto bare = std::dynamic_pointer_cast<PositionerHandler>(depot().getHandlerWithName("2 bare"));
  ASSERT_TRUE(bare);
  // Without the key the positioner has no value at all, unlike the stage device itself, which
  // returns an empty list.
  EXPECT_FALSE(bare->getPrimitives());
}

TEST_F(LineDevicesTest, PiezoConfigurationErrors) {
  // Giving max without min or range does not define the travel, so the section is refused.
  EXPECT_THAT(failure([&] {
                testsupport::buildDepot(std::string(BOARD) +
                                        "[piezo]\ntype = vantrel.devices.stage.SimplePiezo\nanalogsource = board\n"
                                        "analogline = 0\nmax = 100\n");
              }),
              HasSubstr("No min, max or range specified for stage piezo."));
  resetDepot();
  // The range is valid here, but no analogsource is named, so the error is about the line's
  // source.
  EXPECT_THAT(failure([&] {
                testsupport::buildDepot("[piezo]\ntype = vantrel.devices.stage.SimplePiezo\nanalogline = 0\n"
                                        "range = 100\naxis = y\n");
              }),
              HasSubstr("No control source."));
}

// Climbs by 5 and 2 in turn from the second argument and stops well short of the first: after 1,
// 5, 10 the next step, 50, would be half of 100. From 2 the next would be 10, the whole range, so
// 2 stands alone.
TEST(PiezoSteps, LadderFromFirstStep) {
  EXPECT_THAT(SimplePiezo::stepSizes(100, 1), ElementsAre(1, 5, 10));
  EXPECT_THAT(SimplePiezo::stepSizes(10, 2), ElementsAre(2));
}

TEST_F(LineDevicesTest, TriggeredLightAndCamera) {
  testsupport::buildDepot(std::string(BOARD) +
                          "[488]\ntype = vantrel.devices.light.SimpleLight\ntriggersource = board\n"
                          "triggerline = 3\nwavelength = 488\n");
  auto light = std::dynamic_pointer_cast<LightHandler>(depot().getHandlerWithName("488"));
  ASSERT_TRUE(light);
  EXPECT_EQ(light->groupName, "488 light source");
  EXPECT_EQ(light->wavelength, 488);
  light->setExposureTime(Decimal(25));
  EXPECT_EQ(light->getExposureTime(), Decimal(25));

  // Continuous exposure drives the line; a second request or an abort drops it.
  light->setEnabled(STATES::constant);
  EXPECT_EQ(board()->digitalWord(), 1u << 3);
  light->setEnabled(STATES::constant);
  EXPECT_EQ(board()->digitalWord(), 0u);
  // Switched on once more because the second request has just dropped the line; otherwise the
  // abort below would have nothing to show.
  light->setEnabled(STATES::constant);
  EXPECT_EQ(board()->digitalWord(), 1u << 3);
  events::publish(events::USER_ABORT);
  EXPECT_EQ(board()->digitalWord(), 0u);

  auto executor = board()->executor();
  CameraHandler::Callbacks cb;
  cb.setEnabled = [](const std::string&, bool on) { return on; };
  auto camera = CameraHandler::create("cam", "cams", cb, TRIGGER_BEFORE, executor, Value(5));
  std::vector<std::string> edges;
  auto sub = events::subscribe(events::named(EXECUTOR_OUTPUT, "board"), [&](const events::Event& e) {
    edges.push_back(e.args[2].str() + "=" + e.args[3].str());
  });
  camera->triggerNow();
  light->triggerNow();
  // One trigger is a full pulse, up and down again, and the camera's pulse ends before the light's
  // begins.
  EXPECT_THAT(edges, ElementsAre("5=True", "5=False", "3=True", "3=False"));
  events::unsubscribe(events::named(EXECUTOR_OUTPUT, "board"), sub);
  // Creating the handler with a line is enough to register it with the executor's digital side.
  EXPECT_EQ(executor->digital()->lineOf(camera.get()), 5);
}

// The blank line in the middle is dropped and blanks at both ends of a line are trimmed, so two
// outlines remain.
TEST(StageDevicePrimitives, OnePerNonEmptyLine) {
  StageDevice stage("stage", DeviceConfigMap{{"primitives", Value("c 5000 6000 3000\n\n  r 12500 6000 3000 3000 \n")}});
  EXPECT_THAT(stage.getPrimitives(), ElementsAre("c 5000 6000 3000", "r 12500 6000 3000 3000"));
  EXPECT_TRUE(StageDevice("bare").getPrimitives().empty());
}

}  // namespace
