// Z-stacks run on the simulated instrument: a software-played timing board whose camera lines
// produce images, lights on trigger lines and a piezo on an analogue line.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "experiment/diskFaults.h"
#include "experiment/simulatedInstrument.h"
#include "vantrel/experiment/registry.h"
#include "vantrel/experiment/zStack.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/Mrc.h"
#include "vantrel/util/ndarray.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/threads.h"

namespace fs = std::filesystem;
using namespace vantrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class ZStackTest : public ::testing::Test {
 protected:
  template <class T>
  std::shared_ptr<T> handler(const std::string& name) {
    return instrument_.handler<T>(name);
  }
  testsupport::LineCamera& device(const std::string& name) { return instrument_.camera(name); }
  ExperimentParams params(int reps, double height, double slice, fs::path file) {
    return instrument_.params(reps, height, slice, std::move(file));
  }

  // The real clock: the saver's threads wait for each other, which a clock that jumps cannot
  // stand in for. A run takes about a second (the run's closing pause).
  testsupport::SimulatedInstrument instrument_;
  const fs::path& dir_ = instrument_.dir;
};

TEST_F(ZStackTest, SliceCountsAndSchedule) {
  auto p = params(1, 4, 0.15, {});
  EXPECT_EQ(ZStackExperiment(p).numSlices(), 28);
  p.zHeight = 1e-6;
  EXPECT_EQ(ZStackExperiment(p).numSlices(), 1);

  // Two lights of 10 and 4 ms in one group: the short pulse is centred in the exposure.
  ExperimentParams q = params(1, 0, 1, {});
  ZStackExperiment e(q);
  ActionTable t;
  auto l405 = handler<LightHandler>("405"), l561 = handler<LightHandler>("561");
  Decimal end = e.expose(Decimal(0), {q.cameras[0]}, {{l405, Decimal(10)}, {l561, Decimal(4)}}, t);
  EXPECT_EQ(end, Decimal(10));
  std::vector<std::string> entries;
  for (auto& slot : t) entries.push_back(fmt::format("{}@{}={}", slot->handler->name, slot->time.toDouble(), slot->parameter.str()));
  EXPECT_THAT(entries, ElementsAre("405@0=True", "405@10=False", "561@3=True", "561@7=False", "camA@0=True",
                                   "camA@0.1=False"));
}

TEST_F(ZStackTest, TwoCamerasTwoLightsWriteEveryPlaneAndRunAgain) {
  auto piezo = handler<PositionerHandler>("2 piezo");
  piezo->moveAbsolute(50);
  for (int run = 0; run < 2; ++run) {
    fs::path file = dir_ / ("stack" + std::to_string(run) + ".mrc");
    device("camA").count = 0;
    device("camB").count = 0;
    auto experiment = std::make_shared<ZStackExperiment>(params(2, 2, 1, file));  // 3 slices, 2 repeats
    ASSERT_TRUE(experiment->run());
    experiment->waitUntilComplete();
    EXPECT_FALSE(experiments::isRunning());
    EXPECT_DOUBLE_EQ(piezo->getPosition(), 50);  // back where it started

    Mrc mrc(file);
    ASSERT_EQ(mrc.hdr().nx(), 4);
    ASSERT_EQ(mrc.hdr().ny(), 3);
    ASSERT_EQ(mrc.hdr().getInt("Num", 2), 2 * 3 * 2);
    const auto* pixels = mrc.data().as<uint16_t>();
    // Camera fastest, then Z, then repeat; each camera's k-th image carries k + 1.
    for (int rep = 0; rep < 2; ++rep)
      for (int z = 0; z < 3; ++z)
        for (int c = 0; c < 2; ++c) {
          int section = (rep * 3 + z) * 2 + c;
          EXPECT_EQ(pixels[section * 12 + 5], 1000 * (c + 1) + rep * 3 + z + 1) << "section " << section;
        }
    auto names = experiments::getLastFilenames();
    ASSERT_TRUE(names);
    EXPECT_THAT(names->front(), HasSubstr(file.filename().string()));
  }
}

