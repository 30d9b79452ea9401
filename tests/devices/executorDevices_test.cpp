// What the remote executors do without their boards: configuration checks, and which call
// backs end a run.
#include "vantrel/devices/executorDevices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testSupport.h"
#include "vantrel/deviceClasses.h"

using namespace vantrel;
using ::testing::HasSubstr;

namespace {

// Every value is stored as text, numbers included, so the devices under test have to parse "65" or
// reject "four" themselves.
DeviceConfigMap config(std::initializer_list<std::pair<const char*, const char*>> keys) {
  DeviceConfigMap c;
  for (const auto& [k, v] : keys) c.set(k, Value(v));
  return c;
}

}  // namespace

TEST(ExecutorDevices, ConfigurationIsCheckedWhenBuilt) {
  // Each case breaks one thing: no uri, a uri without its PYRO prefix and port, a line count one
  // above the limit, and a count that is not a number.
  struct Case {
    DeviceConfigMap keys;
    const char* message;
  } cases[] = {
      {config({}), "key 'uri' is required"},
      {config({{"uri", "board@127.0.0.1"}}), "key 'uri'"},
      {config({{"uri", "PYRO:board@127.0.0.1:7000"}, {"dlines", "65"}}), "key 'dlines' must be between 1 and 64"},
      {config({{"uri", "PYRO:board@127.0.0.1:7000"}, {"alines", "four"}}), "key 'alines' must be an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(testsupport::failure([&] { ExecutorDevice("board", c.keys); }), HasSubstr(c.message));
  }
  // The DSP's lines are fixed.
  auto dsp = std::make_shared<LegacyDSP>("dsp", config({{"uri", "PYRO:dsp@127.0.0.1:7000"}, {"dlines", "8"}}));
  // The configuration asked for 8 digital lines, yet the executor must report 16.
  auto executor = dsp->executor();
  EXPECT_EQ(executor->numDigitalLines(), 16);
  EXPECT_EQ(executor->numAnalogLines(), 4);
  EXPECT_EQ(dsp->imager()->name, "dsp imager");
  EXPECT_EQ(dsp->imager()->groupName, "imager");
  // Executor, imager and device must share one link object, not hold one each to the same board.
  EXPECT_EQ(executor->link(), dsp->link());
  EXPECT_EQ(dsp->imager()->link(), dsp->link());
}

TEST(ExecutorDevices, OnlyTheBoardsOwnCompletionCallEndsARun) {
  auto board = std::make_shared<ExecutorDevice>("board", config({{"uri", "PYRO:board@127.0.0.1:7000"}}));
  auto dsp = std::make_shared<LegacyDSP>("dsp", config({{"uri", "PYRO:dsp@127.0.0.1:7000"}}));
  // Case is ignored and further arguments do not matter. The plain board also accepts the DSP's
  // wording, while the DSP ignores a bare "done". An empty list or a first argument that is not
  // text must be passed over without failing.
  struct Case {
    Value::List args;
    int board;  // "executor done board" publications
    int dsp;
  } cases[] = {
      {{"done"}, 1, 0},       {{"DONE"}, 1, 0},      {{"DSP done"}, 1, 1}, {{"dsp DONE", 3}, 1, 1},
      {{"finished"}, 0, 0},   {{"done?"}, 0, 0},     {{}, 0, 0},           {{Value(1)}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Value(c.args).repr());
    int boardDone = 0, dspDone = 0;
    auto a = events::subscribe(events::named(events::EXECUTOR_DONE, "board"), [&](const events::Event&) { ++boardDone; });
    auto b = events::subscribe(events::named(events::EXECUTOR_DONE, "dsp"), [&](const events::Event&) { ++dspDone; });
    board->receiveData(c.args);
    dsp->receiveData(c.args);
    // The handlers hold references to this pass's counters, so they must be gone before the
    // counters are. The counts are read straight afterwards, so receiveData has to publish before
    // it returns.
    events::unsubscribe(events::named(events::EXECUTOR_DONE, "board"), a);
    events::unsubscribe(events::named(events::EXECUTOR_DONE, "dsp"), b);
    EXPECT_EQ(boardDone, c.board);
    EXPECT_EQ(dspDone, c.dsp);
  }
}

TEST(ExecutorDevices, RegisteredUnderTheirDottedNames) {
  EXPECT_NE(findDeviceClass(EXECUTOR_DEVICE_CLASS), nullptr);
  EXPECT_NE(findDeviceClass(LEGACY_DSP_CLASS), nullptr);
  EXPECT_FALSE(isPlannedDeviceClass(LEGACY_DSP_CLASS));
}
