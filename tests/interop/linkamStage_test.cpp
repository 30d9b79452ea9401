// The Linkam stage driver against a Python stage server (tests/interop/labServers/linkam.py):
// limits, moves and the calls they send, status rounds and what the panel is told, the
// temperature log and its interval, and a server that is down, slow or says it is not connected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testSupport.h"
#include "tests/interop/pythonPeer.h"
#include "vantrel/devices/linkamStage.h"
#include "vantrel/events.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/files.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/valueLogger.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::PythonPeer;
using testsupport::waitFor;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Lines are counted with getline, so a last line without a newline counts too, and a file that
// can't be opened gives 0.
size_t countLines(const fs::path& file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Positions and stops published for the stage's handlers.
struct StageEvents {
  // The subscriptions are made in the body, when the mutex and the containers already exist,
  // because an event may arrive as soon as subscribe has run. The handlers hold `this`, so the
  // object must stay where it was built.
  StageEvents() {
    moverId = events::subscribe(events::STAGE_MOVER, [this](const events::Event& e) {
      std::lock_guard l(mutex);
      // Only the newest position per axis is kept: args[1] is the axis, args[2] the position.
      last[e.args[1].asInt()] = e.args[2].asDouble();
    });
    stoppedId = events::subscribe(events::STAGE_STOPPED, [this](const events::Event& e) {
      std::lock_guard l(mutex);
      stopped.push_back(e.args[0].asString());
    });
  }
  // Unsubscribing comes before the members are destroyed, since the handlers write to them.
  ~StageEvents() {
    events::unsubscribe(events::STAGE_MOVER, moverId);
    events::unsubscribe(events::STAGE_STOPPED, stoppedId);
  }
  size_t stops() {
    std::lock_guard l(mutex);
    return stopped.size();
  }
  // An axis without an event yet reads as 0, because operator[] inserts it, so a check against 0
  // could not tell the two apart.
  double position(int axis) {
    std::lock_guard l(mutex);
    return last[axis];
  }
  std::mutex mutex;
  std::map<int64_t, double> last;
  std::vector<std::string> stopped;
  events::SubscriptionId moverId, stoppedId;
};

class Linkam : public ::testing::Test {
 protected:
  void SetUp() override {
    events::resetBus();
    // The process id keeps test programs that run side by side apart, and remove_all clears what
    // an earlier run may have left under the same name.
    dir = fs::temp_directory_path() / ("vantrel-linkam-" + std::to_string(getpid()));
    fs::remove_all(dir);
    log::makeLogger("debug", dir, "run.log");
    files::initialize(dir / "data", dir);
  }
  // The stage goes while its server is still there, and the log is shut before the directory that
  // holds it is deleted.
  void TearDown() override {
    stage.reset();
    peer.reset();
    log::shutdown();
    fs::remove_all(dir);
  }

  // The options follow the second colon, as in "linkam:stage:xlimits=0:0". When called again, the
  // new server is started before the assignment drops the old one.
  void start(const std::string& options = "") { peer = PythonPeer::labServers({"linkam:stage:" + options}); }

  // The timeout goes in as text, so 0.3 becomes "0.300000". The short position period lets the
  // tests see a move end soon.
  std::shared_ptr<LinkamStage> make(const std::string& uri, double timeout = 5) {
    DeviceConfigMap c;
    c.set("uri", Value(uri));
    c.set("timeout", Value(std::to_string(timeout)));
    auto s = std::make_shared<LinkamStage>("cryostage", std::move(c));
    s->positionPeriod = 0.01;
    return s;
  }

  // Uses a proxy of its own with a time-out of 10, so a test can steer and question the server
  // without going through the driver.
  Value lab(const std::string& method, Value::List args = {}) {
    remote::Proxy proxy(peer->uri("stage"), 10);
    return proxy.call(method, std::move(args));
  }
  // The tests count on lab_calls handing out only what came in since it was last asked: a bare
  // calls() drops the earlier calls.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    Value lines = lab("lab_calls");
    for (const Value& line : lines.asList()) out.push_back(line.asString());
    return out;
  }
  // The calls that are not the position loop's own reads.
  std::vector<std::string> commands() {
    // How many reads the position loop makes depends on timing, so exact lists of calls are only
    // possible without them.
    std::vector<std::string> out;
    for (auto& c : calls())
      if (c != "get_position()" && c != "is_moving()") out.push_back(c);
    return out;
  }

  std::unique_ptr<PythonPeer> peer;
  std::shared_ptr<LinkamStage> stage;
  fs::path dir;
};

