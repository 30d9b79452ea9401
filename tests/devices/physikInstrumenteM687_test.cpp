// The PI M-687 XY stage driver against a fake controller on a pseudo-terminal: the bytes it
// sends, the replies it reads, banned zones, homing, and a controller that misbehaves.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "devices/fakes/piM687Fake.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/deviceClasses.h"
#include "vantrel/devices/bannedZones.h"
#include "vantrel/devices/physikInstrumenteM687.h"
#include "vantrel/devices/piControllerErrors.h"
#include "vantrel/devices/stageDeviceUi.h"
#include "vantrel/events.h"
#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/util/threads.h"

using namespace vantrel;
using testsupport::failure;
using testsupport::PiM687Fake;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Edges belong to the zone: a path ending at x = 5 hits a zone that starts there, one ending at
// 4.9 does not. Either corner of the zone, and either end of the path, may come first.
TEST(BannedZones, PathBoundingBoxAgainstRectangles) {
  struct Case {
    XYPoint from, to;
    XYRectangle zone;
    bool crosses;
  } cases[] = {
      {{0, 0}, {10, 10}, {{5, 5}, {15, 15}}, true},
      {{5, 5}, {15, 5}, {{0, 0}, {10, 10}}, true},
      {{5, 5}, {5, 15}, {{0, 0}, {10, 10}}, true},
      {{0, 0}, {2, 2}, {{6, 6}, {8, 8}}, false},
      {{0, 0}, {5, 0}, {{5, 0}, {6, 1}}, true},  // touching a corner counts
      {{0, 0}, {4.9, 0}, {{5, -1}, {6, 1}}, false},
      {{0, 0}, {10, 0}, {{8, 8}, {2, 2}}, false},  // corners in either order
      {{10, 10}, {0, 0}, {{8, 8}, {2, 2}}, true},
  };
  // The answer cannot depend on which axis is which, or on their directions.
  auto swap = [](XYPoint p) { return XYPoint{p.y, p.x}; };
  // Mirroring also reverses the order of the corners along that axis: (5, 5), (15, 15) becomes
  // (-5, 5), (-15, 15), so the check has to sort them itself.
  auto negateX = [](XYPoint p) { return XYPoint{-p.x, p.y}; };
  auto negateY = [](XYPoint p) { return XYPoint{p.x, -p.y}; };
  auto same = [](XYPoint p) { return p; };
  for (const Case& c : cases) {
    // The index comes from the element's address, which works only because c is a reference into
    // the array and not a copy.
    int i = int(&c - cases);
    // Lambdas without captures convert to plain function pointers, which lets one list hold all
    // four although each has a type of its own.
    for (auto* t : std::initializer_list<XYPoint (*)(XYPoint)>{same, swap, negateX, negateY}) {
      XYRectangle zone{t(c.zone.first), t(c.zone.second)};
      EXPECT_EQ(pathCrossesZone(t(c.from), t(c.to), zone), c.crosses) << "case " << i;
    }
  }
}

// The two parsers fail differently: parseRectangles throws and takes an empty text as no zones,
// while parseIntegerRectangle returns an empty optional for anything but one rectangle of whole
// numbers.
TEST(BannedZones, RectangleTexts) {
  // Fractions and exponents are accepted here, so 2e3 is read as 2000.
  auto zones = parseRectangles(" ((0, 0), (10, 10)), ((-5,-5),( 1.5 , 2e3 ))");
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_EQ(zones[1].first.x, -5);
  EXPECT_EQ(zones[1].second.y, 2000);
  EXPECT_TRUE(parseRectangles("").empty());
  // Text after a valid rectangle fails the whole list, so a mistyped zone cannot be dropped
  // silently while the others are kept.
  for (const char* bad : {"((0, 0), (1))", "((0, 0), (1, 1)) and more", "0, 0, 1, 1"})
    EXPECT_THAT(failure([&] { parseRectangles(bad); }), HasSubstr("is not a list of rectangles")) << bad;

  auto limits = parseIntegerRectangle(" ( ( -67500 , -42500 ), (67500,42500) ) ");
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->first.x, -67500);
  EXPECT_EQ(limits->second.y, 42500);
  // The second text fails for its 1.5, the third for holding two rectangles, the last for lacking
  // the inner parentheses.
  for (const char* bad : {"", "((1.5, 2), (3, 4))", "((1, 2), (3, 4)), ((5, 6), (7, 8))", "(1, 2, 3, 4)"})
    EXPECT_FALSE(parseIntegerRectangle(bad)) << bad;
}

