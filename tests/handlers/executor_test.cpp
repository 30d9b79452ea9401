/*
 * Checks how executor handlers turn tables of timed device actions into digital words and analog
 * levels for a board. Tests register client devices on numbered lines, fill an ActionTable, then
 * compile or execute it and compare the result with what a fake board recorded. The same lines are
 * also driven directly, by line switches, trigger pulses, snapshots and analog moves. Handlers
 * meet through shared state, the depot and published events, so the fixture resets the depot
 * around its tests and local event subscriptions are removed by hand. Timed tests run on a virtual
 * clock, which must be set up before anything is pulsed or played.
 */
#include "vantrel/handlers/executor.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "handlers/virtualClock.h"
#include "vantrel/depot.h"
#include "vantrel/experiment/actionTable.h"
#include "vantrel/handlers/analogLine.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/simpleExecutor.h"

using namespace vantrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Step = std::pair<Decimal, uint64_t>;

namespace {

// Turns an exception into its message, so a test can compare the exact text. When nothing is
// thrown it returns "no failure", which then shows up in the mismatch. Exceptions not derived from
// std::exception pass through.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// Builds a device with empty callbacks: it serves as an identity that can own a line or appear in
// a table, and has no behaviour of its own.
HandlerPtr plain(const std::string& name, const std::string& type = GENERIC_DEVICE) {
  return std::make_shared<DeviceHandler>(name, "group", true, DeviceHandler::Callbacks{}, type);
}

// Parses decimals from text, so 0.1 or 1E-30 is exact instead of being rounded through a double
// first.
Decimal d(const char* text) { return Decimal(text); }

// A board whose outputs are plain fields; it records what the handler asks of it.
struct FakeBoard {
  // Guards word and writes, which a playback thread or line-switching threads may touch while the
  // test runs. The other fields are accessed without it.
  std::mutex mutex;
  uint64_t word = 0;
  // Indexed by line number. The starting levels all differ, so a test can tell an untouched line
  // from one that was set.
  std::vector<double> levels{0.5, 1.5, 2.5, 3.5};
  std::vector<uint64_t> writes;
  struct Run {
    CompiledStateList states;
    size_t start, stop;
    int reps;
    std::optional<Decimal> repDuration;
  };
  std::vector<Run> runs;
  std::vector<DigitalSequence> sequences;
  std::promise<void> written;
  size_t awaitedWrites = 0;  // fulfils `written` when that many words were written

  // The lambdas capture this, so the board must outlive every handler built from them. A test may
  // replace single callbacks in the returned struct before it creates the handler.
  ExecutorHandler::Callbacks callbacks(bool hardwareSnaps = true) {
    ExecutorHandler::Callbacks cb;
    cb.examineActions = [](ActionTable&) {};
    cb.executeTable = [this](const CompiledStateList& s, size_t start, size_t stop, int reps,
                             const std::optional<Decimal>& rep) {
      runs.push_back({s, start, stop, reps, rep});
      return Value("ran");
    };
    cb.readDigital = [this] {
      std::lock_guard l(mutex);
      return word;
    };
    cb.writeDigital = [this](uint64_t w) {
      std::lock_guard l(mutex);
      word = w;
      writes.push_back(w);
      // Tests for equality, not for "at least", because a promise can be fulfilled once. The size
      // is already 1 or more here, so the default of 0 leaves the promise alone.
      if (writes.size() == awaitedWrites) written.set_value();
    };
    cb.getAnalog = [this](int line) { return levels.at(static_cast<size_t>(line)); };
    cb.setAnalog = [this](int line, double level) { levels.at(static_cast<size_t>(line)) = level; };
    // Left empty, this callback makes the executor play a snapshot step by step through
    // writeDigital instead of handing over the whole sequence.
    if (hardwareSnaps) cb.runSequence = [this](const DigitalSequence& s) { sequences.push_back(s); };
    return cb;
  }
};

// Resets the depot before and after a test, so handlers added by one test cannot be found by name,
// or take part in a snapshot, in the next.
class Executor : public ::testing::Test {
 protected:
  void SetUp() override { resetDepot(); }
  void TearDown() override { resetDepot(); }

  // Gives a board with 16 digital and 4 analog lines. Without a range, levels are not bounded,
  // which lets other tests use levels such as 80.
  std::shared_ptr<AnalogDigitalExecutorHandler> makeBoard(std::optional<AnalogMixin::Range> range = std::nullopt) {
    return AnalogDigitalExecutorHandler::create("board", "executor", board.callbacks(), 16, 4, range);
  }