TEST_F(Linkam, LimitsComeFromTheServerAnAllZeroAxisOrADownServerTakesTheDefaults) {
  // In the second case x answers 0:0 and takes the driver's 0 to 11000, while y keeps the 0 to
  // 4000 the server gives when no option is set. The third case is the reverse: x keeps the
  // server's 0 to 12000 and y falls back to 0 to 3000.
  struct Case {
    const char* options;
    PositionerHandler::Limits x, y;
  } cases[] = {
      {"xlimits=100:9000,ylimits=-50:2500", {100, 9000}, {-50, 2500}},
      {"xlimits=0:0", {0, 11000}, {0, 4000}},
      {"ylimits=0:0", {0, 12000}, {0, 3000}},
  };
  for (const Case& c : cases) {
    start(c.options);
    stage = make(peer->uri("stage"));
    EXPECT_EQ(stage->limits(0), c.x) << c.options;
    EXPECT_EQ(stage->limits(1), c.y) << c.options;
    auto handlers = stage->getHandlers();
    ASSERT_EQ(handlers.size(), 2u);
    // The cast is unchecked, so it relies on the size tested above and on the stage's handlers
    // being positioners.
    auto y = std::static_pointer_cast<PositionerHandler>(handlers[1]);
    EXPECT_EQ(y->name, "1 linkam mover");
    EXPECT_EQ(y->getHardLimits(), c.y);
    EXPECT_EQ(y->getSoftLimits(), c.y);
    EXPECT_EQ(y->getStepSize(), 10);
  }

  // With no server to ask, construction must still succeed, and the limits and primitives must
  // come from the driver alone.
  peer.reset();
  stage = make("PYRO:stage@127.0.0.1:1", 1);
  EXPECT_EQ(stage->limits(0), LINKAM_DEFAULT_X_LIMITS);
  EXPECT_EQ(stage->limits(1), LINKAM_DEFAULT_Y_LIMITS);
  EXPECT_THAT(stage->primitives(), ElementsAre("c 1500.000000 1500.000000 1500.000000",
                                               "c 5500.000000 1500.000000 1500.000000",
                                               "c 9500.000000 1500.000000 1500.000000"));
}

TEST_F(Linkam, MovesSendOneAxisEachPublishPositionsAndStopBothHandlers) {
  start();
  stage = make(peer->uri("stage"));
  stage->initialize();
  StageEvents seen;
  // Drops the calls made at start-up, so that the lists below hold the moves alone.
  calls();

  // The fraction is cut off, not rounded: 2500.9 is sent as 2500. The axis that stays put goes as
  // None.
  stage->moveAbsolute(0, 2500.9);
  ASSERT_TRUE(waitFor([&] { return seen.stops() >= 2; }));
  EXPECT_THAT(commands(), ElementsAre("move_to(int:2500, NoneType:None)"));
  EXPECT_EQ(seen.position(0), 2500);
  EXPECT_EQ(seen.position(1), 500);
  EXPECT_THAT(seen.stopped, ElementsAre("0 linkam mover", "1 linkam mover"));

  // The driver turns the step into an absolute target: axis 1 rests at 500, so 500 + 120 = 620 is
  // sent.
  stage->moveRelative(1, 120);
  ASSERT_TRUE(waitFor([&] { return seen.stops() >= 4; }));
  EXPECT_THAT(commands(), ElementsAre("move_to(NoneType:None, int:620)"));
  EXPECT_EQ(stage->getPosition(1), 620);

  stage->moveRelative(1, 0);
  stage->moveAbsolute(2, 10);
  EXPECT_THAT(commands(), ElementsAre()) << "a zero step and an axis the stage lacks send nothing";
}