// Code 10 counts as harmless like 0, because a halted controller reports it for being stopped by
// command. Negative codes are errors too, and a code without a text keeps its number in the
// message.
TEST(PiControllerErrors, HarmlessCodesAndTexts) {
  EXPECT_FALSE(isPiControllerError(0));
  EXPECT_FALSE(isPiControllerError(10));
  EXPECT_TRUE(isPiControllerError(5));
  EXPECT_TRUE(isPiControllerError(-1024));
  EXPECT_EQ(describePiError(23), "Invalid axis");
  EXPECT_EQ(describePiError(-1024), "Position error too large; servo automatically switched off");
  EXPECT_EQ(describePiError(42), "Unknown error code [42]");
}

// What the driver asked of the windows and published, gathered from whichever thread.
struct Observed {
  // Guards all the fields below. Moves are watched in the background, so a test must hold it while
  // reading them, even after a wait has returned.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> questions, busy, messages, failures, stopped;
  // Handler name, axis and position, in the order in which the event carries them.
  std::vector<std::tuple<std::string, int, double>> movers;
  std::vector<std::pair<std::array<XYPoint, 4>, std::array<double, 3>>> quads;
  // The answer given to the homing question. It starts as no, so a test has to opt in before the
  // stage may be homed.
  bool allowHoming = false;

  // Makes the change under the lock and notifies after releasing it, so a woken waiter does not
  // run straight into a held mutex.
  template <class F>
  void record(F&& f) {
    {
      std::lock_guard l(mutex);
      f();
    }
    changed.notify_all();
  }
  // The condition is evaluated with the mutex held, so it must not lock it again or call record.
  // On a time-out the result is the condition's last value, normally false.
  bool waitFor(const std::function<bool()>& done, double seconds = 20) {
    std::unique_lock l(mutex);
    return changed.wait_for(l, std::chrono::duration<double>(seconds), done);
  }
  // The count runs over the whole test and is not reset between moves. A finished move adds two
  // entries, one for each axis, so the first move is awaited with 2, the next with 4, then 6.
  bool waitStopped(size_t count) {
    return waitFor([&] { return stopped.size() >= count; });
  }
};

// The windows' callbacks, the failure sink and the event subscriptions are global to the process.
// SetUp points them at this test's record and TearDown takes them back, or they would leak into
// the next test.
class PiStageTest : public ::testing::Test {
 protected:
  // Each callback holds its own shared pointer to the record, not the fixture, so a late call from
  // another thread still finds it alive.
  void SetUp() override {
    StageDeviceUi ui;
    ui.askPermission = [o = seen](const std::string& q) {
      // Copied out under the lock, since the question may be asked on a thread other than the one
      // that sets the answer.
      bool allow = false;
      o->record([&] {
        o->questions.push_back(q);
        allow = o->allowHoming;
      });
      return allow;
    };
    ui.openBusy = [o = seen](const std::string& title, const std::string& message) {
      o->record([&] { o->busy.push_back("open " + title + " " + message); });
    };
    ui.closeBusy = [o = seen] { o->record([&] { o->busy.push_back("close"); }); };
    ui.fillQuad = [o = seen](const std::array<XYPoint, 4>& corners, const std::array<double, 3>& colour) {
      o->record([&] { o->quads.emplace_back(corners, colour); });
    };
    setStageDeviceUi(ui);
    setFailureSink([o = seen](const std::string& text) { o->record([&] { o->failures.push_back(text); }); });
    // The event name is kept beside the id because unsubscribing needs both.
    subscriptions_ = {
        {events::SHOW_MESSAGE, events::subscribe(events::SHOW_MESSAGE,
                                                 [o = seen](const events::Event& e) {
                                                   o->record([&] { o->messages.push_back(e.args.at(0).asString()); });
                                                 })},
        {events::STAGE_STOPPED, events::subscribe(events::STAGE_STOPPED,
                                                  [o = seen](const events::Event& e) {
                                                    o->record([&] { o->stopped.push_back(e.args.at(0).asString()); });
                                                  })},
        {events::STAGE_MOVER, events::subscribe(events::STAGE_MOVER, [o = seen](const events::Event& e) {
           o->record([&] {
             o->movers.emplace_back(e.args.at(0).asString(), int(e.args.at(1).asInt()), e.args.at(2).asDouble());
           });
         })}};
  }
  void TearDown() override {
    // Events are cut off first; the sink and the window callbacks are emptied after that.
    for (auto& [event, id] : subscriptions_) events::unsubscribe(event, id);
    setFailureSink(nullptr);
    setStageDeviceUi({});
  }

