// The nanomover driver against a Python "nano" server (tests/interop/labServers/nanomover.py):
// start-up with and without homing, moves and the calls they send, positions pushed back
// through the data server, the status light, safety limits, abort, and the weekly exercise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "testSupport.h"
#include "tests/interop/pythonPeer.h"
#include "tests/remote/dataServerStandIn.h"
#include "vantrel/depot.h"
#include "vantrel/devices/nanomover.h"
#include "vantrel/events.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/userConfig.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::PythonPeer;
using testsupport::waitFor;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the stage published.
struct Published {
  // The event names are stored beside the ids because unsubscribing needs both. The handlers hold
  // `this` and take the lock, as events can arrive on other threads while a test waits.
  Published() {
    ids.emplace_back(events::STAGE_MOVER, events::subscribe(events::STAGE_MOVER, [this](const events::Event& e) {
      std::lock_guard l(mutex);
      position[e.args[1].asInt()] = e.args[2].asDouble();
    }));
    ids.emplace_back(events::STAGE_STOPPED, events::subscribe(events::STAGE_STOPPED, [this](const events::Event& e) {
      std::lock_guard l(mutex);
      stopped.push_back(e.args[0].asString());
    }));
    ids.emplace_back(events::UPDATE_STATUS_LIGHT,
                     events::subscribe(events::UPDATE_STATUS_LIGHT, [this](const events::Event& e) {
                       std::lock_guard l(mutex);
                       // The three arguments are joined to one text, so a test can check the
                       // light's name, its message and its colour in one comparison.
                       lights.push_back(e.args[0].asString() + ": " + e.args[1].asString() + " " + e.args[2].repr());
                     }));
  }
  ~Published() {
    for (auto& [name, id] : ids) events::unsubscribe(name, id);
  }
  // Runs `f` under the lock and returns its result by value, so a copied container can be used
  // after the lock is gone. `f` must not call with() again: the mutex is not recursive.
  template <class F>
  auto with(F f) {
    std::lock_guard l(mutex);
    return f();
  }
  std::mutex mutex;
  std::map<int64_t, double> position;
  std::vector<std::string> stopped, lights;
  std::vector<std::pair<std::string, events::SubscriptionId>> ids;
};

class NanomoverStage : public ::testing::Test {
 protected:
  void SetUp() override {
    events::resetBus();
    // The process id gives each running test program its own configuration, so a stored exercise
    // time can't reach another one.
    configDir = fs::temp_directory_path() / ("vantrel-nanomover-" + std::to_string(getpid()));
    fs::create_directories(configDir);
    userConfig::initialize(configDir);
    dataServer = std::make_unique<test::DataServerStandIn>();
  }
  // The order matters: the stage mover is reset first, then the stage gets onExit while both the
  // server and the data server still exist. The ask callback is static and outlives the stage, so
  // it is cleared here; it refers to locals of the test that set it.
  void TearDown() override {
    stageMover::reset();
    if (stage) stage->onExit();
    stage.reset();
    peer.reset();
    dataServer.reset();
    Nanomover::setAsk({});
    userConfig::reset();
    fs::remove_all(configDir);
  }

  // Without soft limits the key is left out of the configuration altogether, not set to an empty
  // text. The time-out is 2, which bounds the wait in the test of a slow server.
  void start(const std::string& options = "", const char* softlimits = nullptr) {
    peer = PythonPeer::labServers({"nanomover:nano:" + options});
    DeviceConfigMap c;
    c.set("ipaddress", Value("127.0.0.1"));
    c.set("port", Value(std::to_string(peer->port())));
    c.set("timeout", Value("2"));
    if (softlimits) c.set("softlimits", Value(softlimits));
    stage = std::make_shared<Nanomover>("nanomover", std::move(c));
    stage->positionPeriod = 0.02;
  }
  // Goes to the server directly, so what a test asks of it does not depend on the driver.
  Value lab(const std::string& method, Value::List args = {}) {
    remote::Proxy proxy(peer->uri("nano"), 10);
    return proxy.call(method, std::move(args));
  }
  // The calls since the last look, position reads left out.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    Value lines = lab("lab_calls");
    for (const Value& line : lines.asList())
      if (line.asString() != "posXYZ_QEV()") out.push_back(line.asString());
    return out;
  }

  std::unique_ptr<test::DataServerStandIn> dataServer;
  std::unique_ptr<PythonPeer> peer;
  std::shared_ptr<Nanomover> stage;
  fs::path configDir;
};

