/*
 * Tests the stage mover with simulated axes that finish their moves at once and report through the
 * event bus. The configuration in SetUp gives one positioner each for X and Y and two for Z, a
 * motor and a piezo, whose positions add up. Tests command the mover and then look at what reached
 * each axis, in its position or its list of absolute moves. The device class has to be registered
 * before the depot is built, and the mover is initialized after that, from the depot's devices.
 * Sites are tested through the same fixture, with the site counter set back before each test.
 */
#include "vantrel/interfaces/stageMover.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "vantrel/config.h"
#include "vantrel/depot.h"
#include "vantrel/deviceClasses.h"
#include "vantrel/events.h"
#include "vantrel/util/clock.h"
#include "testSupport.h"

using namespace vantrel;
using ::testing::ElementsAre;

namespace {

// One axis whose moves complete at once, unless "silent" (it then never reports a stop).
class TestAxis : public Device {
 public:
  TestAxis(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {
    convertTypedKeys({{"axis", KeyType::INT}, {"min", KeyType::FLOAT}, {"max", KeyType::FLOAT},
                      {"start", KeyType::FLOAT}, {"silent", KeyType::BOOL}});
    // The parameter config was moved from in the initializer list, so the member has to be named
    // through this.
    position = this->config.at("start").asDouble();
  }
  std::vector<HandlerPtr> getHandlers() override {
    int axis = static_cast<int>(config.at("axis").asInt());
    PositionerHandler::Callbacks cb;
    // Publishes the new position first and the stop second, as a stage would. For "silent" the
    // presence of the key is what counts, not its value.
    auto report = [this, axis] {
      events::publish(events::STAGE_MOVER, {name, axis, position});
      if (!config.contains("silent")) events::publish(events::STAGE_STOPPED, {name});
    };
    cb.moveAbsolute = [this, report](int, double p) {
      // Only absolute moves are recorded. A relative move changes position but leaves no entry
      // here.
      moves.push_back(p);
      position = p;
      report();
    };
    cb.moveRelative = [this, report](int, double d) {
      position += d;
      report();
    };
    cb.getPosition = [this](int) { return position; };
    cb.setSafety = [](int, double, bool) {};
    cb.getMovementTime = [](int, double, double) { return std::pair{Decimal(1), Decimal(1)}; };
    return {std::make_shared<PositionerHandler>(name, fmt::format("{} stage motion", axis), true, cb, axis,
                                                std::vector<double>{1, 10}, 0,
                                                PositionerHandler::Limits{config.at("min").asDouble(),
                                                                          config.at("max").asDouble()})};
  }
  double position = 0;
  std::vector<double> moves;
};

class StageMoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events::resetBus();
    resetDepot();
    stageMover::resetSiteCounter();
    registerDeviceClass({"test.Axis", [](const std::string& n, DeviceConfigMap c) {
                           return std::make_shared<TestAxis>(n, std::move(c));
                         }});
    // The Z motor starts at 5000 and the piezo at 100, so Z reads 5100. Y is the silent axis,
    // which the time-out test needs.
    vantrel::testsupport::buildDepot("[x]\ntype = test.Axis\naxis = 0\nmin = 0\nmax = 25000\nstart = 1000\n"
                           "[y]\ntype = test.Axis\naxis = 1\nmin = 0\nmax = 12000\nstart = 1000\nsilent = on\n"
                           "[zmotor]\ntype = test.Axis\naxis = 2\nmin = 0\nmax = 25000\nstart = 5000\n"
                           "[zpiezo]\ntype = test.Axis\naxis = 2\nmin = 0\nmax = 250\nstart = 100\n");
    stageMover::initialize();
  }
  void TearDown() override {
    stageMover::reset();
    resetDepot();
    events::resetBus();
    setClock(nullptr);
  }
  std::shared_ptr<TestAxis> axis(const std::string& n) {
    return std::static_pointer_cast<TestAxis>(depot().getDeviceWithName(n));
  }
  StageMover& mover() { return stageMover::get(); }
};

TEST_F(StageMoverTest, AxesSumTheirPositionersAndTheSelectedOneMoves) {
  // This is the number of positioners on the Z axis, not the number of axes.
  EXPECT_EQ(mover().numStages(), 2);
  EXPECT_EQ(mover().getPositionForAxis(2), 5100);
  mover().goToZ(5200);  // motor selected: the piezo's 100 is an offset
  EXPECT_THAT(axis("zmotor")->moves, ElementsAre(5100));
  mover().changeMover();
  EXPECT_EQ(mover().getCurHandlerIndex(), 1);
  // With the piezo selected the motor's 5100 is the offset, so 5250 sends the piezo to 150.
  mover().goToZ(5250);
  EXPECT_THAT(axis("zpiezo")->moves, ElementsAre(150));
  mover().goToZ(5250.2);  // within 0.3 µm: nothing sent
  EXPECT_THAT(axis("zpiezo")->moves, ElementsAre(150));
  mover().goToXY({3000, 1000});  // X still moves with its only positioner at index 1
  EXPECT_THAT(axis("x")->moves, ElementsAre(3000));
  mover().changeMover();
  EXPECT_EQ(mover().getCurHandlerIndex(), 0);
}

