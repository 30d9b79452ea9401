// The multi-site loop on a fake clock and a fake instrument: which sites each cycle visits and
// when, the files it names, the lights of each cycle, and the clean-up after the end, an abort,
// a site whose experiment does not start and a failure.
#include "vantrel/experiment/multiSiteRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace vantrel;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Time here is a plain number that moves only when the loop sleeps or an experiment runs, so hours
// of waiting cost nothing and arrival times are exact. The environment's functions capture this
// object's address: it must outlive the MultiSiteRun built on it and stay where it is.
class FakeInstrument {
 public:
  // Called at every sleep with the clock after it; may abort the run.
  std::function<void(double now)> onSleep;
  // Given the file name; returning false makes the experiment refuse to start.
  std::function<bool(const std::string&)> experimentStarts = [](const std::string&) { return true; };
  // Seconds that each started experiment adds to the clock.
  double imagingTime = 3;

  double clock = 1000;
  std::vector<double> sleeps;
  std::vector<std::pair<int, double>> visits;  // site, time of arrival
  std::vector<std::string> files;
  std::vector<std::map<std::string, bool>> lightsAtImaging;
  std::map<std::string, bool> lights = {{"405", true}, {"488", true}, {"561", false}};
  std::vector<std::string> lines, status;
  int stopWaits = 0;
  bool poweredOff = false;

  MultiSiteEnvironment environment() {
    MultiSiteEnvironment env;
    env.now = [this] { return clock; };
    // The clock moves before onSleep is called, so a reaction sees the time at which the sleep
    // ended.
    env.sleep = [this](double s) {
      sleeps.push_back(s);
      clock += s;
      if (onSleep) onSleep(clock);
    };
    // A fixed local time, 15 December 2026 at 09:05, which makes the file name prefix
    // 20261215-0905 in whatever time zone the test runs. The -1 lets mktime work out daylight
    // saving itself.
    env.wallClock = [] {
      std::tm t{};
      t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 15, t.tm_hour = 9, t.tm_min = 5, t.tm_isdst = -1;
      return std::mktime(&t);
    };
    env.waitForStop = [this] { ++stopWaits; };
    env.goToSite = [this](int site) { visits.emplace_back(site, clock); };
    // Sorting through reverse iterators gives descending order, so 1, 2, 3 becomes 3, 2, 1 and
    // cannot be mistaken for the order of the site list.
    env.optimisedOrder = [](std::vector<int> ids) {
      std::sort(ids.rbegin(), ids.rend());
      return ids;
    };
    env.lightNames = [this] {
      std::vector<std::string> names;
      for (auto& [name, on] : lights) names.push_back(name);
      return names;
    };
    env.isLightEnabled = [this](const std::string& name) { return lights.at(name); };
    // at() throws for an unknown name, so a misspelt light fails the test instead of quietly
    // adding an entry.
    env.setLightEnabled = [this](const std::string& name, bool on) { lights.at(name) = on; };
    env.powerOffDevices = [this] { poweredOff = true; };
    // A refused start returns before anything is recorded and takes no time on the clock.
    env.runExperiment = [this](const std::string& name) {
      if (!experimentStarts(name)) return false;
      files.push_back(name);
      lightsAtImaging.push_back(lights);
      clock += imagingTime;
      return true;
    };
    env.statusLight = [this](const std::string& text, const std::vector<int>&) { status.push_back(text); };
    env.print = [this](const std::string& line) { lines.push_back(line); };
    return env;
  }
};

MultiSiteSettings settings(const std::string& sites, int cycles, double cycleDuration) {
  MultiSiteSettings s;
  s.sites = siteList::getSitesList(sites, {1, 2, 3, 4, 5});
  s.numCycles = cycles;
  s.cycleDuration = cycleDuration;
  s.fileBase = "cells";
  return s;
}

std::vector<int> sitesVisited(const FakeInstrument& f) {
  std::vector<int> out;
  for (auto& [site, when] : f.visits) out.push_back(site);
  return out;
}