TEST_F(NanomoverStage, AStageAtTheOriginIsHomedAndSentToTheMiddleOfItsTravel) {
  // The targets are the midpoints of the soft limits: (1000 + 21000) / 2 = 11000 for axis 0 and
  // (2000 + 12000) / 2 = 7000 for axis 1. Axis 2 has limits too but gets no move.
  start("at=0:0:0,speed=100000", "((1000, 21000), (2000, 12000), (7300, 25000))");
  stage->initialize();
  auto calls = commands();
  // Checked with ASSERT because the lines below index the list.
  ASSERT_EQ(calls.size(), 5u) << ::testing::PrintToString(calls);
  // Only the beginning is compared: the rest of the address is not fixed by the test.
  EXPECT_THAT(calls[0], HasSubstr("receiveClient(str:'PYRO:kel@"));
  EXPECT_THAT(std::vector<std::string>(calls.begin() + 1, calls.end()),
              ElementsAre("startQEV()", "findHome_QEV()", "moveQEV_axis(int:0, float:11000.0)",
                          "moveQEV_axis(int:1, float:7000.0)"));
  EXPECT_EQ(stage->getPosition(0), 11000) << "initialize returns once the stage rests";
  EXPECT_EQ(stage->getPosition(1), 7000);
}

TEST_F(NanomoverStage, AStageWithAReferenceIsLeftWhereItIs) {
  // One axis away from 0 is enough to count as a reference, so no start, homing or move is sent.
  start("at=5:0:0");
  stage->initialize();
  auto calls = commands();
  ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
  EXPECT_THAT(calls[0], HasSubstr("receiveClient("));
  EXPECT_EQ(stage->getPosition(0), 5) << "the position read, not the initial guess";
}

TEST_F(NanomoverStage, MovesSafetyLimitsAndAbortReachTheServerAndMovesEndInStageStopped) {
  start("push=0");
  stage->initialize();
  stage->finalizeInitialization();
  // Throws away the start-up calls, so the list checked at the end begins with the first move.
  commands();
  Published seen;
  auto handlers = stage->getHandlers();
  auto x = std::static_pointer_cast<PositionerHandler>(handlers[0]);
  x->moveAbsolute(5000);
  // Only axis 0 is moved, yet the end of the move is reported for axes 0 and 1, so two events are
  // awaited.
  ASSERT_TRUE(waitFor([&] { return seen.with([&] { return seen.stopped.size() >= 2; }); }));
  EXPECT_THAT(seen.stopped, ElementsAre("0 nanomover", "1 nanomover"));
  EXPECT_EQ(seen.position[0], 5000);
  // Axis 1 was not moved: this is where the server's stage stood, published along with axis 0.
  EXPECT_EQ(seen.position[1], 12000);

  // Unlike an absolute move, the step is sent as it is, through a call of its own, and the server
  // adds it up.
  std::static_pointer_cast<PositionerHandler>(handlers[2])->moveRelative(-100.5);
  // The flag picks the side: true sets the maximum, false the minimum.
  x->setSoftLimit(20000, true);
  x->setSoftLimit(100, false);
  // The calls are read right after this without a wait, so stopQEV must have been sent by the time
  // publish returns.
  events::publish(events::USER_ABORT);
  EXPECT_THAT(commands(), ElementsAre("moveQEV_axis(int:0, float:5000.0)", "moveQEV_dAxis(int:2, float:-100.5)",
                                      "setSafetyMaxQEV(int:0, float:20000.0)", "setSafetyMinQEV(int:0, float:100.0)",
                                      "stopQEV()"));
}

TEST_F(NanomoverStage, PushedPositionsArePublishedWithTheStatusLightAndAllStoppedStopsEveryAxis) {
  start("push=0");
  stage->initialize();
  Published seen;
  ASSERT_TRUE(lab("lab_push", {1.0, 2.0, 9999.5, false}).truthy());
  // The positions are checked as soon as a light is seen, which relies on the light being
  // published after them.
  ASSERT_TRUE(waitFor([&] { return seen.with([&] { return !seen.lights.empty(); }); }));
  EXPECT_EQ(seen.with([&] { return seen.position; }), (std::map<int64_t, double>{{0, 1.0}, {1, 2.0}, {2, 9999.5}}));
  EXPECT_EQ(seen.lights[0], "stage vertical position: Stage DOWN (255, 0, 0)");
  // The last argument of the push was false, so the stage is not yet at rest and no stop may be
  // reported.
  EXPECT_TRUE(seen.stopped.empty());
  EXPECT_EQ(stage->getPosition(2), 9999.5);

  // The height lies just on the boundary: 9999.5 was shown as down, 10000 already counts as up.
  // With the flag now true, all three axes report a stop.
  ASSERT_TRUE(lab("lab_push", {1.0, 2.0, 10000.0, true}).truthy());
  ASSERT_TRUE(waitFor([&] { return seen.with([&] { return seen.stopped.size() >= 3; }); }));
  EXPECT_EQ(seen.lights[1], "stage vertical position: Stage up (170, 170, 170)");
  EXPECT_THAT(seen.stopped, ElementsAre("0 nanomover", "1 nanomover", "2 nanomover"));
}