  // Builds the stage without initialising it. The time-out of 0.3 s keeps tests with a silent
  // controller short, and it must stay below the 0.6 s reply delay used for late answers.
  std::shared_ptr<PhysikInstrumenteM687> makeStage(std::vector<std::pair<std::string, std::string>> keys = {}) {
    DeviceConfigMap config{{"port", Value(fake.port())}, {"timeout", Value(std::string("0.3"))}};
    for (auto& [key, value] : keys) config.set(key, Value(value));
    return std::make_shared<PhysikInstrumenteM687>("pi stage", config);
  }
  // Initialised, with the start-up commands forgotten.
  std::shared_ptr<PhysikInstrumenteM687> startedStage(std::vector<std::pair<std::string, std::string>> keys = {}) {
    // Also fills handlers, which positioner depends on; a test that starts from makeStage has to
    // fetch them itself.
    auto stage = makeStage(std::move(keys));
    stage->initialize();
    fake.clearReceived();
    handlers = stage->getHandlers();
    return stage;
  }
  // Axis 0 is x and 1 is y. With handlers still empty, at throws instead of reading out of range.
  // The cast is unchecked and relies on the stage offering positioners only.
  std::shared_ptr<PositionerHandler> positioner(int axis) {
    return std::static_pointer_cast<PositionerHandler>(handlers.at(size_t(axis)));
  }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  // Declared before handlers and so destroyed after them: whatever the handlers keep alive can
  // still reach its port.
  PiM687Fake fake;
  std::shared_ptr<Observed> seen = std::make_shared<Observed>();
  std::vector<HandlerPtr> handlers;
  std::vector<std::pair<std::string, events::SubscriptionId>> subscriptions_;
};

// Fixes the mapping that the other tests rely on. The program's x is the controller's axis 2 with
// its sign reversed, y is axis 1 unchanged, and millimetres become units a thousand times smaller.
TEST_F(PiStageTest, StartUpReadsThePositionInTheProgramsFrame) {
  fake.setPosition(1, 2.5);
  fake.setPosition(2, -1.0);
  auto stage = makeStage({{"softlimits", "((-1000, -2000), (3000, 4000))"}});
  // Until initialize has read the controller, the cache holds a marker and not a plausible
  // position such as 0.
  EXPECT_EQ(stage->cachedPosition()[0], PhysikInstrumenteM687::UNKNOWN_POSITION);
  stage->initialize();
  // Each servo command is followed by an error query, since the command itself has no reply. POS?
  // needs none, as its own answer shows whether it worked.
  EXPECT_EQ(fake.received(), "SVO 1 1\nERR?\nSVO 2 1\nERR?\nPOS?\n");
  // Axis 2 at -1.0 gives x = 1000, and axis 1 at 2.5 gives y = 2500.
  EXPECT_EQ(stage->cachedPosition(), (std::array<double, 2>{1000, 2500}));

  handlers = stage->getHandlers();
  ASSERT_EQ(handlers.size(), 2u);
  EXPECT_EQ(positioner(0)->name, "0 PI mover");
  EXPECT_EQ(positioner(1)->groupName, "1 stage motion");
  EXPECT_FALSE(positioner(0)->getIsEligibleForExperiments());
  // The configured corners are split by axis: x runs from -1000 to 3000, y from -2000 to 4000, for
  // soft and hard limits alike.
  EXPECT_EQ(positioner(0)->getSoftLimits(), (PositionerHandler::Limits{-1000, 3000}));
  EXPECT_EQ(positioner(1)->getHardLimits(), (PositionerHandler::Limits{-2000, 4000}));
  EXPECT_EQ(positioner(1)->getStepSizes().size(), 12u);
  EXPECT_EQ(positioner(1)->getStepSize(), 1);

  fake.setPosition(1, -0.25);
  // The cache still held 2500 from the start, so -250 shows that getPosition asks the controller
  // again.
  EXPECT_DOUBLE_EQ(positioner(1)->getPosition(), -250);
}