  FakeBoard board;
};

// Compiling starts from the word and levels read from the board, applies the entries in time order
// and yields one full state per distinct time. Six entries at times 0, 5 and 7 give three states.
TEST_F(Executor, EntriesAtOneTimeCompileToOneCompleteState) {
  auto exec = makeBoard();
  auto cam = plain("cam"), light = plain("light");
  exec->registerDigital(cam, 2);
  // The line number may be text. The returned proxy and the client itself both stand for the line:
  // the table below switches it on through the proxy and off through the client.
  auto lightProxy = exec->registerDigital(light, "0");
  board.word = uint64_t{1} << 9;  // a line nobody drives keeps its level
  ActionTable t;
  t.addAction(0, cam, true);
  t.addAction(0, lightProxy, true);
  t.addAction(0, cam, true);  // the same action twice counts once
  t.addAction(5, light, false);
  t.addAction(5, exec, Value());  // the executor's own entry changes nothing
  t.addAction(7, exec, Value());  // ... but still gives a state at its time
  CompiledStateList states = exec->compile(t, 0, t.size());
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].time, Decimal(0));
  EXPECT_EQ(states[0].state.digital, (uint64_t{1} << 9) | 0b101);
  EXPECT_EQ(states[1].time, Decimal(5));
  EXPECT_EQ(states[1].state.digital, (uint64_t{1} << 9) | 0b100);
  EXPECT_EQ(states[2].time, Decimal(7));
  EXPECT_EQ(states[2].state, states[1].state);
  EXPECT_EQ(states[0].state.analog, board.levels);  // levels as read from the board

  // Repeating an action is harmless, but two different values for one client at one time have no
  // defined result, so compiling fails. An entry of another client in between does not hide the
  // clash.
  ActionTable conflict;
  conflict.addAction(3, cam, true);
  conflict.addAction(3, light, true);
  conflict.addAction(3, cam, false);
  EXPECT_EQ(failure([&] { exec->compile(conflict, 0, 3); }),
            "Simultaneous actions with same hander, <generic device named cam in group group>.");
  // A slice compiles only its own entries; the entries 1e-30 ms apart stay two states.
  ActionTable close;
  close.addAction(0, cam, true);
  close.addAction(d("1E-30"), cam, false);
  close.addAction(1, light, true);
  EXPECT_EQ(exec->compile(close, 0, 2).size(), 2u);
  // A stop beyond the end is cut to the table's size: entries 1 and 2 remain, at 1E-30 and 1,
  // which gives two states.
  EXPECT_EQ(exec->compile(close, 1, 99).size(), 2u);
}