TEST_F(NanomoverStage, TheExerciseIsOfferedAfterAWeekAndRunsCornerToCornerOnConsent) {
  // The stage starts away from the origin, so it is not homed, and inside the limits, so the
  // exercise has a known place to return to.
  start("at=3000:4000:15000,speed=2000000", "((1000, 21000), (2000, 12000), (7300, 25000))");
  stage->initialize();
  stage->finalizeInitialization();
  // The moves go through the stage mover, as they do in the program.
  for (const HandlerPtr& handler : stage->getHandlers()) depot().addHandler(handler, stage);
  stageMover::initialize();
  commands();
  std::mutex m;
  std::vector<std::string> asked;
  // The lock is there because the question may be asked from a thread other than the test's.
  Nanomover::setAsk([&](const std::string& text, const std::string& title) {
    std::lock_guard l(m);
    asked.push_back(title + ": " + text);
    return true;
  });
  events::publish(events::INITIALIZATION_COMPLETE);
  // No time is stored at first, so the last exercise counts as long ago. The key is written when
  // the exercise is over, so a value above 0 also means that the moves below have all been sent.
  ASSERT_TRUE(waitFor([] { return userConfig::getValue(NANOMOVER_EXERCISE_KEY, Value(0)).asDouble() > 0; }));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_THAT(asked[0], HasSubstr("Please exercise the stage: It has been "));
  EXPECT_THAT(asked[0], HasSubstr(" days since the stage was last exercised. Please exercise the stage regularly.\n\n"
                                  "Exercise stage?"));
  std::vector<std::string> expected;
  auto to = [&](double x, double y) {
    expected.push_back(fmt::format("moveQEV_axis(int:0, float:{:.1f})", x));
    expected.push_back(fmt::format("moveQEV_axis(int:1, float:{:.1f})", y));
  };
  // Five rounds between the low corner and the high one give 5 x 2 x 2 = 20 calls; the middle and
  // the return to the start add 4 more.
  for (int rep = 0; rep < 5; ++rep) {
    to(1000, 2000);
    to(21000, 12000);
  }
  to(11000, 7000);
  to(3000, 4000);
  EXPECT_EQ(commands(), expected);
  EXPECT_EQ(stage->getPosition(0), 3000);
}

TEST_F(NanomoverStage, TheExerciseIsNotOfferedWithinAWeekNorRunWhenDeclined) {
  start();
  stage->initialize();
  commands();
  // A fixed time is passed in instead of the clock's, so the ages come out exactly: 6.9 days is
  // under the week, 10.3 is over it.
  const double now = 2e9;
  int asked = 0;
  std::string text;
  Nanomover::setAsk([&](const std::string& t, const std::string&) {
    ++asked;
    text = t;
    return false;
  });
  userConfig::setValue(NANOMOVER_EXERCISE_KEY, Value(now - 6.9 * 86400));
  stage->exerciseReminder(now);
  EXPECT_EQ(asked, 0);
  userConfig::setValue(NANOMOVER_EXERCISE_KEY, Value(now - 10.3 * 86400));
  stage->exerciseReminder(now);
  EXPECT_EQ(asked, 1);
  EXPECT_THAT(text, HasSubstr("It has been 10.3 days"));
  EXPECT_TRUE(commands().empty()) << "declined: the stage stays where it is";
  // Declining leaves the stored time alone, so the exercise still counts as due.
  EXPECT_EQ(userConfig::getValue(NANOMOVER_EXERCISE_KEY).asDouble(), now - 10.3 * 86400);
}

TEST_F(NanomoverStage, AServerThatDoesNotAnswerFailsWithinTheTimeOutNamingTheDevice) {
  start();
  stage->initialize();
  // The delay of 30 is far beyond the driver's time-out of 2, and it is set only after initialize,
  // so start-up itself is not held up.
  lab("lab_slow", {"moveQEV_axis", 30});
  EXPECT_THAT(testsupport::failure([&] { stage->moveAbsolute(0, 100); }), HasSubstr("nanomover: moveQEV_axis failed"));
}

}  // namespace
}  // namespace vantrel
