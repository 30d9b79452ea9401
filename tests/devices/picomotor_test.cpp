// The Picomotor device against a fake pair of controllers on loopback: the start-up sequence,
// counts and signs, the exact move commands, position updates until the stage settles, and a
// controller that does not answer.
#include "vantrel/devices/picomotor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>

#include "devices/fakes/piM687Fake.h"
#include "devices/fakes/stageControllerFakes.h"
#include "vantrel/depot.h"
#include "vantrel/devices/physikInstrumenteM687.h"
#include "testSupport.h"
#include "vantrel/events.h"
#include "vantrel/util/threads.h"

using namespace vantrel;
using testsupport::FakeTextController;
using testsupport::PicomotorFake;

namespace {

// A count is taken from behind the ">" and the line ending is ignored. A reply with no arrow is
// refused even when it is a plain number such as "-2000", so zero or a negative count stays
// distinct from "no answer".
TEST(PicomotorReplies, CountsAfterTheArrow) {
  EXPECT_EQ(picomotor::parseCounts("1>-2000\r\n"), -2000);
  EXPECT_EQ(picomotor::parseCounts("2>15"), 15);
  EXPECT_FALSE(picomotor::parseCounts(""));
  EXPECT_FALSE(picomotor::parseCounts("1>?"));
  EXPECT_FALSE(picomotor::parseCounts("-2000"));
}

// Each test gets its own fake, an initialized device connected to it and two event lists. The
// lists are guarded by eventsMutex because position updates may publish from a thread other than
// the test's.
struct PicomotorTest : ::testing::Test {
  PicomotorFake fake;
  std::shared_ptr<PicoMotorDevice> device;
  std::mutex eventsMutex;
  std::vector<std::string> stopped;
  std::vector<std::pair<int, double>> moved;
  uint64_t stoppedId = 0, moverId = 0;