TEST_F(Executor, ClearingALineClearsBitsAboveTheLineCountToo) {
  auto exec = makeBoard();
  auto client = plain("client");
  exec->registerDigital(client, 3);
  const uint64_t start = 0xFFFF | (uint64_t{1} << 20) | (uint64_t{1} << 63);
  board.word = start;
  ActionTable t;
  t.addAction(0, client, false);
  EXPECT_EQ(exec->compile(t, 0, 1)[0].state.digital, 0xFFFF & ~uint64_t{8});
  t.set(0, Action{Decimal(0), client, true});
  EXPECT_EQ(exec->compile(t, 0, 1)[0].state.digital, start);  // setting leaves the high bits alone

  exec->setDigital(Value(3), false);
  EXPECT_EQ(board.word, 0xFFFF & ~uint64_t{8});
  exec->setDigital(std::nullopt, true);
  exec->setDigital(Value(), true);
  EXPECT_EQ(board.writes.size(), 1u);  // no line: nothing happens
  exec->setDigital(Value(3), true);
  EXPECT_EQ(board.word, 0xFFFFu);
  board.word = 0b1010'0101;
  // Bits outside the mask come from the board and bits inside it from the value: the upper four
  // stay 1010, the lower four become 1010, and the value's own bits 4 and 5 are ignored.
  exec->digital()->writeWithMask(0b1111, 0b0011'1010);
  EXPECT_EQ(board.word, 0b1010'1010u);
}

// Switching a line reads the word, changes one bit and writes it back. Unless the executor keeps
// these steps together, two threads can read the same word and the later write drops the other's
// bit.
TEST_F(Executor, LinesSwitchedFromTwoThreadsKeepEachOthersChanges) {
  // The board is slow to answer a read, as a remote one is: another thread's change can land
  // between the read and the write of a line change.
  auto cb = board.callbacks();
  cb.readDigital = [this] {
    uint64_t w;
    {
      std::lock_guard l(board.mutex);
      w = board.word;
    }
    // The lock is released before yielding, so the other thread gets a real chance to write
    // between this read and the write that follows it.
    std::this_thread::yield();
    return w;
  };
  auto exec = AnalogDigitalExecutorHandler::create("board", "executor", cb, 16, 4, std::nullopt);
  // Whether a change gets lost depends on scheduling, so one round would prove little. Both
  // threads are joined before the word is checked, and it is reset while neither runs.
  for (int round = 0; round < 100; ++round) {
    board.word = 0;
    auto switchOn = [&](int first) {
      for (int line = first; line < first + 8; ++line) exec->setDigital(Value(line), true);
    };
    std::thread low(switchOn, 0), high(switchOn, 8);
    low.join();
    high.join();
    ASSERT_EQ(board.word, 0xFFFFu) << "round " << round;
  }
}

TEST_F(Executor, AnalogEntriesBecomeNativeLevels) {
  auto exec = makeBoard();
  auto piezo = plain("piezo", GENERIC_POSITIONER);
  auto line = exec->registerAnalog(piezo, 1, 10, 2);
  EXPECT_EQ(line->name, "piezo");
  EXPECT_EQ(line->groupName, "board analogs");
  EXPECT_TRUE(line->getIsEligibleForExperiments());
  // Rows are keyed by wavelength as text. An indexed action picks the row nearest its wavelength,
  // then the element, and the result goes through the same offset and gain as a plain position.
  line->setPositions(Value::map({{"488", Value::tuple({1.0, 2.0, 3.0})},
                                 {"561", Value::tuple({4.0, 5.0, 6.0})},
                                 {"default", Value::tuple({7.0, 8.0, 9.0})}}));
  ActionTable t;
  t.addAction(0, piezo, 5.0);                          // 2 x (10 + 5)
  t.addAction(1, piezo, Value::tuple({1, 500}));       // row "488", element 1
  t.addAction(2, line, Value::tuple({0, "default"}));  // the line handler itself is a client too
  t.addAction(3, piezo, Value::list({2}));             // no wavelength: the default row
  CompiledStateList s = exec->compile(t, 0, t.size());
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].state.analog, (std::vector<double>{0.5, 30, 2.5, 3.5}));
  // 500 is 12 away from 488 and 61 from 561, so row "488" is used; its element 1 is 2.0, hence 2 x
  // (10 + 2) = 24.
  EXPECT_EQ((*s[1].state.analog)[1], 24.0);
  // Element 0 of the default row is 7.0, hence 2 x (10 + 7) = 34. The next entry takes element 2
  // of that row, 9.0, and gives 38.
  EXPECT_EQ((*s[2].state.analog)[1], 34.0);
  EXPECT_EQ((*s[3].state.analog)[1], 38.0);
  EXPECT_EQ(s[3].state.digital, 0u);

  // Direct moves reach the board at once: 2 x (10 + 1) = 22. The relative move starts from the
  // position derived from that level, so 1 - 3 = -2 gives 2 x 8 = 16.
  line->moveAbsolute(1);
  EXPECT_EQ(board.levels[1], 22.0);
  EXPECT_DOUBLE_EQ(line->getPosition(), 1.0);
  line->moveRelative(-3);
  EXPECT_EQ(board.levels[1], 16.0);

  // Leaving a bad parameter to the board would play nonsense: it fails compilation instead.
  t.addAction(4, piezo, "up");
  EXPECT_THAT(failure([&] { exec->compile(t, 0, t.size()); }), HasSubstr("Bad position 'up' for analog line 1"));
}

TEST(AnalogLine, IndexedPositionRows) {
  FakeBoard board;
  auto exec = AnalogExecutorHandler::create("dac", "executor", board.callbacks(), 2);
  auto line = exec->registerAnalog(plain("rotator"), 0);
  // Holds both a None row and a default row, so the cases below can show which one wins when an
  // action names no wavelength.
  Value table = Value::map({{"488", Value::list({1.0, 2.0, 3.0})},
                            {"561", Value::list({4.0, 5.0, 6.0})},
                            {"default", Value::list({7.0, 8.0, 9.0})},
                            {Value(), Value::list({-1.0, -2.0})}});
  line->setPositions(table);
  struct Case {
    int64_t index;
    Value wavelength;
    double expected;
  };
  // 524.5 lies 36.5 from both 488 and 561. 525 is 37 from 488 but 36 from 561, so it moves to the
  // second row. Index -1 counts from the end of the row. Asking for "default" also reads the None
  // row when there is one: -2.0, not 8.0.
  for (const Case& c : std::vector<Case>{{1, 500, 2.0},
                                         {1, 524.5, 2.0},  // a tie goes to the first key in map order
                                         {1, 525, 5.0},
                                         {2, 700, 6.0},
                                         {-1, 488, 3.0},
                                         {0, Value(), -1.0},  // no wavelength: the row under None first
                                         {1, "default", -2.0}}) {
    EXPECT_EQ(line->indexedPosition(c.index, c.wavelength), c.expected) << c.wavelength.repr();
  }
  EXPECT_THAT(failure([&] { line->indexedPosition(5, 488); }), HasSubstr("Index 5 is outside the 3 indexed positions"));

  // With neither a None row nor a default row, a request without a wavelength has nothing to fall
  // back on and fails, even though just one row exists.
  line->setPositions(Value::map({{"488", Value::list({1.0})}}));
  EXPECT_EQ(failure([&] { line->indexedPosition(0); }),
            "No wavelength specified, and no default in indexed positions.");
  // A plain list applies to every wavelength, so the 488 is ignored. A value that is neither a map
  // nor a list is refused when it is set, not at the first lookup.
  line->setPositions(Value::list({11.0, 12.0}));
  EXPECT_EQ(line->indexedPosition(1, 488), 12.0);
  EXPECT_THROW(line->setPositions(Value(3)), std::invalid_argument);
}