TEST_F(Linkam, OnlyOnePositionLoopRunsAndItEndsWhenTheStageRests) {
  start();
  stage = make(peer->uri("stage"));
  StageEvents seen;
  // Holding the server in its moving state keeps the position loop alive while two moves and a
  // direct call all ask for updates.
  lab("lab_hold", {true});
  stage->moveAbsolute(0, 3000);
  stage->moveAbsolute(1, 1000);
  stage->startPositionUpdates();
  EXPECT_EQ(seen.stops(), 0u) << "the stage still moves";
  lab("lab_hold", {false});
  ASSERT_TRUE(waitFor([&] { return seen.stops() >= 2; }));
  ASSERT_TRUE(waitFor([&] { return seen.position(0) == 3000 && seen.position(1) == 1000; }));
  // One loop publishes a stop for each of the two handlers when it ends; a second loop would bring
  // the count to 4.
  EXPECT_EQ(seen.stops(), 2u) << "one loop served both moves";
}

TEST_F(Linkam, StatusRoundsFeedThePanelAndKeepOldValuesWhenNotConnectedOrDown) {
  start();
  stage = make(peer->uri("stage"));
  std::vector<LinkamPanelState> told;
  // The test calls pollStatus itself and the status thread is not started, so `told` needs no
  // lock.
  stage->setStatusWatcher([&](const LinkamPanelState& s) { told.push_back(s); });
  stage->setClock([] { return 100000.0; });
  // The last refill lies 3570 s before the fixed clock, which is 59 min 30 s and gives "t+
  // 00:59:30"; the 3600 s between refills give "dt  01:00:00".
  lab("lab_status", {Value::map({{"light", true},
                                 {"refills", Value::map({{"sample", Value::map({{"last", 100000.0 - 3570},
                                                                                 {"between_last", 3600.0},
                                                                                 {"refilling", false}})}})}})});

  ASSERT_TRUE(stage->pollStatus());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].enabled);
  EXPECT_EQ(told[0].temperatures, (std::array<double, 4>{-190.5, -196.0, -180.25, -185.0}));
  EXPECT_TRUE(told[0].light);
  EXPECT_EQ(told[0].refills[0], (RefillView{"dt  01:00:00", "t+  00:59:30", " ", RefillColour::RED}));
  EXPECT_EQ(told[0].refills[1], (RefillView{"dt  --:--:--", "t+  --:--:--", " ", RefillColour::WINDOW}))
      << "no record for the external refill";

  // The server still answers, so the round counts as done and the watcher is told, but the 20.0
  // sent along must not replace the -185.0 taken before.
  lab("lab_status", {Value::map({{"connected", false}, {"t_base", 20.0}})});
  ASSERT_TRUE(stage->pollStatus());
  ASSERT_EQ(told.size(), 2u);
  EXPECT_FALSE(told[1].enabled);
  EXPECT_EQ(told[1].temperatures[3], -185.0) << "a disconnected stage's readings are not taken";

  // Now the round itself fails: the watcher is not called, and both the panel state and the stored
  // readings stay as the last answered round left them.
  peer->kill();
  EXPECT_FALSE(stage->pollStatus());
  EXPECT_EQ(told.size(), 2u) << "a round without the server leaves the panel as it was";
  EXPECT_FALSE(stage->panelState().enabled);
  EXPECT_EQ(stage->status().at(Value("t_base")).asDouble(), -185.0);
}