TEST_F(PiStageTest, ADepotSectionStartsTheStage) {
  // The depot is global, so it is emptied before the test and again at its end, which keeps this
  // stage out of other tests.
  resetDepot();
  testsupport::buildDepot("[pi]\ntype = " + std::string(PHYSIK_INSTRUMENTE_M687_CLASS) + "\nport = " + fake.port() +
                          "\ntimeout = 0.3\nsoftlimits = ((-100, -200), (100, 200))\n");
  // The dynamic cast yields null both for a missing handler and for one of another kind, so the
  // next check covers both.
  auto x = std::dynamic_pointer_cast<PositionerHandler>(depot().getHandlerWithName("0 PI mover"));
  ASSERT_TRUE(x);
  EXPECT_EQ(x->getSoftLimits(), (PositionerHandler::Limits{-100, 100}));
  // Nothing here calls initialize; building the depot has to send the start-up commands by itself.
  EXPECT_EQ(fake.received(), "SVO 1 1\nERR?\nSVO 2 1\nERR?\nPOS?\n");
  resetDepot();
}

TEST_F(PiStageTest, UnreadableSoftLimitsFallBackAndAPortIsAName) {
  // The registry builds it from text, as a configuration file gives it: `port` is a device path.
  const DeviceClass* cls = findDeviceClass(PHYSIK_INSTRUMENTE_M687_CLASS);
  ASSERT_TRUE(cls);
  DeviceConfigMap config{{"port", Value(std::string("/dev/ttyUSB0"))}, {"softlimits", Value(std::string("((1, 2))"))}};
  // Only construction is tested, so the device path does not have to exist.
  auto stage = std::dynamic_pointer_cast<PhysikInstrumenteM687>(cls->make("pi", config));
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage->configText("port"), "/dev/ttyUSB0");
  // A text with one pair is no rectangle, and the default travel of 67500 by 42500 either side of
  // zero is used instead.
  EXPECT_EQ(stage->softLimits().first.x, -67500);
  EXPECT_EQ(stage->softLimits().second.y, 42500);
  // Banned zones have no such fallback: going on without them would lift a protection the user
  // asked for, so construction fails.
  EXPECT_THAT(failure([&] { makeStage({{"bannedzones", "((0, 0), (1, 1)), oops"}}); }),
              HasSubstr("Device 'pi stage': key 'bannedzones'"));
}