// A movement time may be absent, which gives two zeros, be a fixed number, which comes back with 0
// as its second part, or be computed by a function that returns both parts.
TEST(AnalogLine, MovementTimes) {
  FakeBoard board;
  auto exec = AnalogExecutorHandler::create("dac", "executor", board.callbacks(), 3);
  auto none = exec->registerAnalog(plain("a"), 0);
  auto fixed = exec->registerAnalog(plain("b"), 1, 0, 1, MovementTime(Decimal(5)));
  int calls = 0;
  auto computed =
      exec->registerAnalog(plain("c"), 2, 0, 1, MovementTime([&](double start, double stop) {
                             ++calls;
                             return std::pair<Decimal, Decimal>{Decimal::fromDouble(stop - start), d("0.5")};
                           }));
  EXPECT_EQ(none->getMovementTime(0, 3), (std::pair<Decimal, Decimal>{0, 0}));
  EXPECT_EQ(fixed->getMovementTime(0, 3), (std::pair<Decimal, Decimal>{5, 0}));
  // Only the distance is given, so the function's start and stop must differ by 2. The result is
  // kept per distance, and the second request does not call the function.
  EXPECT_EQ(computed->getDeltaMovementTime(2), (std::pair<Decimal, Decimal>{2, d("0.5")}));
  computed->getDeltaMovementTime(2);
  EXPECT_EQ(calls, 1);  // cached per delta
  // Finding a position means dividing the level by the gain, so a gain of 0 has to fail instead of
  // giving an infinite or undefined position.
  auto zeroGain = exec->registerAnalog(plain("d"), 0, 0, 0);
  EXPECT_THAT(failure([&] { zeroGain->getPosition(); }), HasSubstr("has a gain of 0"));
}

TEST_F(Executor, RunnableLinesStopAtTheFirstForeignHandler) {
  auto exec = makeBoard();
  auto cam = plain("cam"), stage = plain("2 stage", STAGE_POSITIONER), piezo = plain("piezo");
  exec->registerDigital(cam, 2);
  exec->registerAnalog(piezo, 0);
  auto slm = std::make_shared<DelegateTrigger>("slm", "slm group", true, SimpleExecutor::Callbacks{});
  slm->delegateTo(HandlerPtr(exec), 4);
  ActionTable t;
  t.addToggle(0, slm);  // two entries on the delegate's proxy
  t.addAction(1, cam, true);
  t.addAction(1, piezo, 3.0);
  t.addAction(2, exec, Value());
  t.addAction(3, stage, 10.0);  // not on an analogue line: the executor cannot run it
  t.addAction(4, cam, false);
  t.addAction(5, cam, true);
  // The toggle fills slots 0 and 1, then cam, piezo and the executor itself fill 2 to 4. The stage
  // in slot 5 ends the run, so the count from 0 is 5 and from 5 it is 0.
  EXPECT_EQ(exec->getNumRunnableLines(t, 0), 5u);
  EXPECT_EQ(exec->getNumRunnableLines(t, 5), 0u);
  EXPECT_EQ(exec->getNumRunnableLines(t, 6), 2u);
  EXPECT_EQ(exec->getNumRunnableLines(t, 99), 0u);
  t.set(6, std::nullopt);  // a deleted slot is passed over
  // The empty slot still counts towards the length, because the result is a span of table slots:
  // slots 6 and 7 give 2.
  EXPECT_EQ(exec->getNumRunnableLines(t, 6), 2u);
}