TEST_F(StageMoverTest, WrongAxisCountsAndSoftLimits) {
  EXPECT_THROW(mover().goTo({1, 2}), std::invalid_argument);
  try {
    mover().goToXY({1, 2, 3});
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Asked to go to XY position with wrong number of axes (3 != 2)");
  }
  int published = 0;
  auto id = events::subscribe("soft safety limit", [&](const events::Event&) { ++published; });
  // 30000 lies beyond the axis maximum of 25000, so the limit is refused and no event goes out.
  EXPECT_FALSE(mover().setSoftLimit(0, 30000, true));
  EXPECT_EQ(published, 0);
  EXPECT_TRUE(mover().setSoftMax(0, 20000));
  EXPECT_EQ(published, 1);
  events::unsubscribe("soft safety limit", id);
  // 20001 is within the hardware range but one past the new soft maximum.
  EXPECT_THROW(mover().goToXY({20001, 1000}), std::out_of_range);
}

TEST_F(StageMoverTest, WaitForStopNamesTheStageThatNeverStopped) {
  mover().goToXY({1000, 2000});  // Y never reports its stop
  auto manual = std::make_shared<ManualClock>();
  setClock(manual);
  // Time passes only through this thread, one second per step until the clock is past 10. The
  // mover's time-out has to fall within that span, since the clock stands still afterwards.
  std::thread advance([&] {
    while (true) {
      manual->advanceSeconds(1);
      if (manual->wallTime() > 10) break;
      std::this_thread::yield();
    }
  });
  try {
    mover().waitForStop();
    // ADD_FAILURE lets the test run on to the join. FAIL would return at once and destroy a
    // joinable thread, which ends the whole program.
    ADD_FAILURE() << "expected a time-out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Timed out waiting for y to stop");
  }
  advance.join();
}

TEST_F(StageMoverTest, RecentringKeepsTheSummedPosition) {
  // The piezo goes to the middle of its range, (0 + 250) / 2 = 125, which is 25 up, and the motor
  // makes up for it by going 25 down to 4975.
  mover().recenterFineMotion();
  EXPECT_EQ(axis("zpiezo")->position, 125);
  EXPECT_EQ(axis("zmotor")->position, 4975);
  EXPECT_EQ(mover().getPositionForAxis(2), 5100);
}

TEST_F(StageMoverTest, SitesCountersFilesAndVisitingOrder) {
  Site seven({1, 2, 3});
  seven.uniqueID = 7;
  stageMover::resetSiteCounter(3);
  mover().saveSite(seven);
  // Saving a site with a number above the counter raises the counter to it, from 3 to 7. Deleting
  // that site takes it back by one, to 6, not to the earlier 3.
  EXPECT_EQ(stageMover::siteCounter(), 7);
  mover().deleteSite(7);
  EXPECT_EQ(stageMover::siteCounter(), 6);

  Site plain({10.5, -20.25, 3000}, std::nullopt, {0, 255, 0}, 25);
  plain.uniqueID = 3;
  EXPECT_EQ(plain.serialize(), "10.5,-20.25,3000.0,None,0,255,0,25.00,3");
  Site grouped({1, 2, 3}, "cells", {12.5, 0, 255}, 7.125);
  // The process number keeps test runs side by side from writing to the same file.
  std::string path = ::testing::TempDir() + "sites-" + std::to_string(getpid()) + ".txt";
  mover().saveSite(plain);
  mover().saveSite(grouped);
  auto before = mover().getAllSites();
  mover().writeSitesToFile(path);
  // The sites are deleted before loading, so that what is found afterwards must have come from the
  // file.
  for (auto& s : before) mover().deleteSite(s.uniqueID);
  mover().loadSites(path);
  auto after = mover().getAllSites();
  ASSERT_EQ(after.size(), before.size());
  // Sites are compared as text because the text form rounds: the 7.125 above has more decimals
  // than the two that are written.
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].serialize(), before[i].serialize());
  EXPECT_EQ(after[0].group, std::nullopt);

  // A bad line stops loading; the sites read before it stay.
  std::ofstream(path) << "1,2,3,None,0,255,0,25.00,40\n1,2,3,None,0,255\n5,5,5,None,0,255,0,25.00,41\n";
  try {
    mover().loadSites(path);
    ADD_FAILURE() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(path + "', line 2: expected 9 comma-separated fields"));
  }
  EXPECT_TRUE(mover().doesSiteExist(40));
  EXPECT_FALSE(mover().doesSiteExist(41));
  std::remove(path.c_str());
}

TEST_F(StageMoverTest, VisitingOrderPrefersTheGreedyTourUnlessTheGivenOrderIsShorter) {
  std::vector<int> ids;
  // The sites are saved out of spatial order. The given order travels 30 + 20 + 10 = 60, the
  // greedy tour 10 + 10 + 10 = 30.
  for (double x : {0.0, 30.0, 10.0, 20.0}) ids.push_back(mover().saveSite(Site({x, 0, 0})));
  // Given order 0, 30, 10, 20 is longer than the greedy tour 0, 10, 20, 30.
  EXPECT_THAT(mover().optimisedSiteOrder(ids), ElementsAre(ids[0], ids[2], ids[3], ids[1]));
  std::vector<int> best = {ids[0], ids[2], ids[3], ids[1]};
  EXPECT_EQ(mover().optimisedSiteOrder(best), best);  // a tie goes to the greedy tour, the same here
  EXPECT_TRUE(mover().optimisedSiteOrder({}).empty());
}

}  // namespace