TEST(MultiSiteRun, CyclesVisitTheirSitesOnTimeIntoNamedFiles) {
  FakeInstrument f;
  // Sites 1 and 2 belong to every cycle, site 3 to every second one, so it is imaged in cycles 0
  // and 2 but not in cycle 1.
  auto s = settings("1-2,3(2)", 3, 60);
  s.delayBeforeStarting = 120;
  s.delayBeforeImaging = 2;
  MultiSiteRun run(s, f.environment());
  run.run();

  // Each cycle after the first goes ahead to its first site, then the site is visited again
  // (a move that the stage skips as too short).
  EXPECT_THAT(sitesVisited(f), ElementsAre(1, 2, 3, 1, 1, 2, 1, 1, 2, 3));
  EXPECT_THAT(f.files, ElementsAre("20261215-0905_t000_p001_cells", "20261215-0905_t000_p002_cells",
                                   "20261215-0905_t000_p003_cells", "20261215-0905_t001_p001_cells",
                                   "20261215-0905_t001_p002_cells", "20261215-0905_t002_p001_cells",
                                   "20261215-0905_t002_p002_cells", "20261215-0905_t002_p003_cells"));
  // Cycles start every 60 s after the 120 s delay: 1120, 1180, 1240.
  EXPECT_DOUBLE_EQ(f.visits[0].second, 1120);
  // Index 3 is the early move made once cycle 0 is over; index 4 is the visit that starts cycle 1,
  // and likewise 7 for cycle 2.
  EXPECT_DOUBLE_EQ(f.visits[4].second, 1180);
  EXPECT_DOUBLE_EQ(f.visits[7].second, 1240);
  EXPECT_THAT(f.lines, Contains("Waiting for 120.00 seconds"));
  EXPECT_THAT(f.lines, Contains("Waiting for 45.00 seconds"));  // cycle 0 took 3 x (2 + 3) s
  EXPECT_EQ(std::count(f.lines.begin(), f.lines.end(), "Imaging took 3.00s"), 8);
  EXPECT_EQ(run.sitesImaged(), 8);
  // Long waits are cut into short sleeps, which bounds how long an abort can go unnoticed.
  for (double s : f.sleeps) EXPECT_LE(s, 0.25);
  EXPECT_EQ(f.status.back(), "");
  EXPECT_FALSE(f.poweredOff);
}

TEST(MultiSiteRun, SlowCyclesSayByHowMuchAndOptimisedOrderIsUsed) {
  FakeInstrument f;
  f.imagingTime = 12;
  auto s = settings("1-3", 2, 30);
  s.shouldOptimizeSiteOrder = true;
  MultiSiteRun run(s, f.environment());
  run.run();
  EXPECT_THAT(f.files, ElementsAre(HasSubstr("_t000_p003_"), HasSubstr("_t000_p002_"), HasSubstr("_t000_p001_"),
                                   HasSubstr("_t001_p003_"), HasSubstr("_t001_p002_"), HasSubstr("_t001_p001_")));
  // Three sites at 12 s take 36 s of a 30 s cycle. With no time left over and no delays set, the
  // loop never sleeps.
  EXPECT_THAT(f.lines, Contains("Couldn't finish cycle in time; off by 6.00 seconds"));
  EXPECT_THAT(f.sleeps, IsEmpty());
}

TEST(MultiSiteRun, LightFrequenciesPickTheCyclesAndLightsAreRestored) {
  FakeInstrument f;
  auto s = settings("1", 5, 0);
  // Each pair is a period and an offset: {3, 1} lights 405 in the cycles whose number leaves 1
  // when divided by 3, here 1 and 4.
  s.lightFrequencies = {{"405", {3, 1}}, {"561", {2, 0}}};  // 561 was off: left alone
  s.shouldPowerOff = true;
  MultiSiteRun run(s, f.environment());
  run.run();
  ASSERT_EQ(f.lightsAtImaging.size(), 5u);
  std::vector<bool> uses405, uses488, uses561;
  for (auto& l : f.lightsAtImaging) {
    uses405.push_back(l.at("405"));
    uses488.push_back(l.at("488"));
    uses561.push_back(l.at("561"));
  }
  EXPECT_THAT(uses405, ElementsAre(false, true, false, false, true));
  EXPECT_THAT(uses488, ElementsAre(true, true, true, true, true));
  EXPECT_THAT(uses561, ElementsAre(false, false, false, false, false));
  EXPECT_EQ(f.lights, (std::map<std::string, bool>{{"405", true}, {"488", true}, {"561", false}}));
  EXPECT_TRUE(f.poweredOff);
}

