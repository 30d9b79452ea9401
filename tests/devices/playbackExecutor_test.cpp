/*
 * Plays action tables through an executor that has no hardware behind it and checks the output
 * changes it publishes as events. The fixture ties three handlers to output lines, and EdgeLog
 * records each change as text together with the clock reading at that moment. Most timing tests
 * replace the program clock with a virtual one, so exact times can be compared without real
 * waiting, while one uses a clock that stands still. Aborts are sent over the same event bus, from
 * inside a run or from another thread. A clock must be installed before the run that reads it.
 */
#include "vantrel/devices/playbackExecutor.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "handlers/virtualClock.h"
#include "vantrel/depot.h"
#include "vantrel/deviceClasses.h"
#include "vantrel/experiment/actionTable.h"
#include "vantrel/handlers/analogLine.h"

using namespace vantrel;
using ::testing::ElementsAre;

namespace {

// A handler without callbacks is enough here, as the executor needs it to look up a line and not
// to do any work.
HandlerPtr plain(const std::string& name) {
  return std::make_shared<DeviceHandler>(name, "group", true, DeviceHandler::Callbacks{}, GENERIC_DEVICE);
}

// One published output change, as text: "<time> <kind> <line> <value>".
struct EdgeLog {
  // Guards edges, clockMs and executions, which a run on another thread may be filling while the
  // test reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> edges;
  std::vector<double> clockMs;  // the program clock when each edge was published
  // Called after the mutex is released, so a hook may publish further events or call get() without
  // deadlock.
  std::function<void(const std::string&)> onEdge;
  std::string event;
  events::SubscriptionId id;
  int executions = 0;
  events::SubscriptionId executionId;

  // The output event is named after the executor, so changes from an executor with another name
  // are not recorded. The end-of-run event carries no such name and is simply counted.
  explicit EdgeLog(const std::string& executorName) : event(events::named(EXECUTOR_OUTPUT, executorName)) {
    id = events::subscribe(event, [this](const events::Event& e) {
      std::string text = fmt::format("{} {} {} {}", e.args[0].str(), e.args[1].str(), e.args[2].str(), e.args[3].str());
      {
        std::lock_guard l(mutex);
        edges.push_back(text);
        // Read while the edge is being handled, so it shows when the change was published and can
        // be compared with the time in the text.
        clockMs.push_back(std::chrono::duration<double, std::milli>(vantrel::clock().now().time_since_epoch()).count());
      }
      changed.notify_all();
      if (onEdge) onEdge(text);
    });
    executionId = events::subscribe(events::EXPERIMENT_EXECUTION, [this](const events::Event&) {
      std::lock_guard l(mutex);
      ++executions;
    });
  }
  // Both handlers capture this and must be gone before the log is destroyed.
  ~EdgeLog() {
    events::unsubscribe(event, id);
    events::unsubscribe(events::EXPERIMENT_EXECUTION, executionId);
  }
  std::vector<std::string> get() {
    std::lock_guard l(mutex);
    return edges;
  }
};

class PlaybackExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Eight digital and two analog lines; the tests use digital 0 for the camera, digital 3 for
    // the light and analog 1 for the piezo.
    device = std::make_shared<PlaybackExecutor>("dsp", DeviceConfigMap{{"dlines", Value("8")}, {"alines", Value("2")}});
    device->initialize();
    exec = device->executor();
    camera = plain("camera");
    light = plain("light");
    piezo = plain("piezo");
    exec->registerDigital(camera, 0);
    exec->registerDigital(light, 3);
    // The last two numbers scale the handler's value to an output level: 0.5 in a table comes out
    // as 0 + 10 * 0.5 = 5.0.
    exec->registerAnalog(piezo, 1, 0, 10);
  }

  // A short structured run: the light pulses inside each camera exposure, Z steps between.
  ActionTable table() {
    // Slice 0 starts at -5 and slice 1 at 5. Shifting the table to start at 0 moves them to 0 and
    // 10, so the first camera edge goes from -4 to 1 and the second from 6 to 11.
    ActionTable t;
    Decimal at(-5);  // starts before 0, as generated tables may
    for (int slice = 0; slice < 2; ++slice) {
      t.addAction(at, piezo, Value(0.5 * slice));
      t.addAction(at + Decimal(1), camera, true);
      t.addAction(at + Decimal(2), light, true);
      t.addAction(at + Decimal("2.5"), light, false);
      t.addAction(at + Decimal(3), camera, false);
      at += Decimal(10);
    }
    t.sort();
    t.enforcePositiveTimepoints();
    return t;
  }

  std::shared_ptr<PlaybackExecutor> device;
  std::shared_ptr<AnalogDigitalExecutorHandler> exec;
  HandlerPtr camera, light, piezo;
};