  // The bus is reset before the subscriptions, which would otherwise be lost, and the device comes
  // last so that its first events are already recorded.
  void SetUp() override {
    events::resetBus();
    stoppedId = events::subscribe(events::STAGE_STOPPED, [this](const events::Event& e) {
      std::lock_guard l(eventsMutex);
      stopped.push_back(e.args.at(0).asString());
    });
    // Argument 1 is the axis and argument 2 the new position.
    moverId = events::subscribe(events::STAGE_MOVER, [this](const events::Event& e) {
      std::lock_guard l(eventsMutex);
      moved.emplace_back(int(e.args.at(1).asInt()), e.args.at(2).asDouble());
    });
    // With cal at 2, one micrometre is two counts. The zero waits let start-up and position
    // updates run without pauses, and the short timeout bounds what a silent controller costs.
    DeviceConfigMap config{{"ipaddress", Value(std::string("127.0.0.1"))},
                           {"port", Value(std::string(std::to_string(fake.controller.port())))},
                           {"cal", Value(std::string("2"))},
                           {"timeout", Value(std::string("0.3"))},
                           {"resetwait", Value(std::string("0"))},
                           {"pause", Value(std::string("0"))},
                           {"updateinterval", Value(std::string("0"))}};
    device = std::make_shared<PicoMotorDevice>("picomotors", config);
    device->initialize();
  }
  // The event handlers capture this, so they go first. The device is released once its updates
  // have ended, or after 4000 rounds at the latest. The predicate is never true, which makes
  // waitFor a plain short sleep.
  void TearDown() override {
    events::unsubscribe(events::STAGE_STOPPED, stoppedId);
    events::unsubscribe(events::STAGE_MOVER, moverId);
    for (int i = 0; i < 4000 && device->isUpdating(); ++i) fake.controller.waitFor([](auto&) { return false; }, 0.005);
    device.reset();
  }
  size_t stopsOf(const std::string& name) {
    std::lock_guard l(eventsMutex);
    return size_t(std::count(stopped.begin(), stopped.end(), name));
  }
  // Waits for both the stop event and the end of updating, since either may be seen first. The
  // stops argument is a running total since SetUp: a test passes 1 after its first move and 2
  // after its second.
  bool settled(size_t stops) {
    for (int i = 0; i < 4000; ++i) {
      if (stopsOf("2 PI mover") >= stops && !device->isUpdating()) return true;
      fake.controller.waitFor([](auto&) { return false; }, 0.005);
    }
    return false;
  }
};

// RS goes out on the first connection and the rest on the second. Axes 0, 1 and 2 are addressed as
// 1>1, 1>2 and 2>1, so the third axis sits on the second controller.
TEST_F(PicomotorTest, StartsWithResetGreetingVersionAndPositions) {
  EXPECT_EQ(fake.controller.received(), (std::vector<std::string>{"RS", "VE?", "1>1 TP?", "1>2 TP?", "2>1 TP?"}));
  EXPECT_EQ(fake.controller.connections(), 2);  // reset, then a fresh connection
  EXPECT_EQ(device->version(), "New_Focus 8742 v2.2\r\n");
  // -2000 counts at 2 counts per micrometre, X counting the other way: 1000 um.
  EXPECT_DOUBLE_EQ(device->cachedPosition(0), 1000);
  // Y is inverted like X, so -300 um stands for 600 counts; Z is not, so 50 um stands for 100.
  EXPECT_DOUBLE_EQ(device->cachedPosition(1), -300);
  EXPECT_DOUBLE_EQ(device->cachedPosition(2), 50);
  auto handlers = device->getHandlers();
  ASSERT_EQ(handlers.size(), 3u);
  // The cast is unchecked and relies on the handlers coming in axis order, Z being the third.
  auto z = std::static_pointer_cast<PositionerHandler>(handlers[2]);
  EXPECT_EQ(z->name, "2 PI mover");
  EXPECT_EQ(z->getHardLimits(), (PositionerHandler::Limits{-1000, 1000}));
  EXPECT_EQ(z->getStepSize(), 5);
}

TEST_F(PicomotorTest, MovesSendCountsWithXAndYInvertedAndFollowTheStageUntilItSettles) {
  // Drops the start-up commands so that front() below is the move itself; position queries follow
  // it.
  fake.controller.clearReceived();
  device->moveAbsolute(0, 1500);
  ASSERT_TRUE(settled(1));
  auto received = fake.controller.received();
  ASSERT_FALSE(received.empty());
  // 1500 um times 2 counts is 3000, sent as -3000 because X is inverted.
  EXPECT_EQ(received.front(), "1>1 PA -3000");
  EXPECT_DOUBLE_EQ(device->cachedPosition(0), 1500);
  {
    std::lock_guard l(eventsMutex);
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(moved.front().first, 0);
    // The stage began at 1000 um, so a first reported position above that shows an update made
    // during the move.
    EXPECT_GT(moved.front().second, 1000);  // on its way
  }
  // One settled move publishes a stop for the axes that did not move as well.
  EXPECT_EQ(stopsOf("0 PI mover"), 1u);
  EXPECT_EQ(stopsOf("1 PI mover"), 1u);

  fake.controller.clearReceived();
  // 20.7 um times 2 is 41.4, sent as 41 whole counts and without a sign change on Z.
  device->moveRelative(2, 20.7);
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(fake.controller.received().front(), "2>1 PR 41");
  fake.controller.clearReceived();
  // A relative move of zero sends no command, not even a position query.
  device->moveRelative(1, 0);
  EXPECT_TRUE(fake.controller.received().empty());
}

// The cached position must survive a failed read: axis 1 keeps -300 after a silent controller, and
// a later good read returns the same value.
TEST_F(PicomotorTest, AControllerThatDoesNotAnswerFailsThePositionReadNamingTheDevice) {
  fake.controller.setFault(FakeTextController::Fault::SILENT, 1);
  std::string why = testsupport::failure([&] { device->readPosition(1); });
  EXPECT_NE(why.find("picomotors: no position for axis 1"), std::string::npos) << why;
  EXPECT_DOUBLE_EQ(device->cachedPosition(1), -300);
  // Answers garbage: the same, and the next read works on a fresh connection.
  fake.controller.setFault(FakeTextController::Fault::GARBAGE, 1);
  EXPECT_FALSE(testsupport::failure([&] { device->readPosition(1); }).empty());
  EXPECT_DOUBLE_EQ(device->readPosition(1), -300);

  // Position updates that cannot read end with the stage counted as stopped.
  fake.controller.setFault(FakeTextController::Fault::SILENT, -1);
  std::vector<std::string> failures;
  // The sink writes to a local vector, so it is removed before the test can return. That is why
  // the result of settled is kept in ended and checked after the sink and the fault are cleared: a
  // failing ASSERT would leave at once.
  setFailureSink([&](const std::string& text) { failures.push_back(text); });
  device->moveAbsolute(1, 100);
  bool ended = settled(1);
  setFailureSink({});
  fake.controller.setFault(FakeTextController::Fault::NONE, 0);
  EXPECT_TRUE(ended);
  ASSERT_FALSE(failures.empty());
  EXPECT_NE(failures[0].find("picomotors: no position"), std::string::npos) << failures[0];
}

// The abort reaches the device over the event bus, and the test waits for AB to arrive at the
// fake. A cal of 0 would leave no way to turn counts into micrometres, so the constructor itself
// throws, before any initialize call.
TEST_F(PicomotorTest, AbortIsSentAndACalibrationOfZeroIsRefused) {
  fake.controller.clearReceived();
  events::publish(events::USER_ABORT);
  EXPECT_TRUE(fake.controller.waitFor([](auto& r) { return !r.empty() && r.back() == "AB"; }));
  DeviceConfigMap config{{"ipaddress", Value(std::string("127.0.0.1"))}, {"cal", Value(std::string("0"))}};
  EXPECT_NE(testsupport::failure([&] { PicoMotorDevice("bad", config); }).find("cal"), std::string::npos);
}

// Both devices offer a handler called "0 PI mover", and the depot refuses duplicate names while it
// is being built. The depot is shared by the whole process, so it is reset before the build and
// again at the end, while the two fakes still exist.
TEST(PicomotorDepot, CannotStartBesideThePIStageWhoseMoverNamesItShares) {
  events::resetBus();
  PicomotorFake pico;
  testsupport::PiM687Fake pi;
  resetDepot();
  std::string why = testsupport::failure([&] {
    testsupport::buildDepot("[pi]\ntype = " + std::string(PHYSIK_INSTRUMENTE_M687_CLASS) + "\nport = " + pi.port() +
                            "\ntimeout = 0.3\n[pico]\ntype = " + PICOMOTOR_CLASS +
                            "\nipaddress = 127.0.0.1\nport = " + std::to_string(pico.controller.port()) +
                            "\ncal = 2\nresetwait = 0\npause = 0\ntimeout = 0.3\n");
  });
  EXPECT_NE(why.find("Multiple handlers with the same name [0 PI mover]"), std::string::npos) << why;
  resetDepot();
}

}  // namespace