TEST(MultiSiteRun, AbortEndsAWaitAndTheLoopThenCleansUp) {
  struct Case {
    const char* what;
    double abortAt;
    size_t files;
  };
  // The start delay ends at 1010; cycle 0 images two sites by 1016 and cycle 1 is due at 1070.
  for (const Case& c : {Case{"during the start delay", 1005, 0}, Case{"between cycles", 1040, 2}}) {
    SCOPED_TRACE(c.what);
    FakeInstrument f;
    auto s = settings("1-2", 10, 60);
    s.delayBeforeStarting = 10;
    s.lightFrequencies = {{"405", {2, 1}}};
    s.shouldPowerOff = true;
    MultiSiteRun run(s, f.environment());
    // Set after the run is built because it needs to refer to it. The environment looks onSleep up
    // at each sleep, so the late assignment still takes effect.
    f.onSleep = [&](double now) {
      if (now >= c.abortAt) run.abort();
    };
    run.run();
    EXPECT_TRUE(run.aborted());
    EXPECT_EQ(f.files.size(), c.files);
    // One sleep may overshoot the abort time by up to a quarter second; anything near the full
    // wait would fail.
    EXPECT_LT(f.clock, c.abortAt + 0.5);
    // In the second case cycle 0 has switched 405 off, since its offset is 1, so finding it on
    // proves the restore.
    EXPECT_TRUE(f.lights.at("405"));
    EXPECT_TRUE(f.poweredOff);
    EXPECT_EQ(f.status.back(), "");
  }
}

TEST(MultiSiteRun, ASiteWhoseExperimentDoesNotStartIsSkipped) {
  FakeInstrument f;
  f.experimentStarts = [](const std::string& name) { return name.find("_p002_") == std::string::npos; };
  MultiSiteRun run(settings("1-3", 1, 0), f.environment());
  run.run();
  EXPECT_THAT(f.files, ElementsAre(HasSubstr("_p001_"), HasSubstr("_p003_")));
  EXPECT_EQ(run.sitesSkipped(), 1);
  EXPECT_THAT(f.lines, Contains("Skipped site 2 in cycle 0: its experiment did not start"));
}

TEST(MultiSiteRun, AFailureStillRestoresTheLights) {
  FakeInstrument f;
  auto s = settings("1-3", 2, 0);
  s.lightFrequencies = {{"405", {2, 1}}};
  auto env = f.environment();
  // Replaces the move in this copy only; the other functions still act on f. Site 1 is imaged with
  // 405 off in cycle 0, then the throw comes while the light still needs restoring.
  env.goToSite = [&](int site) {
    if (site == 2) throw std::runtime_error("Timed out waiting for 0 stage to stop");
  };
  MultiSiteRun run(s, env);
  EXPECT_THROW(run.run(), std::runtime_error);
  EXPECT_TRUE(f.lights.at("405"));
  EXPECT_EQ(f.status.back(), "");
}

TEST(MultiSiteRun, WaitingCountsDownInQuarterSeconds) {
  FakeInstrument f;
  MultiSiteRun run(MultiSiteSettings{}, f.environment());
  // Nothing to wait for: returns false at once, without printing or sleeping.
  EXPECT_FALSE(run.waitFor(0));
  EXPECT_FALSE(run.waitFor(-3));
  EXPECT_THAT(f.lines, IsEmpty());

  EXPECT_TRUE(run.waitFor(62.1));
  EXPECT_THAT(f.lines, ElementsAre("Waiting for 62.10 seconds"));
  // Near rather than equal, because the clock is a sum of many small floating-point steps.
  EXPECT_NEAR(f.clock, 1062.1, 1e-9);
  // The time left is rounded up, so 62.1 s shows as 01:03 and the last 0.1 s as 00:01. The text is
  // sent only when it changes, not at each quarter-second sleep.
  ASSERT_EQ(f.status.size(), 63u);  // one per whole second left
  EXPECT_EQ(f.status.front(), "Waiting for 01:03");
  EXPECT_EQ(f.status[1], "Waiting for 01:02");
  EXPECT_EQ(f.status.back(), "Waiting for 00:01");
  for (double s : f.sleeps) EXPECT_LE(s, 0.25);
}

TEST(MultiSiteRun, FileNamesPadCycleAndSite) {
  std::tm t{};
  t.tm_year = 2026 - 1900, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 13, t.tm_min = 4, t.tm_isdst = -1;
  EXPECT_EQ(multiSiteFilename(std::mktime(&t), 7, 12, "embryo"), "20260102-1304_t007_p012_embryo");
  // Three digits is a minimum width, so cycle 1234 is written in full, and an empty base name
  // leaves the trailing underscore.
  EXPECT_EQ(multiSiteFilename(std::mktime(&t), 1234, 5, ""), "20260102-1304_t1234_p005_");
}

}  // namespace