// The target is divided by 1000, given its axis and sign, and written with six decimals: x = 1000
// becomes "MOV 2 -1.000000". After the error query the driver polls POS? until the stage rests.
TEST_F(PiStageTest, MovesSendMillimetresOnTheControllerAxisAndReportUntilSettled) {
  auto stage = startedStage();
  positioner(0)->moveAbsolute(1000);
  ASSERT_TRUE(seen->waitStopped(2));
  EXPECT_THAT(fake.received(), StartsWith("MOV 2 -1.000000\nERR?\nPOS?\n"));
  EXPECT_DOUBLE_EQ(fake.position(2), -1.0);
  EXPECT_DOUBLE_EQ(stage->cachedPosition()[0], 1000);
  {
    std::lock_guard l(seen->mutex);
    // Both axes are reported as stopped although only x was moved.
    EXPECT_EQ(seen->stopped, (std::vector<std::string>{"0 PI mover", "1 PI mover"}));
    // On the way: readings between start and target, for both axes.
    bool between = false;
    for (auto& [name, axis, pos] : seen->movers) {
      EXPECT_EQ(name, fmt::format("{} PI mover", axis));
      // Strictly between start and target, so reports of the end points alone would not pass.
      between = between || (axis == 0 && pos > 0 && pos < 1000);
    }
    EXPECT_TRUE(between);
  }
  EXPECT_FALSE(stage->isMoving(0));

  fake.clearReceived();
  positioner(1)->moveAbsolute(-2500);
  ASSERT_TRUE(seen->waitStopped(4));
  // The y axis keeps its sign: -2500 is sent as -2.500000.
  EXPECT_THAT(fake.received(), StartsWith("MOV 1 -2.500000\nERR?\n"));

  // Relative: nothing for no step, else from the position just read.
  fake.clearReceived();
  positioner(0)->moveRelative(0);
  EXPECT_EQ(count(fake.received(), "MOV"), 0u);
  fake.clearReceived();
  positioner(0)->moveRelative(500);
  ASSERT_TRUE(seen->waitStopped(6));
  // The position is read first, and the target built on it: 1000 + 500 = 1500, sent as -1.500000.
  EXPECT_THAT(fake.received(), StartsWith("POS?\nMOV 2 -1.500000\nERR?\n"));
}

TEST_F(PiStageTest, WhenAMoveEndsTheAxisTakesTheNextMoveAtOnce) {
  auto stage = startedStage();
  // A listener that moves on as soon as the stage stops, as sequences of moves do.
  std::atomic<bool> movedOn = false;
  // The move is requested from inside the stop event, so the axis must already be marked free when
  // the event is published, or the request would be ignored as a second move. The exchange lets it
  // happen once; otherwise the stop of the second move would ask for yet another.
  auto id = events::subscribe(events::STAGE_STOPPED, [&](const events::Event& e) {
    if (e.args.at(0).asString() == "0 PI mover" && !movedOn.exchange(true)) stage->moveXYAbsolute(0, 2000);
  });
  positioner(0)->moveAbsolute(1000);
  // The result is kept and checked only after unsubscribing, because a failed ASSERT returns at
  // once and the listener refers to local variables.
  bool settled = seen->waitStopped(4);
  events::unsubscribe(events::STAGE_STOPPED, id);
  ASSERT_TRUE(settled);
  EXPECT_EQ(count(fake.received(), "MOV 2 -2.000000\n"), 1u);
  EXPECT_DOUBLE_EQ(fake.position(2), -2.0);
}

TEST_F(PiStageTest, APositionLostDuringAMoveEndsItAndFreesTheAxes) {
  auto stage = startedStage();
  // So many steps keep the move under way long enough for the controller to fall silent in the
  // middle of it.
  fake.setMoveSteps(1000);
  positioner(0)->moveAbsolute(50000);
  // Waiting for a first reading makes sure the silence hits the watching of the move and not the
  // MOV command.
  ASSERT_TRUE(seen->waitFor([&] { return !seen->movers.empty(); }));
  fake.setSilent(true);
  ASSERT_TRUE(seen->waitStopped(2));
  EXPECT_FALSE(stage->isMoving(0));
  {
    std::lock_guard l(seen->mutex);
    // One report for the whole lost move, not one for each failed reading. Both axes are still
    // reported as stopped, so nobody waits for them in vain.
    ASSERT_EQ(seen->failures.size(), 1u);
    EXPECT_THAT(seen->failures[0], HasSubstr("pi stage: reading the XY stage position while it moves"));
  }
  fake.setSilent(false);
  fake.clearReceived();
  positioner(0)->moveAbsolute(1000);
  EXPECT_THAT(fake.received(), StartsWith("MOV 2 -1.000000\n"));
  ASSERT_TRUE(seen->waitStopped(4));
}