TEST_F(Executor, ExecuteTableHandsTheCompiledListToTheBoard) {
  auto exec = makeBoard();
  auto cam = plain("cam");
  exec->registerDigital(cam, 1);
  std::vector<events::Args> lights;
  // The lambda refers to the local lights, so it has to be unsubscribed before the test ends;
  // otherwise a later event would write to a dead vector.
  auto id = events::subscribe(events::UPDATE_STATUS_LIGHT, [&](const events::Event& e) { lights.push_back(e.args); });
  ActionTable t;
  t.addAction(0, cam, true);
  t.addAction(d("0.1"), cam, false);
  t.addAction(9, cam, true);
  t.addAction(10, cam, false);
  Value result = exec->executeTable(t, 2, 4, 3, Decimal(100));
  events::unsubscribe(events::UPDATE_STATUS_LIGHT, id);
  EXPECT_EQ(result, Value("ran"));
  ASSERT_EQ(lights.size(), 1u);
  EXPECT_THAT(lights[0],
              ElementsAre(Value("device waiting"), Value("Waiting for\nboard to finish"), Value::tuple({255, 255, 0})));
  ASSERT_EQ(board.runs.size(), 1u);
  const auto& run = board.runs[0];
  // The board gets a compiled list and not the table, so its bounds are counted in states: table
  // slots 2 to 4 become 0 to 2.
  EXPECT_EQ(run.start, 0u);
  EXPECT_EQ(run.stop, 2u);
  EXPECT_EQ(run.reps, 3);
  EXPECT_EQ(run.repDuration, Decimal(100));
  ASSERT_EQ(run.states.size(), 2u);
  EXPECT_EQ(run.states[0].time, Decimal(9));  // times are not shifted here
  EXPECT_EQ(run.states[0].state.digital, 2u);
  EXPECT_EQ(run.states[1].state.digital, 0u);
}

TEST_F(Executor, LineNumbersAndLevelsOutsideTheBoardFail) {
  auto exec = makeBoard(AnalogMixin::Range{0, 10});
  auto client = plain("client");
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Each call must fail with its exact message before anything is written. A value that is no line
  // number at all gets a different message from a number beyond the board.
  std::vector<Case> cases = {
      {[&] { exec->registerDigital(client, 16); }, "Digital line 16 is outside the 16 lines of executor board."},
      {[&] { exec->registerDigital(client, -1); }, "Bad digital line number -1."},
      {[&] { exec->registerDigital(client, "abc"); }, "Bad digital line number 'abc'."},
      {[&] { exec->registerDigital(client, Value()); }, "Bad digital line number None."},
      {[&] { exec->setDigital(Value(64), true); }, "Digital line 64 is outside the 16 lines of executor board."},
      {[&] { exec->registerAnalog(client, 4); }, "Analog line 4 is outside the 4 lines of executor board."},
      {[&] { exec->setAnalogLine(-2, 1); }, "Analog line -2 is outside the 4 lines of executor board."},
      {[&] { exec->getAnalogLine(9); }, "Analog line 9 is outside the 4 lines of executor board."},
      {[&] { exec->setAnalogLine(0, NAN); }, "Analog level nan for line 0 of executor board is not a finite number."},
      {[&] { exec->setAnalogLine(0, 10.5); },
       "Analog level 10.5 for line 0 of executor board is outside the range [0, 10]."},
      {[&] { DigitalExecutorHandler::create("wide", "executor", board.callbacks(), 65); },
       "Executor wide: 65 digital lines do not fit in a 64-bit word."},
  };
  for (auto& c : cases) EXPECT_EQ(failure(c.call), c.message);
  EXPECT_TRUE(board.writes.empty());

  // Lines given as text or whole numbers are accepted.
  exec->registerDigital(plain("a"), " 15");
  exec->registerDigital(plain("b"), 2.0);
  EXPECT_EQ(exec->digital()->lineOf(exec->digital()->clients().back().first.get()), 2);

  // An entry whose level is out of range fails compilation; nothing reaches the board.
  auto piezo = plain("piezo");
  // With a gain of 100, position 0.05 gives level 5, which fits, and 0.25 gives 25, which does
  // not. Levels are checked while compiling, so one bad entry keeps the whole table from the
  // board, the good entry included.
  exec->registerAnalog(piezo, 3, 0, 100);
  ActionTable t;
  t.addAction(0, piezo, 0.05);
  t.addAction(1, piezo, 0.25);
  EXPECT_EQ(failure([&] { exec->executeTable(t, 0, 2, 1, std::nullopt); }),
            "Analog level 25 for line 3 of executor board is outside the range [0, 10].");
  EXPECT_TRUE(board.runs.empty());
}