TEST_F(ZStackTest, AbortStopsTheRunReturnsZAndLeavesAReadableFile) {
  auto piezo = handler<PositionerHandler>("2 piezo");
  piezo->moveAbsolute(40);
  device("camB").abortAfter = 4;
  fs::path file = dir_ / "aborted.mrc";
  auto experiment = std::make_shared<ZStackExperiment>(params(5, 2, 1, file));
  ASSERT_TRUE(experiment->run());
  experiment->waitUntilComplete();
  EXPECT_DOUBLE_EQ(piezo->getPosition(), 40);
  EXPECT_LE(device("camB").count, 5);  // the board stopped at the abort
  Mrc mrc(file);
  const auto* pixels = mrc.data().as<uint16_t>();
  EXPECT_EQ(pixels[1 * 12], 2001);  // camB's first image is in place
  EXPECT_EQ(pixels[(mrc.hdr().getInt("Num", 2) - 1) * 12], 0);  // the last plane never came
}

TEST_F(ZStackTest, NothingToRunEndsAtOnce) {
  EXPECT_THROW(std::make_shared<ZStackExperiment>(params(0, 2, 1, {}))->run(), std::invalid_argument);
  auto stutter = std::make_shared<StutteredZStackExperiment>(params(3, 2, 1, {}),
                                                             std::vector<std::pair<double, int>>{{1.0, 0}});
  EXPECT_THROW(stutter->run(), std::invalid_argument);
  StutteredZStackExperiment plan(params(12, 2, 1, {}), {{1.0, 5}, {60.0, 2}});
  EXPECT_THAT(plan.plan(), ElementsAre(std::pair{5, 1.0}, std::pair{2, 60.0}, std::pair{5, 1.0}));
}

// A run that fails after its dialog has closed tells the user so.
TEST_F(ZStackTest, ARunThatFailsTellsTheUser) {
  LightHandler::Callbacks cb;
  cb.setEnabled = [](const std::string&, bool on) { return on; };
  cb.setExposureTime = [](const std::string&, const Decimal&) {};
  cb.getExposureTime = [](const std::string&) { return Decimal(100); };
  auto loose = LightHandler::create("loose", "loose light source", cb, 700, Decimal(100));  // on no board line
  auto p = params(1, 1, 1, {});
  p.lights.push_back(loose);
  p.exposureSettings[0].lights.push_back({loose, Decimal(5)});
  std::mutex mutex;
  std::vector<std::string> shown;
  auto id = events::subscribe(events::SHOW_MESSAGE, [&](const events::Event& e) {
    std::lock_guard l(mutex);
    shown.push_back(e.args[0].str());
  });
  auto experiment = std::make_shared<ZStackExperiment>(p);
  ASSERT_TRUE(experiment->run());
  experiment->waitUntilComplete();
  events::unsubscribe(events::SHOW_MESSAGE, id);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown[0], ::testing::StartsWith("The experiment stopped: Found a line that no executor could handle"));
}

TEST_F(ZStackTest, OverwriteNeedsConsentAndRegistryOffersTheStacks) {
  fs::path file = dir_ / "exists.mrc";
  std::ofstream(file) << "old";
  auto experiment = std::make_shared<ZStackExperiment>(params(1, 0, 1, file));
  std::vector<std::string> asked;
  Experiment::setQuestionHook([&](const std::string& q) {
    asked.push_back(q);
    return false;
  });
  EXPECT_FALSE(experiment->run());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_THAT(asked[0], HasSubstr("already exists. Are you sure you want to overwrite it?"));
  EXPECT_EQ(fs::file_size(file), 3u);

  // Other experiment families slot their types in between; these keep their relative order.
  std::vector<std::string> names;
  const std::set<std::string> stacks = {"Z-stack", "Open-shutter sweep", "Stuttered Z-stack", "Example opto script",
                                        "RotatorSweep"};
  for (auto& m : getExperimentModules())
    if (stacks.count(m.EXPERIMENT_NAME)) names.push_back(m.EXPERIMENT_NAME);
  EXPECT_THAT(names, ElementsAre("Z-stack", "Open-shutter sweep", "Stuttered Z-stack", "Example opto script",
                                 "RotatorSweep"));
}