TEST_F(PiStageTest, ASecondMoveOfAMovingAxisIsIgnored) {
  auto stage = startedStage();
  // The slow move keeps x busy while the second request arrives. That request returns without an
  // error and sends nothing.
  fake.setMoveSteps(50);
  positioner(0)->moveAbsolute(50000);
  positioner(0)->moveAbsolute(20000);
  positioner(1)->moveAbsolute(1000);  // the other axis is free
  // Two accepted moves with two stops each; the ignored request adds none.
  ASSERT_TRUE(seen->waitStopped(4));
  std::string sent = fake.received();
  EXPECT_EQ(count(sent, "MOV 2"), 1u);
  EXPECT_EQ(count(sent, "MOV 2 -50.000000\n"), 1u);
  EXPECT_EQ(count(sent, "MOV 1 1.000000\n"), 1u);
  EXPECT_DOUBLE_EQ(fake.position(2), -50);
}

TEST_F(PiStageTest, UnsafeMovesAreRefusedBeforeAnythingIsSent) {
  // The first zone covers x from 400 to 600 at y = 0, so it lies between the start and 1000 but
  // not between the start and 300.
  auto stage = startedStage({{"bannedzones", "((400, -100), (600, 100)), ((-5000, 3000), (-4000, 4000))"}});
  EXPECT_EQ(failure([&] { positioner(0)->moveAbsolute(1000); }), "Moving axis 0 to 1000 would pass through unsafe zone");
  // The path leads away to 70000, past the default limit of 67500, and the limit check answers
  // before the zone check.
  EXPECT_THAT(failure([&] { positioner(0)->moveAbsolute(70000); }), HasSubstr("outside soft motion limits"));
  EXPECT_EQ(fake.received(), "");
  EXPECT_FALSE(stage->isMoving(0));
  // A path short of the zone goes.
  positioner(0)->moveAbsolute(300);
  ASSERT_TRUE(seen->waitStopped(2));
  EXPECT_THAT(fake.received(), StartsWith("MOV 2 -0.300000\n"));
  // Zones reach the macro stage view as filled quadrilaterals.
  events::publish(MACRO_STAGE_XY_DRAW_EVENT);
  // Locked only after publishing, because fillQuad records under the same mutex and would block
  // for ever.
  std::lock_guard l(seen->mutex);
  ASSERT_EQ(seen->quads.size(), 2u);
  auto [corners, colour] = seen->quads[1];
  EXPECT_EQ(colour, (std::array<double, 3>{1, 0.6, 0.6}));
  // The corners follow the outline, changing one coordinate at a time; a diagonal step would draw
  // crossed triangles.
  const double expected[4][2] = {{-5000, 3000}, {-5000, 4000}, {-4000, 4000}, {-4000, 3000}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(corners[size_t(i)].x, expected[i][0]);
    EXPECT_EQ(corners[size_t(i)].y, expected[i][1]);
  }
}

TEST_F(PiStageTest, ControllerErrorsFailTheCommandAndFreeTheAxis) {
  auto stage = startedStage();
  struct Case {
    int code;
    const char* text;
  } cases[] = {{7, "Position out of limits"},
               {-1024, "Position error too large; servo automatically switched off"},
               {99, "Unknown error code [99]"}};
  // The same move is repeated each time, which works only if the failure before it freed the axis:
  // a move of a busy axis is ignored and would raise no error.
  for (const Case& c : cases) {
    fake.failNextCommand(c.code);
    EXPECT_EQ(failure([&] { positioner(0)->moveAbsolute(1000); }),
              std::string("Error issuing command [MOV 2 -1.000000] to the XY stage controller: ") + c.text);
    EXPECT_FALSE(stage->isMoving(0)) << c.code;
  }
  // The controller's own limit check: the same failure, from its real state.
  EXPECT_THAT(failure([&] { stage->moveXYAbsolute(1, 80000); }), HasSubstr("Position out of limits"));

  // An abort halts the stage; the controller's "stopped by command" is no error.
  fake.clearReceived();
  events::publish(events::USER_ABORT);
  // Aborting sends the halt whether or not an axis is moving, and checks it like any other
  // command.
  EXPECT_EQ(fake.received(), "HLT\nERR?\n");
  fake.failNextCommand(2);
  events::publish(events::USER_ABORT);
  std::lock_guard l(seen->mutex);
  // The publisher of the abort gets no exception; the failure goes to the sink. A single entry
  // also shows that the first abort reported nothing.
  ASSERT_EQ(seen->failures.size(), 1u);
  EXPECT_THAT(seen->failures[0], HasSubstr("Error issuing command [HLT] to the XY stage controller: Unknown command"));
}