// Both executors receive the board's full set of callbacks, so what they support is decided by the
// kind of executor and not by which callbacks are filled in.
TEST_F(Executor, MissingCapabilitiesFail) {
  auto digitalOnly = DigitalExecutorHandler::create("d", "executor", board.callbacks(), 8);
  auto analogOnly = AnalogExecutorHandler::create("a", "executor", board.callbacks(), 2);
  auto client = plain("c");
  for (auto& f : std::vector<std::function<void()>>{[&] { digitalOnly->registerAnalog(client, 0); },
                                                    [&] { digitalOnly->setAnalogLine(0, 1); },
                                                    [&] { digitalOnly->getAnalogLine(0); }})
    EXPECT_EQ(failure(f), "Analog lines not supported.");
  for (auto& f : std::vector<std::function<void()>>{
           [&] { analogOnly->registerDigital(client, 0); }, [&] { analogOnly->setDigital(Value(0), true); },
           [&] { analogOnly->readDigital(); }, [&] { analogOnly->writeDigital(1); },
           [&] { analogOnly->triggerDigital(client); }, [&] { analogOnly->takeImage(); }})
    EXPECT_EQ(failure(f), "Digital lines not supported.");
  // Compiled states leave out the part the board does not have.
  ActionTable t;
  t.addAction(0, analogOnly, Value());
  auto s = analogOnly->compile(t, 0, 1);
  EXPECT_FALSE(s[0].state.digital);
  // Two lines were declared, so two of the board's four levels are read. An executor without
  // digital lines leaves the word unset, which differs from a word of 0.
  EXPECT_EQ(s[0].state.analog, (std::vector<double>{0.5, 1.5}));
  EXPECT_FALSE(digitalOnly->compile(t, 0, 1)[0].state.analog);
  EXPECT_EQ(digitalOnly->numAnalogLines(), 0);
  EXPECT_FALSE(analogOnly->numDigitalLines());
}

// A pulse writes the line's bit, waits and writes it back. The waits advance the virtual clock, so
// lengths can be checked without real delays.
TEST_F(Executor, TriggeringPulsesTheLineForTheGivenTime) {
  testsupport::VirtualClockScope time;
  auto exec = makeBoard();
  auto cam = plain("cam");
  auto proxy = exec->registerDigital(cam, 0);
  EXPECT_EQ(proxy->name, "cam trigger");
  EXPECT_EQ(proxy->groupName, "cam group");
  EXPECT_EQ(proxy->deviceType, GENERIC_DEVICE);
  exec->triggerDigital(cam);
  EXPECT_THAT(board.writes, ElementsAre(1u, 0u));  // line 0 is pulsed like any other
  EXPECT_NEAR(time.clock->elapsedMs(), 10, 1e-3);
  proxy->triggerNow();
  exec->triggerDigital(cam, 0.5);
  EXPECT_THAT(board.writes, ElementsAre(1u, 0u, 1u, 0u, 1u, 0u));
  // Two default pulses of 10 ms and one of 500 ms add up to 520: the optional length is given in
  // seconds, while the clock reports milliseconds.
  EXPECT_NEAR(time.clock->elapsedMs(), 520, 1e-3);
  // A device without a line on this executor is ignored quietly; it causes neither a write nor a
  // failure.
  exec->triggerDigital(plain("stranger"));
  EXPECT_EQ(board.writes.size(), 6u);
}

// Makes lights and cameras whose callbacks confirm whatever state is requested, so enabling them
// succeeds. Exposure times are fixed per device, which makes the step times below predictable.
struct SnapRig {
  std::shared_ptr<LightHandler> light(const std::string& name, int exposureMs) {
    LightHandler::Callbacks cb;
    cb.setEnabled = [](const std::string&, bool on) { return on; };
    cb.getExposureTime = [exposureMs](const std::string&) { return Decimal(exposureMs); };
    cb.setExposureTime = [](const std::string&, const Decimal&) {};
    return LightHandler::create(name, name + " light", cb, 488, Decimal(exposureMs));
  }
  std::shared_ptr<CameraHandler> camera(const std::string& name) {
    CameraHandler::Callbacks cb;
    cb.setEnabled = [](const std::string&, bool on) { return on; };
    cb.getExposureTime = [](const std::string&, bool) { return Decimal(1); };
    return CameraHandler::create(name, "cameras", cb, TRIGGER_BEFORE);
  }
};