TEST_F(ZStackTest, ASaverFailureAbortsTheRunAtOnceWithTheErrorShown) {
  auto manual = std::make_shared<ManualClock>();
  setClock(manual);
  struct Restore {
    ~Restore() {
      setFailureSink(nullptr);
      setClock(nullptr);
    }
  } restore;
  auto p = params(20, 1, 1, dir_ / "full.mrc");  // 2 slices, 20 repeats of 5 s: a 100 s run
  p.repDuration = 5;
  auto experiment = std::make_shared<ZStackExperiment>(p);
  auto start = manual->now();
  struct Seen {
    std::string what;
    double atSeconds;
    bool running;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  auto note = [&](const std::string& what) {
    std::lock_guard l(mutex);
    seen.push_back({what, std::chrono::duration<double>(manual->now() - start).count(), experiment->is_running()});
  };
  setFailureSink([&](const std::string& line) { note(line); });
  auto aborted = events::subscribe(events::USER_ABORT, [&](const events::Event&) { note("aborted"); });
  std::vector<std::string> shown;
  auto shownId = events::subscribe(events::SHOW_MESSAGE, [&](const events::Event& e) {
    std::lock_guard l(mutex);
    shown.push_back(e.args[0].str());
  });
  // Preparing moves Z, which takes clock time.
  auto started = std::async(std::launch::async, [&] { return experiment->run(); });
  while (started.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) manual->advanceSeconds(0.01);
  ASSERT_TRUE(started.get());
  {
    std::lock_guard l(mutex);
    start = manual->now();
  }
  testsupport::breakDisk(p.savePath);
  auto complete = std::async(std::launch::async, [&] { experiment->waitUntilComplete(); });
  while (complete.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) manual->advanceSeconds(0.01);
  events::unsubscribe(events::USER_ABORT, aborted);
  events::unsubscribe(events::SHOW_MESSAGE, shownId);
  // The user is told what the file lacks, not only the log.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown[0], ::testing::StartsWith("Not every image was saved in "));

  // Shown, then aborted, both within the first repeat and while the run still goes on.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_THAT(seen[0].what, ::testing::StartsWith("Experiment-execute-save: Saving to "));
  EXPECT_THAT(seen[0].what, HasSubstr("failed, so the experiment is aborted: Error writing image: "));
  EXPECT_THAT(seen[0].what, HasSubstr("No space left on device"));
  EXPECT_EQ(seen[1].what, "aborted");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(seen[i].running) << seen[i].what;
    EXPECT_LT(seen[i].atSeconds, 5) << seen[i].what;
  }
  // The run ended at the abort: the closing pause, not the remaining repeats.
  EXPECT_LT(std::chrono::duration<double>(manual->now() - start).count(), 10);
}

// The table generator of a type, reachable from a test.
template <class T>
struct Generating : T {
  using T::T;
  ActionTable table() { return *this->generateActions(); }
};

std::vector<std::string> entriesOf(const ActionTable& t) {
  std::vector<std::string> out;
  for (auto& slot : t)
    out.push_back(fmt::format("{}@{}={}", slot->handler->name, slot->time.str(), slot->parameter.str()));
  return out;
}

TEST_F(ZStackTest, OpenShutterSweepSweepsFromZeroToTheHeightPerGroup) {
  auto p = params(2, 3, 1, {});
  auto up = p.zPositioner->getMovementTime(0, 3), down = p.zPositioner->getMovementTime(3, 0);
  const std::string d = (up.second + down.first).str(), d2 = (up.second + down.first + up.second + down.first).str(),
                    hold = (up.second + down.first + up.second + down.first + down.second).str();
  // Absolute positions, nothing exposed; a closing hold because there are two repeats.
  Generating<OpenShutterSweepExperiment> sweep(p);
  EXPECT_THAT(entriesOf(sweep.table()),
              ElementsAre("2 piezo@0=0.0", "2 piezo@0=3.0", "2 piezo@" + d + "=0.0", "2 piezo@" + d + "=0.0",
                          "2 piezo@" + d + "=3.0", "2 piezo@" + d2 + "=0.0", "2 piezo@" + hold + "=0.0"));
  EXPECT_TRUE(sweep.cameraToImageCount.empty());
}

}  // namespace