TEST_F(PiStageTest, AControllerThatMisbehavesGivesClearFailures) {
  fake.setPosition(1, 2.5);
  fake.setPosition(2, -1.0);
  auto stage = startedStage();

  fake.setSilent(true);
  // A query is named alone in the message. A plain command has no reply to miss, so the message
  // below names the ERR? that went unanswered and the command before it.
  EXPECT_EQ(failure([&] { stage->getXYPosition(); }), "pi stage: no reply from the XY stage controller to [POS?]");
  EXPECT_EQ(failure([&] { stage->sendXYCommand("SVO 1 1"); }),
            "pi stage: no reply from the XY stage controller to [ERR?] after [SVO 1 1]");
  fake.setSilent(false);

  fake.setGarbage(true);
  // Line ends in the quoted reply are written as \n, which keeps the message on one line.
  EXPECT_EQ(failure([&] { stage->getXYPosition(); }),
            "pi stage: unreadable position from the XY stage controller: [?#x=!\\n?#x=!\\n]");
  EXPECT_THAT(failure([&] { stage->sendXYCommand("SVO 1 1"); }),
              HasSubstr("the XY stage controller's error code after [SVO 1 1] is unreadable"));
  fake.setGarbage(false);
  // Nothing unreadable reached the cache.
  EXPECT_EQ(stage->cachedPosition(), (std::array<double, 2>{1000, 2500}));

  // A late reply is not taken for the next command's.
  fake.setReplyDelay(0.6);
  // The reply takes 0.6 s and the driver waits 0.3 s, so it gives up while the answer is still to
  // come.
  EXPECT_THAT(failure([&] { stage->getXYPosition(); }), HasSubstr("no reply"));
  fake.setPosition(1, 3.0);
  // The late answer has to be waiting on the line before the next query goes out, or the test
  // would not show that it is discarded.
  ASSERT_TRUE(fake.waitUntilDelivered());
  fake.setReplyDelay(0);
  // An answer from before the change would give y = 2500 instead of 3000.
  EXPECT_EQ(stage->getXYPosition(), (std::array<double, 2>{1000, 3000}));
}

TEST_F(PiStageTest, ALostLineFailsUntilTheControllerIsBack) {
  auto stage = startedStage();
  fake.dropConnection();
  EXPECT_THAT(failure([&] { stage->getXYPosition(); }), StartsWith("pi stage: "));
  // The first failure closed the port, so this call already tries to open it again and reports
  // that instead.
  EXPECT_THAT(failure([&] { stage->getXYPosition(); }), HasSubstr("cannot open serial port " + fake.port()));
  fake.reconnect();
  fake.setPosition(2, 0.5);
  EXPECT_EQ(stage->getXYPosition()[0], -500);
  // Reopening happens within the next query and repeats none of the start-up commands.
  EXPECT_EQ(fake.received(), "POS?\n");
}