TEST_F(Executor, TakeImageKeepsTheCamerasOpenUntilTheLastLightIsOff) {
  auto exec = makeBoard();
  SnapRig rig;
  auto longLight = rig.light("561", 20), shortLight = rig.light("488", 10), off = rig.light("405", 5);
  auto cam = rig.camera("cam");
  exec->registerDigital(longLight, 1);
  exec->registerDigital(shortLight, 0);
  exec->registerDigital(off, 3);
  exec->registerDigital(cam, 2);
  longLight->setEnabled(STATES::enabled);
  shortLight->setEnabled(STATES::enabled);
  exec->takeImage();
  EXPECT_TRUE(board.sequences.empty());  // no enabled camera: nothing happens

  cam->setEnabled(true);
  EXPECT_THAT(exec->digital()->activeLights(), ElementsAre(HandlerPtr(longLight), HandlerPtr(shortLight)));
  exec->takeImage();
  ASSERT_EQ(board.sequences.size(), 1u);
  // Step words add up line bits: 1 for the 10 ms light, 2 for the 20 ms light, 4 for the camera.
  // All start at 0 as 7, the short light ends at 10, the long one at 20, and the camera closes 1
  // ms later.
  EXPECT_THAT(board.sequences[0], ElementsAre(Step(0, 7), Step(10, 6), Step(20, 4), Step(21, 0)));

  // The depot's ambient light, when enabled, holds the cameras' window open longer.
  auto ambient = rig.light("ambient", 30);
  depot().addHandler(ambient, nullptr);
  exec->takeImage();
  EXPECT_THAT(board.sequences[1], ElementsAre(Step(0, 7), Step(10, 6), Step(20, 4), Step(21, 0)));
  ambient->setEnabled(STATES::enabled);
  exec->takeImage();
  // The ambient light has no line and adds no bit, but its 30 ms keep the camera's 4 standing
  // after 20, where it would otherwise drop at 21.
  EXPECT_THAT(board.sequences[2], ElementsAre(Step(0, 7), Step(10, 6), Step(20, 4), Step(30, 0), Step(31, 0)));

  longLight->setEnabled(STATES::disabled);
  shortLight->setEnabled(STATES::disabled);
  ambient->setEnabled(STATES::disabled);
  exec->takeImage();
  EXPECT_THAT(board.sequences[3], ElementsAre(Step(0, 4), Step(1, 0)));
}

