// The Aerotech axis against a fake controller on loopback: reply characters, the start-up
// queries, a move's exact commands and its wait, controller errors, a controller that falls
// silent, and abort.
#include "vantrel/devices/aerotechAxis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "devices/fakes/stageControllerFakes.h"
#include "testSupport.h"
#include "vantrel/events.h"
#include "vantrel/util/threads.h"

using namespace vantrel;
using testsupport::AerotechFake;
using testsupport::FakeTextController;

namespace {

// A reply may start with a 0xff byte, which is skipped. The next character gives the outcome:
// after % the rest is data, possibly empty, and anything else throws. The explicit lengths count
// that byte, so "\xff%1.5" is 5 long.
TEST(AerotechReplies, CharactersAndData) {
  EXPECT_EQ(aerotech::replyData(std::string("\xff%1.5", 5)), "1.5");
  EXPECT_EQ(aerotech::replyData("%20"), "20");
  EXPECT_EQ(aerotech::replyData("%"), "");
  struct Case {
    std::string reply;
    const char* says;
  } failures[] = {{"!", "Aerotech controller error - command invalid."},
                  {std::string("\xff#", 2), "Aerotech controller error - command caused fault."},
                  {"$", "Aerotech controller error - command timeout."},
                  {"?x", "Aerotech controller error - unknown response ?x"},
                  {"", "Aerotech controller error - unknown response"}};
  for (const Case& c : failures)
    EXPECT_NE(testsupport::failure([&] { aerotech::replyData(c.reply); }).find(c.says), std::string::npos) << c.says;
}

// The brackets and the space after the comma are optional. Limits must be whole numbers; other
// text gives an empty result instead of an exception.
TEST(AerotechReplies, SoftLimitTexts) {
  EXPECT_EQ(aerotech::parseSoftLimits("(-30000, 7000)"), (PositionerHandler::Limits{-30000, 7000}));
  EXPECT_EQ(aerotech::parseSoftLimits("-5,5"), (PositionerHandler::Limits{-5, 5}));
  EXPECT_FALSE(aerotech::parseSoftLimits("(1.5, 2)"));
  EXPECT_FALSE(aerotech::parseSoftLimits("one, two"));
}

struct AerotechTest : ::testing::Test {
  // Declared before the stage, so it is destroyed after it and the controller outlives its client.
  AerotechFake fake;
  std::shared_ptr<AerotechZStage> stage;
  std::shared_ptr<PositionerHandler> handler;
  // Guards stopped and moved, because a move is waited for in the background and its events can
  // arrive while the test thread reads the lists.
  std::mutex eventsMutex;
  std::vector<std::string> stopped;
  std::vector<double> moved;
  uint64_t stoppedId = 0, moverId = 0;

