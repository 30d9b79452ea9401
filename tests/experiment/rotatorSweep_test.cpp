// The rotator sweep: its table, its title line, and a run on the simulated instrument where the
// rotator's analogue line shows the voltages visited.
#include "vantrel/experiment/rotatorSweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "experiment/simulatedInstrument.h"
#include "vantrel/experiment/registry.h"
#include "vantrel/util/Mrc.h"

using namespace vantrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Makes the action table reachable without running the sweep. The pointer from generateActions is
// dereferenced unchecked, and the test gets its own table object to sort.
struct GeneratingSweep : RotatorSweepExperiment {
  using RotatorSweepExperiment::RotatorSweepExperiment;
  ActionTable table() { return *generateActions(); }
};

class RotatorSweepTest : public ::testing::Test {
 protected:
  // Cuts the instrument's parameters down to one camera and one exposure group, so each voltage
  // step gives exactly one exposure and one image. No save path is set here; a test that needs a
  // file adds it.
  ExperimentParams oneCamera() {
    auto p = instrument_.params(1, 0, 1, {});
    p.cameras.resize(1);
    p.exposureSettings.resize(1);  // camA lit by 405 for 10 ms
    return p;
  }
  testsupport::SimulatedInstrument instrument_;
  // Initialised from instrument_, so it has to stay declared after it.
  HandlerPtr polarizer_ = instrument_.handler<DeviceHandler>("SI polarizer");
};

TEST_F(RotatorSweepTest, TableStepsThroughTheRangeSettlingAroundEachExposure) {
  ASSERT_TRUE(polarizer_);
  GeneratingSweep sweep(oneCamera(), polarizer_, 0.1, 0.0, 10.0, 100);
  ActionTable t = sweep.table();
  // The checks below pair entries by index, which only works once the table is in time order.
  t.sort();
  std::vector<std::pair<Decimal, double>> steps;  // the polariser's entries
  std::vector<Decimal> lightOn;
  for (auto& slot : t) {
    if (slot->handler == polarizer_) steps.emplace_back(slot->time, slot->parameter.asDouble());
    if (slot->handler->name == "405" && slot->parameter == Value(true)) lightOn.push_back(slot->time);
  }
  // Each voltage is set, held through the exposure, set again; no return and no closing hold.
  ASSERT_EQ(steps.size(), 200u);
  ASSERT_EQ(lightOn.size(), 100u);
  for (int k = 0; k < 100; ++k) {
    // Entries 2k and 2k + 1 both belong to step k. For k = 3 they are steps[6] and steps[7], both
    // at 3 * (10 - 0) / 100 = 0.3 V.
    EXPECT_DOUBLE_EQ(steps[2 * k].second, k / 10.0) << "step " << k;
    EXPECT_DOUBLE_EQ(steps[2 * k + 1].second, k / 10.0) << "step " << k;
    // The light may come on only after the settling time has passed since the voltage was set, and
    // before the hold entry that ends the step.
    EXPECT_GE(lightOn[k], steps[2 * k].first + Decimal("0.1")) << "step " << k;
    EXPECT_LT(lightOn[k], steps[2 * k + 1].first) << "step " << k;
    if (k > 0) {
      // The next voltage follows the previous hold by one more settling time: with the first hold
      // at 10.101, step 1 is set at 10.201.
      EXPECT_EQ(steps[2 * k].first, steps[2 * k - 1].first + Decimal("0.1")) << "step " << k;
    }
  }
  // The first exposure: set at 0, settle 0.1 ms, expose 10 ms, 0.001 ms after it the hold.
  EXPECT_EQ(steps[0].first, Decimal(0));
  EXPECT_EQ(lightOn[0], Decimal("0.1"));
  EXPECT_EQ(steps[1].first, Decimal("10.101"));
  // The upper limit itself is not visited: 100 steps of 0.1 V from 0 end at 9.9 V.
  EXPECT_EQ(steps.back().second, 9.9);
  EXPECT_EQ(t[-1]->time, steps.back().first);
}