TEST_F(PlaybackExecutorTest, PublishesEveryEdgeInTimeOrder) {
  testsupport::VirtualClockScope time;
  EdgeLog log("dsp");
  ActionTable t = table();
  // The arguments are the table, the first and one-past-last entry, the number of repeats and the
  // repeat duration, here left open.
  exec->executeTable(t, 0, t.size(), 1, std::nullopt);
  // The first slice's Z level equals the starting level (0): no change, nothing published.
  EXPECT_THAT(log.get(), ElementsAre("1 digital 0 True", "2 digital 3 True", "2.5 digital 3 False", "3 digital 0 False",
                                     "10 analog 1 5.0", "11 digital 0 True", "12 digital 3 True",
                                     "12.5 digital 3 False", "13 digital 0 False"));
  // Each edge came when the clock reached its time.
  std::vector<double> expected = {1, 2, 2.5, 3, 10, 11, 12, 12.5, 13};
  // Stops here on a length mismatch, since the loop below indexes both lists together.
  ASSERT_EQ(log.clockMs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(log.clockMs[i], expected[i], 1e-6);
  EXPECT_EQ(log.executions, 1);
  // Every digital line ends low, but the piezo line keeps its last level of 5, as nothing returns
  // it to 0.
  EXPECT_EQ(device->digitalWord(), 0u);
  EXPECT_EQ(device->analogLevels(), (std::vector<double>{0, 5}));
}

// Entries at 100, 101 and 104 play at 0, 1 and 4, then at 50, 51 and 54, and so on. The light is
// left high by one repeat and goes low at the start of the next, in the same instant as the camera
// goes high.
TEST_F(PlaybackExecutorTest, RepeatsStartOnTheRepeatDurationAndHoldToItsEnd) {
  testsupport::VirtualClockScope time;
  EdgeLog log("dsp");
  ActionTable t;
  t.addAction(100, camera, true);
  t.addAction(101, camera, false);
  t.addAction(104, light, true);
  // The slice's times count from its first entry; each repeat starts 50 ms after the last,
  // from the complete first state again (light off).
  exec->executeTable(t, 0, 3, 3, Decimal(50));
  EXPECT_THAT(log.get(), ElementsAre("0 digital 0 True", "1 digital 0 False", "4 digital 3 True",      //
                                     "50 digital 0 True", "50 digital 3 False", "51 digital 0 False",  //
                                     "54 digital 3 True", "100 digital 0 True", "100 digital 3 False",
                                     "101 digital 0 False", "104 digital 3 True"));
  // Three repeats of 50 ms make 150, although the last edge is at 104.
  EXPECT_NEAR(time.clock->elapsedMs(), 150, 1e-6);  // held until the last repeat's end

  // A repeat duration shorter than the list runs the repeats back to back.
  ActionTable u;
  // The list lasts 20 ms, longer than the requested 5, so two repeats take 40 ms. The time is
  // measured as a difference because the first run has already moved the clock.
  u.addAction(0, light, false);
  u.addAction(20, light, true);
  double start = time.clock->elapsedMs();
  exec->executeTable(u, 0, 2, 2, Decimal(5));
  EXPECT_NEAR(time.clock->elapsedMs() - start, 40, 1e-6);
}

// The abort is published from within the handling of the edge at 2.5 ms, so the camera's falling
// edge at 3 and the remaining repeats must not appear.
TEST_F(PlaybackExecutorTest, AnAbortStopsThePlayback) {
  testsupport::VirtualClockScope time;
  EdgeLog log("dsp");
  log.onEdge = [](const std::string& edge) {
    if (edge == "2.5 digital 3 False") events::publish(events::USER_ABORT);
  };
  ActionTable t = table();
  exec->executeTable(t, 0, t.size(), 5, Decimal(100));
  EXPECT_THAT(log.get(), ElementsAre("1 digital 0 True", "2 digital 3 True", "2.5 digital 3 False"));
  EXPECT_EQ(log.executions, 1);  // the experiment's wait is still released
  EXPECT_NEAR(time.clock->elapsedMs(), 2.5, 1e-6);

  // The next run starts afresh, from the outputs the abort left (camera line high).
  log.onEdge = nullptr;
  exec->executeTable(t, 0, t.size(), 1, std::nullopt);
  auto edges = log.get();
  // Skips the three edges of the aborted run. The camera line is still high, so its rising edge at
  // 1 is no change and is not published.
  EXPECT_THAT(std::vector<std::string>(edges.begin() + 3, edges.end()),
              ElementsAre("2 digital 3 True", "2.5 digital 3 False", "3 digital 0 False", "10 analog 1 5.0",
                          "11 digital 0 True", "12 digital 3 True", "12.5 digital 3 False", "13 digital 0 False"));
}

TEST_F(PlaybackExecutorTest, AnAbortFromAnotherThreadEndsAWait) {
  // The clock never moves: the run would wait for ever for its second state.
  auto manual = std::make_shared<ManualClock>();
  setClock(manual);
  EdgeLog log("dsp");
  ActionTable t;
  t.addAction(0, camera, true);
  t.addAction(1000, camera, false);
  // The run needs its own thread, because it blocks between its two entries until the abort
  // arrives.
  std::thread run([&] { exec->executeTable(t, 0, 2, 1, std::nullopt); });
  {
    std::unique_lock l(log.mutex);
    // Waiting for the first edge ensures that the run has started, so that the abort cannot come
    // before it. The predicate also covers an edge published before the wait begins.
    log.changed.wait(l, [&] { return !log.edges.empty(); });
  }
  events::publish(events::USER_ABORT);
  // Joined before the clock is replaced, since the run still uses it.
  run.join();
  setClock(nullptr);
  EXPECT_THAT(log.get(), ElementsAre("0 digital 0 True"));
  EXPECT_EQ(log.executions, 1);
}

// Changes made outside a table carry None in place of a time. A trigger gives a high and a low
// edge, and setAnalogLine takes the output level itself, so 2.5 is published unscaled.
TEST_F(PlaybackExecutorTest, ImmediateChangesArePublishedWithoutATime) {
  testsupport::VirtualClockScope time;
  EdgeLog log("dsp");
  exec->triggerDigital(light);
  exec->setAnalogLine(0, 2.5);
  EXPECT_THAT(log.get(), ElementsAre("None digital 3 True", "None digital 3 False", "None analog 0 2.5"));
  EXPECT_EQ(exec->getAnalogLine(0), 2.5);
}

// Builds the executor by its class name, as a configuration would. No alines setting is given, so
// the count of 4 analog lines is the default.
TEST(PlaybackExecutor, BuiltFromTheRegistryWithItsLineCounts) {
  const DeviceClass* cls = findDeviceClass(PLAYBACK_EXECUTOR_CLASS);
  ASSERT_NE(cls, nullptr);
  auto device = cls->make("board", {{"dlines", Value("4")}, {"analogmin", Value("-10")}, {"analogmax", Value("10")}});
  auto handlers = device->getHandlers();
  ASSERT_EQ(handlers.size(), 1u);
  auto exec = std::dynamic_pointer_cast<AnalogDigitalExecutorHandler>(handlers[0]);
  ASSERT_TRUE(exec);
  EXPECT_EQ(exec->name, "board");
  EXPECT_EQ(exec->groupName, "executor");
  EXPECT_EQ(exec->numDigitalLines(), 4);
  EXPECT_EQ(exec->numAnalogLines(), 4);
  // Lines count from 0, so with four of them the highest valid one is 3. The level 11 lies above
  // the configured maximum of 10.
  EXPECT_THROW(exec->registerDigital(plain("x"), 4), std::out_of_range);
  EXPECT_THROW(exec->setAnalogLine(0, 11), std::out_of_range);
  EXPECT_THROW(cls->make("bad", {{"analogmin", Value("0")}}), std::invalid_argument);
}

}  // namespace
