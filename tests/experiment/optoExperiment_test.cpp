// The optogenetics script: its interval lists, and runs on the simulated instrument where the
// board's output changes show when each light was on.
#include "vantrel/experiment/optoExperiment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "experiment/simulatedInstrument.h"
#include "vantrel/experiment/registry.h"

using namespace vantrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

TEST(OptoIntervals, AddingMergesOverlapsAndKeepsTheListSorted) {
  using L = std::vector<OptoInterval>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    L before;
    OptoInterval added;
    L after;
  } cases[] = {
      {{{0, 3}, {4, 10}}, {2, 5}, {{0, 10}}},                // bridges two intervals
      {{{0, 10}}, {1, 2}, {{0, 10}}},                        // inside one
      {{{0, 10}}, {3, 3}, {{0, 10}}},                        // empty: ignored
      {{{0, 10}}, {5, 1}, {{0, 10}}},                        // backwards: ignored
      {{{0, 10}}, {nan, 20}, {{0, 10}}},                     // not a number: ignored
      {{{0, 3}}, {3, 5}, {{0, 3}, {3, 5}}},                  // sharing an end point only: kept apart
      {{{4, 5}, {0, 1}}, {2, 3}, {{0, 1}, {2, 3}, {4, 5}}},  // sorted by start
      {{{8, 12}, {0, 1}}, {5, 9}, {{0, 1}, {5, 12}}},        // overlap at the far end
      {{}, {1, 2}, {{1, 2}}},
  };
  for (auto& c : cases)
    EXPECT_EQ(addOptoInterval(c.before, c.added), c.after) << c.added.first << ", " << c.added.second;
}

// Every change of the board's outputs: (timed by a table run, kind, line, level).
struct OutputLog {
  struct Change {
    bool timed;
    std::string kind;
    int line;
    Value level;
  };
  OutputLog() {
    subscription = events::subscribe(events::named(EXECUTOR_OUTPUT, "board"), [this](const events::Event& e) {
      Change change{!e.args[0].isNone(), e.args[1].asString(), int(e.args[2].asInt()), e.args[3]};
      {
        std::lock_guard l(mutex);
        changes.push_back(change);
      }
      // Outside the lock: a reaction may change the outputs again.
      if (onChange) onChange(change);
    });
  }
  ~OutputLog() { events::unsubscribe(events::named(EXECUTOR_OUTPUT, "board"), subscription); }
  std::vector<Change> snapshot() {
    std::lock_guard l(mutex);
    return changes;
  }
  std::mutex mutex;
  std::vector<Change> changes;
  std::function<void(const Change&)> onChange;
  events::SubscriptionId subscription = 0;
};

// One repeat of the digital trace, up to the acquisition light (line 7) going off.
struct Repeat {
  std::map<int, std::vector<bool>> pulses;  // line switched outside the table -> its edges (true: on)
  int exposures = 0;                        // camera line rises while the acquisition light was on
};

class OptoTest : public ::testing::Test {
 protected:
  testsupport::SimulatedInstrument instrument_;
};

TEST_F(OptoTest, LightsPulseBeforeEachStackAndTheAcquisitionLightCoversIt) {
  OutputLog log;
  auto experiment = std::make_shared<OptoExperiment>(
      instrument_.params(2, 1, 1, {}),  // two slices, two repeats
      std::map<std::string, OptoExperiment::Sequence>{{"opto1", {{0, 0.02}, {0.04, 0.06}}}, {"opto2", {{0.01, 0.03}}}},
      std::map<std::string, bool>{{"488", true}, {"opto2", false}});
  ASSERT_TRUE(experiment->run());
  experiment->waitUntilComplete();

  // Cut the trace at the acquisition light's edges: before its rise the pulses, while it is on
  // the stack, and nothing else.
  std::vector<Repeat> repeats(1);
  bool acquiring = false;
  for (auto& c : log.snapshot()) {
    if (c.kind != "digital") continue;
    if (c.line == 7) {
      ASSERT_NE(c.level.asBool(), acquiring) << "the acquisition light switched twice the same way";
      acquiring = c.level.asBool();
      if (!acquiring) repeats.emplace_back();
      continue;
    }
    Repeat& r = repeats.back();
    if (acquiring) {
      EXPECT_TRUE(c.timed) << "line " << c.line << " switched outside the table during the stack";
      if ((c.line == 1 || c.line == 2) && c.level.asBool()) ++r.exposures;
    } else {
      EXPECT_FALSE(c.timed) << "the table ran line " << c.line << " while the acquisition light was off";
      r.pulses[c.line].push_back(c.level.asBool());
    }
  }
  EXPECT_FALSE(acquiring);
  ASSERT_EQ(repeats.size(), 3u);  // two repeats and what came after the last
  for (int rep = 0; rep < 2; ++rep) {
    EXPECT_EQ(repeats[rep].pulses,
              (std::map<int, std::vector<bool>>{{5, {true, false, true, false}}, {6, {true, false}}}))
        << "repeat " << rep;
    EXPECT_EQ(repeats[rep].exposures, 4) << "two slices of two cameras";
  }
  EXPECT_TRUE(repeats[2].pulses.empty());
  EXPECT_EQ(testsupport::simulatedBoard()->readDigital(), 0u);
  for (auto name : {"opto1", "opto2", "488"})
    EXPECT_FALSE(instrument_.handler<LightHandler>(name)->getIsExposingContinuously()) << name;
}