TEST_F(RotatorSweepTest, TitleCarriesStartAndStepAndZeroStepsAreRefused) {
  RotatorSweepExperiment sweep(oneCamera(), polarizer_, 0.1, 0.0, 10.0, 100);
  EXPECT_EQ(sweep.metadata, "Rotator start and delta: [0.000000, 0.100000]");
  auto titles = sweep.generateTitles();
  ASSERT_GE(titles.size(), 2u);
  EXPECT_EQ(titles[1], "Rotator start and delta: [0.000000, 0.100000]");
  // The delta is the range divided by the number of steps, not by the gaps between them: (2.5 -
  // -1.5) / 3 = 1.333333.
  EXPECT_EQ(RotatorSweepExperiment(oneCamera(), polarizer_, 0.1, -1.5, 2.5, 3).metadata,
            "Rotator start and delta: [-1.500000, 1.333333]");

  EXPECT_THROW(RotatorSweepExperiment(oneCamera(), polarizer_, 0.1, 0, 10, 0), std::invalid_argument);
  // Points into the local modules container below, so that container must outlive every use of it.
  const ExperimentModule* module = nullptr;
  auto modules = getExperimentModules();
  for (auto& m : modules)
    if (m.EXPERIMENT_NAME == "RotatorSweep") module = &m;
  ASSERT_TRUE(module);
  Value::Map extra;
  extra.set(Value("vSteps"), Value(0));
  // The factory has to pass on the constructor's refusal rather than replace the zero with a
  // default.
  EXPECT_THROW(module->EXPERIMENT_CLASS(oneCamera(), extra), std::invalid_argument);
  // Parameters by name, the defaults for the rest.
  extra.set(Value("vSteps"), Value(4));
  extra.set(Value("maxV"), Value(2.0));
  extra.set(Value("polarizerHandler"), polarizer_->asValue());
  auto built = std::dynamic_pointer_cast<RotatorSweepExperiment>(module->EXPERIMENT_CLASS(oneCamera(), extra));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->polarizerHandler, polarizer_);
  EXPECT_EQ(built->settlingTime, Decimal("0.1"));
  // Four steps up to 2.0 V from the default start of 0 give a delta of 2.0 / 4 = 0.5.
  EXPECT_EQ(built->metadata, "Rotator start and delta: [0.000000, 0.500000]");
}

TEST_F(RotatorSweepTest, RunDrivesTheRotatorLineAndTitlesTheFile) {
  std::mutex mutex;
  std::vector<std::pair<bool, double>> levels;  // (during the table, level) of analogue line 1
  auto name = events::named(EXECUTOR_OUTPUT, "board");
  auto id = events::subscribe(name, [&](const events::Event& e) {
    // The callback fills levels under the mutex. The test reads it without the lock, which is why
    // waiting and unsubscribing come first.
    std::lock_guard l(mutex);
    if (e.args[1] == Value("analog") && e.args[2] == Value(1))
      levels.emplace_back(!e.args[0].isNone(), e.args[3].asDouble());
  });
  auto file = instrument_.dir / "sweep.mrc";
  auto p = oneCamera();
  p.savePath = file;
  auto sweep = std::make_shared<RotatorSweepExperiment>(p, polarizer_, 0.1, 0.0, 1.0, 10);
  ASSERT_TRUE(sweep->run());
  sweep->waitUntilComplete();
  events::unsubscribe(name, id);

  // The line starts at 0, so the first change is to the second voltage; the clean-up puts it back.
  ASSERT_EQ(levels.size(), 10u);
  for (int k = 1; k < 10; ++k) {
    EXPECT_TRUE(levels[k - 1].first);
    EXPECT_DOUBLE_EQ(levels[k - 1].second, k / 10.0);
  }
  EXPECT_EQ(levels.back(), (std::pair{false, 0.0}));

  Mrc mrc(file);
  EXPECT_EQ(mrc.hdr().sections(), 10);
  EXPECT_EQ(mrc.hdr().title(1), "Rotator start and delta: [0.000000, 0.100000]");
  const auto* pixels = mrc.data().as<uint16_t>();
  // Each image has 12 pixels, so k * 12 is the first pixel of image k. The values count up from
  // 1001, which shows that the images were saved in the order taken.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(pixels[k * 12], 1000 + k + 1) << "image " << k;
}

TEST_F(RotatorSweepTest, WithoutThePolarizerTheRunFailsBeforeAnyExposure) {
  auto sweep = std::make_shared<RotatorSweepExperiment>(oneCamera(), nullptr, 0.1, 0.0, 1.0, 10);
  // Starting still succeeds with a null handler; the failure comes inside the run, so the camera's
  // exposure count is what tells.
  ASSERT_TRUE(sweep->run());
  sweep->waitUntilComplete();
  EXPECT_EQ(instrument_.camera("camA").count, 0);
}

}  // namespace