TEST_F(Linkam, TemperaturesAreLoggedWhenChangedAtMostOncePerInterval) {
  start();
  stage = make(peer->uri("stage"));
  std::atomic<double> now{1000};
  stage->setClock([&] { return now.load(); });
  fs::path file = stage->valueLogger().path();
  auto setBase = [&](double t) { lab("lab_status", {Value::map({{"t_base", t}})}); };
  // The interval runs from the last check, not from the last logged line. At 1080 the last line is
  // 49 s old but the last check, at 1062, only 18 s, so nothing is written; at 1093 the check is
  // 31 s old and the line appears.
  struct Step {
    double at;
    std::optional<double> base;
    size_t lines;  // header included
    const char* why;
  } steps[] = {
      {1000, {}, 2, "the first round logs"},
      {1010, -100.0, 2, "changed, but within the interval of the last check"},
      {1031, {}, 3, "over 30 s later: changed since logged"},
      {1062, {}, 3, "over 30 s later: unchanged, not logged, but the check counts"},
      {1080, -90.0, 3, "changed, within 30 s of the unlogged check"},
      {1093, {}, 4, "over 30 s after that check"},
  };
  // The new temperature is set before the poll, so the round at that time already sees it; steps
  // without one leave the server's value alone.
  for (const Step& s : steps) {
    now = s.at;
    if (s.base) setBase(*s.base);
    ASSERT_TRUE(stage->pollStatus());
    EXPECT_EQ(countLines(file), s.lines) << s.at << ": " << s.why;
  }
  std::ifstream in(file);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "timestamp;t_bridge;t_dewar;t_chamber;t_base");
}

TEST_F(Linkam, TheStatusThreadStartsWhenTheProgramHasStartedAndSurvivesARefusedRound) {
  start();
  stage = make(peer->uri("stage"));
  stage->statusPeriod = 0.02;
  // Atomic because the watcher runs on the status thread while the test reads the count.
  std::atomic<int> rounds{0};
  stage->setStatusWatcher([&](const LinkamPanelState&) { ++rounds; });
  // This alone must not start the thread; it waits for INITIALIZATION_COMPLETE.
  stage->finalizeInitialization();
  EXPECT_FALSE(stage->statusThreadRunning());
  events::publish(events::INITIALIZATION_COMPLETE);
  ASSERT_TRUE(waitFor([&] { return rounds >= 2; }));
  // From here get_status is refused with this message, until the empty Value further down lifts
  // it.
  lab("lab_fail", {"get_status", "controller busy"});
  calls();
  // The sum is kept across retries because calls() hands out each call once. Two refused calls are
  // needed, since one alone would not show that the loop went on after a failure.
  int refused = 0;
  ASSERT_TRUE(waitFor([&] {
    for (const std::string& c : calls()) refused += c == "get_status()";
    return refused >= 2;
  })) << "still polling after a refused round";
  lab("lab_fail", {"get_status", Value()});
  int before = rounds;
  // A higher count means the watcher was told again, so the thread recovered without a restart.
  ASSERT_TRUE(waitFor([&, before] { return rounds > before; }));
}

TEST_F(Linkam, PanelActionsReachTheServer) {
  start();
  stage = make(peer->uri("stage"));
  calls();
  stage->setLight(true);
  stage->setCondensor(true);
  // The panel's names differ from the server's: "sample" becomes refill_chamber and "external"
  // becomes refill_dewar.
  stage->refill("sample");
  stage->refill("external");
  EXPECT_THAT(calls(), ElementsAre("set_light(bool:True)", "set_condensor(bool:True)", "refill_chamber()",
                                   "refill_dewar()"));
  EXPECT_TRUE(lab("lab_condensor").truthy());
  EXPECT_THAT(testsupport::failure([&] { stage->refill("nitrogen"); }), HasSubstr("cryostage has no refill 'nitrogen'"));
}

TEST_F(Linkam, AServerThatDoesNotAnswerFailsWithinTheTimeOutNamingTheDevice) {
  start();
  // The driver's 0.3 lies far below the delay of 30 set next, so readPosition must give up long
  // before the server answers.
  stage = make(peer->uri("stage"), 0.3);
  lab("lab_slow", {"get_position", 30});
  // Caught by type here, because the kind of error matters as well as its text.
  try {
    stage->readPosition();
    FAIL() << "no failure";
  } catch (const remote::CallTimeoutError& e) {
    EXPECT_THAT(e.what(), HasSubstr("cryostage: get_position failed"));
  }
  // A dead server must give the same form of message, with the device and the call, as a slow one.
  peer->kill();
  EXPECT_THAT(testsupport::failure([&] { stage->moveAbsolute(0, 10); }), HasSubstr("cryostage: move_to failed"));
}

}  // namespace
}  // namespace vantrel