TEST_F(OptoTest, AbortDuringTheSequencesTurnsTheLightOffAndSkipsTheStack) {
  OutputLog log;
  // Abort as soon as the first light comes on; without the abort the pulse would last a minute.
  log.onChange = [](const OutputLog::Change& c) {
    if (c.line == 5 && c.level == Value(true)) events::publish(events::USER_ABORT);
  };
  auto experiment = std::make_shared<OptoExperiment>(
      instrument_.params(3, 1, 1, {}), std::map<std::string, OptoExperiment::Sequence>{{"opto1", {{0, 60}}}},
      std::map<std::string, bool>{{"488", true}});
  ASSERT_TRUE(experiment->run());
  experiment->waitUntilComplete();
  std::vector<std::pair<int, bool>> edges;
  for (auto& c : log.snapshot())
    if (c.kind == "digital") edges.emplace_back(c.line, c.level.asBool());
  EXPECT_THAT(edges, ElementsAre(std::pair{5, true}, std::pair{5, false}));
  EXPECT_FALSE(instrument_.handler<LightHandler>("opto1")->getIsExposingContinuously());
  EXPECT_EQ(instrument_.camera("camA").count, 0);
}

TEST_F(OptoTest, LightsAreFoundByNameWhenBuiltAndTheRegistryPassesTheSequences) {
  auto p = instrument_.params(1, 1, 1, {});
  EXPECT_THAT(testsupport::failure([&] {
                OptoExperiment(p, {{"no such light", {{0, 1}}}}, {});
              }),
              HasSubstr("no such light"));
  EXPECT_THAT(testsupport::failure([&] { OptoExperiment(p, {{"camA", {{0, 1}}}}, {}); }), HasSubstr("camA"));

  const ExperimentModule* opto = nullptr;
  auto modules = getExperimentModules();
  for (auto& m : modules)
    if (m.EXPERIMENT_NAME == "Example opto script") opto = &m;
  ASSERT_TRUE(opto);
  Value::Map extra;
  extra.set(
      Value("lightToSequence"),
      Value::map({{"opto1", Value::list({Value::list({0.5, 1.5}), Value::list({2, 3})})}, {"opto2", Value::list({})}}));
  extra.set(Value("lightToIsOnDuringAcquisition"), Value::map({{"488", true}, {"opto1", false}}));
  auto built = std::dynamic_pointer_cast<OptoExperiment>(opto->EXPERIMENT_CLASS(p, extra));
  ASSERT_TRUE(built);
  ASSERT_EQ(built->lightToSequence.size(), 2u);
  EXPECT_EQ(built->lightToSequence[0].first, instrument_.handler<LightHandler>("opto1"));
  EXPECT_EQ(built->lightToSequence[0].second, (OptoExperiment::Sequence{{0.5, 1.5}, {2, 3}}));
  EXPECT_TRUE(built->lightToSequence[1].second.empty());
  ASSERT_EQ(built->lightToIsOnDuringAcquisition.size(), 2u);
  EXPECT_EQ(built->lightToIsOnDuringAcquisition[0], (std::pair{instrument_.handler<LightHandler>("488"), true}));
}

}  // namespace