  void SetUp() override {
    // The bus is reset before the stage is created, so that subscriptions the stage makes are not
    // swept away with old ones.
    events::resetBus();
    // The short time-out keeps the silent controller test quick, and the zero poll interval lets
    // status queries follow each other without a pause. The port is whichever one the fake is
    // listening on.
    DeviceConfigMap config{{"ipaddress", Value(std::string("127.0.0.1"))},
                           {"port", Value(std::string(std::to_string(fake.controller.port())))},
                           {"softlimits", Value(std::string("(-1000, 9000)"))},
                           {"timeout", Value(std::string("0.3"))},
                           {"movetimeout", Value(std::string("5"))},
                           {"pollinterval", Value(std::string("0"))}};
    stage = std::make_shared<AerotechZStage>("aerotech", config);
    stage->initialize();
    handler = std::static_pointer_cast<PositionerHandler>(stage->getHandlers().at(0));
    stoppedId = events::subscribe(events::STAGE_STOPPED, [this](const events::Event& e) {
      std::lock_guard l(eventsMutex);
      stopped.push_back(e.args.at(0).asString());
    });
    moverId = events::subscribe(events::STAGE_MOVER, [this](const events::Event& e) {
      std::lock_guard l(eventsMutex);
      moved.push_back(e.args.at(2).asDouble());
    });
  }
  void TearDown() override {
    // Both callbacks capture the fixture, so they have to leave the bus before it is destroyed.
    events::unsubscribe(events::STAGE_STOPPED, stoppedId);
    events::unsubscribe(events::STAGE_MOVER, moverId);
    stage.reset();
  }
  // Gives up after 2000 rounds of about 5 ms, roughly 10 s. That is longer than the fixture's 5 s
  // move time-out, so the stage's own limit comes first.
  bool waitUntilStill() {
    for (int i = 0; i < 2000 && stage->isMoving(); ++i) std::this_thread::yield(), waitBriefly();
    return !stage->isMoving();
  }
  // The condition is never met, so waitFor() serves as a sleep of 5 ms.
  void waitBriefly() { fake.controller.waitFor([](auto&) { return false; }, 0.005); }
};

TEST_F(AerotechTest, StartsFromTheControllersSpeedAndPosition) {
  EXPECT_EQ(fake.controller.received(), (std::vector<std::string>{"GETPARM(71)", "GETPARM(72)", "CMDPOS"}));
  EXPECT_DOUBLE_EQ(stage->speed(), 25);
  EXPECT_DOUBLE_EQ(stage->acceleration(), 250);
  // The handler's positions are 1000 times the controller's: its answer of 1.500000 to CMDPOS is
  // read as 1500.
  EXPECT_DOUBLE_EQ(handler->getPosition(), 1500);
  EXPECT_EQ(handler->name, "2 aerotech mover");
  EXPECT_EQ(handler->groupName, "2 stage motion");
  EXPECT_FALSE(handler->getIsEligibleForExperiments());
  EXPECT_EQ(handler->getHardLimits(), (PositionerHandler::Limits{-1000, 9000}));
  EXPECT_EQ(handler->getStepSize(), 50);
}

TEST_F(AerotechTest, AMoveEnablesMovesWaitsReadsAndDisables) {
  // Drops the start-up queries, so the list below holds the move's commands alone.
  fake.controller.clearReceived();
  handler->moveAbsolute(2500);
  // DISABLE is the last command of a move, so seeing it means the exchange is complete. The moving
  // flag may still be set for a moment, hence the second wait.
  ASSERT_TRUE(fake.controller.waitFor([](auto& r) { return !r.empty() && r.back() == "DISABLE"; }));
  ASSERT_TRUE(waitUntilStill());
  // The target 2500 is sent as 2.500000, and F carries the speed of 25 read at start-up.
  // AXISSTATUS is repeated until the axis has finished; only then is the position read back and
  // the axis disabled.
  EXPECT_EQ(fake.controller.received(),
            (std::vector<std::string>{"ENABLE", "MOVEABS D 2.500000 F 25.000000", "AXISSTATUS", "AXISSTATUS",
                                      "AXISSTATUS", "CMDPOS", "DISABLE"}));
  EXPECT_DOUBLE_EQ(handler->getPosition(), 2500);
  {
    std::lock_guard l(eventsMutex);
    EXPECT_EQ(stopped, (std::vector<std::string>{"2 aerotech mover"}));
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_DOUBLE_EQ(moved.back(), 2500);
  }

  fake.controller.clearReceived();
  handler->moveRelative(-500);
  ASSERT_TRUE(fake.controller.waitFor([](auto& r) { return !r.empty() && r.back() == "DISABLE"; }));
  // A relative move sends the signed distance, -500 / 1000 = -0.5, not a target. It is the second
  // command, after ENABLE.
  EXPECT_EQ(fake.controller.received().at(1), "MOVEINC D -0.500000 F 25.000000");
}

TEST_F(AerotechTest, ControllerErrorsFailTheMoveWithTheirText) {
  fake.moveReply = "!";
  // A refused move throws from moveAbsolute() itself, before any waiting, and must not leave the
  // stage marked as moving.
  std::string why = testsupport::failure([&] { handler->moveAbsolute(2000); });
  EXPECT_NE(why.find("Aerotech controller error - command invalid."), std::string::npos) << why;
  EXPECT_NE(why.find("aerotech"), std::string::npos) << why;
  EXPECT_FALSE(stage->isMoving());
}

TEST_F(AerotechTest, ASilentControllerFailsWithinTheTimeOutAndIsReachedAgainAfterwards) {
  // Two silences make two calls fail, each after the 0.3 s time-out, and the third call is
  // answered.
  fake.controller.setFault(FakeTextController::Fault::SILENT, 2);
  std::string why = testsupport::failure([&] { stage->command("CMDPOS"); });
  EXPECT_NE(why.find("aerotech: the controller at 127.0.0.1"), std::string::npos) << why;
  EXPECT_NE(why.find("did not answer 'CMDPOS'"), std::string::npos) << why;
  // The next command reconnects (its first try meets the second silence).
  EXPECT_FALSE(testsupport::failure([&] { stage->command("CMDPOS"); }).empty());
  EXPECT_EQ(stage->command("CMDPOS"), "1.500000");
  EXPECT_GE(fake.controller.connections(), 2);

  // A dropped connection: the command is sent again on a new one.
  fake.controller.setFault(FakeTextController::Fault::DROP, 1);
  // The call that meets the drop reports a failure to its caller; the following call gets the
  // answer.
  EXPECT_FALSE(testsupport::failure([&] { stage->command("CMDPOS"); }).empty());
  EXPECT_EQ(stage->command("CMDPOS"), "1.500000");
}

TEST_F(AerotechTest, AbortStopsTheWaitAndAMoveThatNeverEndsIsGivenUp) {
  fake.neverFinish = true;
  handler->moveAbsolute(3000);
  // Two status queries show that the wait is under way, so the abort interrupts the polling and
  // not the start of the move.
  ASSERT_TRUE(fake.controller.waitFor([](auto& r) { return std::count(r.begin(), r.end(), "AXISSTATUS") >= 2; }));
  events::publish(events::USER_ABORT);
  ASSERT_TRUE(fake.controller.waitFor([](auto& r) { return std::count(r.begin(), r.end(), "ABORT") == 1; }));
  ASSERT_TRUE(waitUntilStill());
  {
    std::lock_guard l(eventsMutex);
    EXPECT_GE(std::count(stopped.begin(), stopped.end(), "2 aerotech mover"), 1);
  }

  // Without an abort, the wait ends at the move time-out with the stage counted as stopped.
  DeviceConfigMap config{{"ipaddress", Value(std::string("127.0.0.1"))},
                         {"port", Value(std::string(std::to_string(fake.controller.port())))},
                         {"movetimeout", Value(std::string("0.2"))},
                         {"pollinterval", Value(std::string("0"))}};
  // This second stage talks to the same fake, which still never finishes a move, but allows only
  // 0.2 s for it.
  auto impatient = std::make_shared<AerotechZStage>("impatient aerotech", config);
  impatient->initialize();
  EXPECT_EQ(impatient->softLimits(), (PositionerHandler::Limits{-30000, 7000}));  // missing: the defaults
  std::vector<std::string> failures;
  setFailureSink([&](const std::string& text) { failures.push_back(text); });
  // The aborted move has already added to stopped, so only the difference shows that giving up
  // publishes exactly one more stop event.
  size_t before;
  {
    std::lock_guard l(eventsMutex);
    before = stopped.size();
  }
  impatient->moveAbsolute(100);
  for (int i = 0; i < 4000 && impatient->isMoving(); ++i) waitBriefly();
  // The sink refers to the local failures list, so it is removed before that list goes out of
  // scope.
  setFailureSink({});
  EXPECT_FALSE(impatient->isMoving());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("impatient aerotech: the axis did not finish its move within 0.2 s"), std::string::npos)
      << failures[0];
  std::lock_guard l(eventsMutex);
  EXPECT_EQ(stopped.size(), before + 1);
}

}  // namespace