TEST_F(PiStageTest, AnUnreferencedStageIsHomedWithConsent) {
  fake.setReferenced(false);
  auto stage = startedStage();
  seen->allowHoming = true;
  // Returns only after homing has finished, as the check right below it does without a wait.
  positioner(0)->moveAbsolute(1000);
  EXPECT_TRUE(fake.referenced());
  // In the literals below, \x05 stands apart from "FRF?" because a hex escape would swallow the F
  // as a further digit.
  std::string sent = fake.received();
  // The refused move is what starts homing: both servos are switched on first, then FRF starts the
  // search and the single byte 5 polls for its end.
  EXPECT_THAT(sent, StartsWith("MOV 2 -1.000000\nERR?\nSVO 1 1\nERR?\nSVO 2 1\nERR?\nFRF\n\x05\x05"));
  EXPECT_EQ(count(sent, "\x05"), 3u);  // busy twice, then done
  // Once homed, the move the controller refused is made.
  EXPECT_THAT(sent, HasSubstr("\x05" "FRF?\nMOV 2 -1.000000\nERR?\n"));
  // Homing and the move each watch the stage until it settles.
  ASSERT_TRUE(seen->waitStopped(4));
  EXPECT_DOUBLE_EQ(fake.position(2), -1.0);
  std::lock_guard l(seen->mutex);
  // Asked once: the move repeated after homing does not bring the question up again.
  EXPECT_EQ(seen->questions, (std::vector<std::string>{PhysikInstrumenteM687::HOMING_QUESTION}));
  EXPECT_EQ(seen->busy, (std::vector<std::string>{"open Busy... Homing stage", "close"}));
  EXPECT_EQ(seen->messages, (std::vector<std::string>{"Homing successful."}));
}

TEST_F(PiStageTest, HomingDeclinedOrFailedLeavesTheMoveFailed) {
  fake.setReferenced(false);
  auto stage = startedStage({{"homingtimeout", "0.5"}});
  // When homing does not succeed, the caller gets the error of the original move, while the reason
  // for the failed homing goes to the user as a message.
  const std::string notReferenced = "Error issuing command [MOV 2 -1.000000] to the XY stage controller: Can't move";

  // Permission is still refused here, so no homing command may go out.
  EXPECT_THAT(failure([&] { positioner(0)->moveAbsolute(1000); }), StartsWith(notReferenced));
  EXPECT_EQ(count(fake.received(), "FRF"), 0u);
  EXPECT_FALSE(stage->isMoving(0));

  seen->allowHoming = true;
  fake.setHomingFailsOn(2);
  EXPECT_THAT(failure([&] { positioner(0)->moveAbsolute(1000); }), StartsWith(notReferenced));
  EXPECT_FALSE(stage->isMoving(0));
  {
    std::lock_guard l(seen->mutex);
    EXPECT_EQ(seen->messages, (std::vector<std::string>{"There was a problem homing motor 2.\n"}));
  }

  // Silence about the axes' state is no success.
  fake.ignore("FRF?");
  // Zero makes homing work for both motors again, leaving the unanswered FRF? as the only cause of
  // failure.
  fake.setHomingFailsOn(0);
  EXPECT_THAT(failure([&] { positioner(0)->moveAbsolute(1000); }), StartsWith(notReferenced));
  {
    std::lock_guard l(seen->mutex);
    EXPECT_EQ(seen->messages.back(), "The XY stage controller did not say whether its motors are homed.\n");
  }
  // The previous round may have left the axes homed, and then the next move would simply be
  // carried out.
  fake.setReferenced(false);

  // A controller that never finishes homing is given up on.
  fake.setHomingPolls(0);
  // Here the time-out itself reaches the caller, in place of the refused move's error.
  EXPECT_EQ(failure([&] { positioner(0)->moveAbsolute(1000); }),
            "pi stage: the XY stage did not finish homing within 0.5 s");
  EXPECT_FALSE(stage->isMoving(0));
  std::lock_guard l(seen->mutex);
  // Four moves ask four times, but the declined one opens no busy window. The other three each
  // close theirs, even after the time-out.
  EXPECT_EQ(seen->questions.size(), 4u);
  EXPECT_EQ(seen->busy, (std::vector<std::string>{"open Busy... Homing stage", "close", "open Busy... Homing stage",
                                                  "close", "open Busy... Homing stage", "close"}));
}

TEST_F(PiStageTest, ProgramExitSwitchesTheServosOffAndClosesTheLine) {
  auto stage = startedStage();
  events::publish(events::PROGRAM_EXIT);
  // Both servos are switched off in axis order, each with its error query, before publish returns.
  EXPECT_EQ(fake.received(), "SVO 1 0\nERR?\nSVO 2 0\nERR?\n");
}

}  // namespace