TEST_F(Executor, SoftwarePlaybackRestoresTheWordItFound) {
  testsupport::VirtualClockScope time;
  auto exec = makeBoard();
  board.word = 0b10'0010;  // bit 5 is outside every step's mask; bit 1 inside it
  exec->digital()->playSequence({Step(0, 7), Step(10, 6), Step(20, 4), Step(21, 0)});
  // The steps together use bits 0 to 2, so bit 5 is carried through every write. Bit 1 follows the
  // steps, and the extra last write brings back 0b10'0010 as found.
  EXPECT_THAT(board.writes, ElementsAre(0b10'0111u, 0b10'0110u, 0b10'0100u, 0b10'0000u, 0b10'0010u));
  EXPECT_NEAR(time.clock->elapsedMs(), 21, 1e-3);
}

TEST_F(Executor, TakeImageWithoutHardwareSequencesPlaysInSoftware) {
  testsupport::VirtualClockScope time;
  auto exec = AnalogDigitalExecutorHandler::create("board", "executor", board.callbacks(false), 16, 4);
  SnapRig rig;
  auto cam = rig.camera("cam");
  exec->registerDigital(cam, 4);
  cam->setEnabled(true);
  board.word = 0b1;
  // Must be set before takeImage, since the playback thread may start writing straight away and
  // the count is matched exactly.
  board.awaitedWrites = 3;  // two steps and the restore, from the playback thread
  exec->takeImage();
  // A guard against a hang, not a timing check: the playback runs on the virtual clock.
  ASSERT_EQ(board.written.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::lock_guard l(board.mutex);
  EXPECT_THAT(board.writes, ElementsAre(0b1'0001u, 0b1u, 0b1u));
}

TEST_F(Executor, AnalogLinesReturnToTheirPositionAfterAnExperiment) {
  auto exec = makeBoard();
  auto line = exec->registerAnalog(plain("piezo"), 2, 0, 2);
  line->moveAbsolute(4);
  // Preparing makes the line remember its position, here 4, and the cleanup event moves it back
  // through the same gain: 2 x 4 = 8, whatever was played in between.
  events::publish(events::PREPARE_FOR_EXPERIMENT, {Value()});
  EXPECT_EQ(line->savedPosition(), 4.0);
  line->moveAbsolute(40);
  EXPECT_EQ(board.levels[2], 80.0);
  events::publish(events::CLEANUP_AFTER_EXPERIMENT);
  EXPECT_EQ(board.levels[2], 8.0);
}

TEST_F(Executor, DelegateTriggerPulsesAnotherExecutorsLine) {
  testsupport::VirtualClockScope time;
  auto exec = makeBoard();
  // Delegating by name looks the executor up in the depot, so it has to be added there first.
  depot().addHandler(exec, nullptr);
  auto slm = std::make_shared<DelegateTrigger>("slm", "slm group", true, SimpleExecutor::Callbacks{});
  ActionTable t;
  // A toggle in a table needs a line, so it fails before delegation, whereas a direct trigger does
  // nothing at all.
  EXPECT_THAT(failure([&] { t.addToggle(0, slm); }), HasSubstr("never delegated"));
  slm->triggerNow();  // nothing to pulse yet
  EXPECT_TRUE(board.writes.empty());
  EXPECT_THAT(failure([&] { slm->delegateTo(std::string("nowhere"), 1); }), HasSubstr("cannot delegate"));

  slm->delegateTo(std::string("board"), "4", d("0.05"), Decimal(3));
  auto proxy = slm->triggerProxy();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(exec->digital()->lineOf(proxy.get()), 4);
  EXPECT_FALSE(exec->digital()->lineOf(slm.get()));  // the delegate itself is not a line client
  auto [end, response] = slm->addToggle(Decimal(1), t);
  // The requested 0.05 is below the table's toggle time of 0.1, so the pulse that starts at 1 ends
  // at 1.1. A wider request is kept: with 2, the toggle at 7 below ends at 9.
  EXPECT_EQ(end, d("1.1"));  // never narrower than the table's toggle time
  EXPECT_EQ(response, Decimal(3));
  EXPECT_EQ(t[0]->handler, proxy);
  EXPECT_EQ(t.addToggle(5, slm), d("5.1"));

  slm->delegateTo(HandlerPtr(exec), 4, Decimal(2));
  EXPECT_EQ(t.addToggle(7, slm), Decimal(9));
  slm->triggerNow();
  EXPECT_THAT(board.writes, ElementsAre(16u, 0u));
}

TEST(SimpleExecutor, OperationsAndTableRuns) {
  std::vector<std::string> calls;
  SimpleExecutor::Callbacks cb;
  // Unlike a line executor, this kind gets the whole table with the original bounds, which is why
  // the log below reads "run 3 0 2 1 None": three entries, slots 0 to 2, one repetition.
  cb.executeTable = [&](const ActionTable& table, size_t start, size_t stop, int reps,
                        const std::optional<Decimal>& rep) {
    calls.push_back(fmt::format("run {} {} {} {} {}", table.size(), start, stop, reps, rep ? rep->str() : "None"));
    return Value();
  };
  cb.operations["getMovementTime"] = [&](const Value::List& args) {
    calls.push_back("move " + Value(args).repr());
    return Value::tuple({1, 2});
  };
  cb.operations["numPatterns"] = SimpleExecutor::constant(7);
  auto slm = std::make_shared<SimpleExecutor>("slm", "slm group", true, cb);
  // Has the same callbacks but is not eligible for experiments, so it reports 0 runnable lines
  // whatever the table holds.
  auto idle = std::make_shared<SimpleExecutor>("idle", "g", false, cb);
  EXPECT_EQ(slm->deviceType, EXECUTOR);
  EXPECT_EQ(slm->call("numPatterns"), Value(7));
  EXPECT_EQ(slm->call("getMovementTime", {0, 1}), Value::tuple({1, 2}));
  EXPECT_FALSE(slm->hasOperation("cycle"));
  EXPECT_THAT(failure([&] { slm->call("cycle"); }), HasSubstr("has no operation cycle"));

  ActionTable t;
  auto other = plain("other");
  t.addAction(0, slm, 1);
  t.addAction(1, slm, 2);
  t.addAction(2, other, true);
  EXPECT_EQ(slm->getNumRunnableLines(t, 0), 2u);
  EXPECT_EQ(slm->getNumRunnableLines(t, 2), 0u);
  EXPECT_EQ(idle->getNumRunnableLines(t, 0), 0u);
  slm->examineActions(t);  // the device has nothing to examine

  int done = 0;
  // The callback does its work and returns; the handler itself then announces the end of the run,
  // exactly once.
  auto id = events::subscribe(events::EXPERIMENT_EXECUTION, [&](const events::Event&) { ++done; });
  slm->executeTable(t, 0, 2, 1, std::nullopt);
  events::unsubscribe(events::EXPERIMENT_EXECUTION, id);
  EXPECT_EQ(done, 1);
  EXPECT_THAT(calls, ElementsAre("move [0, 1]", "run 3 0 2 1 None"));
}

}  // namespace
