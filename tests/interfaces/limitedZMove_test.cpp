// Z moves made with whichever Z positioner can make them, on the simulated instrument: a piezo
// (0 ... 250) on a playback board over the simulated Z stage.
#include "interfaces/twoZMovers.h"
#include "vantrel/interfaces/limitedZMove.h"

#include <gtest/gtest.h>

#include "handlers/virtualClock.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/interfaces/stageMover.h"

using namespace vantrel;

namespace {

// Starts each test with the piezo at 240 and the coarse stage at 3000, which sum to Z 3240. The
// piezo has only 10 left upwards, so small changes of the target decide which positioner can make
// the move.
class LimitedZMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events::resetBus();
    resetDepot();
    testsupport::buildDepot(testsupport::TWO_Z_MOVERS);
    stageMover::initialize();
    ASSERT_EQ(mover().numStages(), 2);
    piezo()->moveAbsolute(240);
    coarse()->moveAbsolute(3000);
    // Index 1 is the piezo and index 0 the coarse stage; the tests rely on this order when they
    // select a mover or check the selection.
    mover().setCurHandlerIndex(1);
  }
  void TearDown() override {
    stageMover::reset();
    resetDepot();
    events::resetBus();
  }
  StageMover& mover() { return stageMover::get(); }
  std::shared_ptr<PositionerHandler> piezo() {
    return std::static_pointer_cast<PositionerHandler>(depot().getHandlerWithName("2 piezo"));
  }
  // The sorted movers are looked up by axis, 2 being Z, and the coarser positioner comes first in
  // the list.
  std::shared_ptr<PositionerHandler> coarse() {
    auto movers = depot().getSortedStageMovers().at(2);
    return std::static_pointer_cast<PositionerHandler>(movers.at(0));
  }
  // As a member it is constructed before SetUp and destroyed after TearDown, so the virtual clock
  // covers both.
  testsupport::VirtualClockScope clock_;
};

TEST_F(LimitedZMoveTest, PiezoWhenItCanCoarseMoverWhenItCannot) {
  ASSERT_DOUBLE_EQ(mover().getPositionForAxis(2), 3240);
  // +5 keeps the piezo inside 0 ... 250.
  EXPECT_TRUE(moveZCheckMoverLimits(mover(), 3245));
  mover().waitForStop();
  EXPECT_DOUBLE_EQ(piezo()->getPosition(), 245);
  EXPECT_DOUBLE_EQ(coarse()->getPosition(), 3000);
  EXPECT_EQ(mover().getCurHandlerIndex(), 1);
  // +20 from 245 would take it to 265: the coarse mover goes instead.
  EXPECT_TRUE(moveZCheckMoverLimits(mover(), 3265));
  mover().waitForStop();
  EXPECT_DOUBLE_EQ(piezo()->getPosition(), 245);
  EXPECT_DOUBLE_EQ(coarse()->getPosition(), 3020);
  EXPECT_DOUBLE_EQ(mover().getPositionForAxis(2), 3265);
  // Falling back to the coarse stage is for one move: the selection stays on the piezo.
  EXPECT_EQ(mover().getCurHandlerIndex(), 1);
}

// The move is again +5, which the piezo could make (240 to 245), yet the selected coarse stage
// takes it, from 3000 to 3005.
TEST_F(LimitedZMoveTest, CoarseSelectedNeverFallsToTheFinerPiezo) {
  mover().setCurHandlerIndex(0);
  EXPECT_TRUE(moveZCheckMoverLimits(mover(), 3245));
  mover().waitForStop();
  EXPECT_DOUBLE_EQ(piezo()->getPosition(), 240);
  EXPECT_DOUBLE_EQ(coarse()->getPosition(), 3005);
  EXPECT_EQ(mover().getCurHandlerIndex(), 0);
}

TEST_F(LimitedZMoveTest, TooLargeForEveryMoverMovesNothing) {
  // The soft minimum keeps the coarse mover above 2000, the piezo cannot go down by 1500.
  ASSERT_TRUE(mover().setSoftMin(2, 2000));
  testing::internal::CaptureStdout();
  // The move is 1740 - 3240 = -1500. It would put the coarse stage at 1500, below its soft
  // minimum, and the piezo at -1260, so both are ruled out and the refusal is printed.
  EXPECT_FALSE(moveZCheckMoverLimits(mover(), 1740));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Move too large for any Z mover.\n");
  EXPECT_DOUBLE_EQ(piezo()->getPosition(), 240);
  EXPECT_DOUBLE_EQ(coarse()->getPosition(), 3000);
  EXPECT_EQ(mover().getCurHandlerIndex(), 1);
}

TEST_F(LimitedZMoveTest, SoftMinimumBeyondTheHardLimitIsRefusedWithAMessage) {
  std::vector<std::string> messages;
  auto id = events::subscribe("show message", [&](const events::Event& e) { messages.push_back(e.args.at(0).str()); });
  auto before = mover().getSoftLimitsForAxis(2);
  EXPECT_FALSE(mover().setSoftMin(2, -5));
  // Unsubscribing comes before the ASSERT below, which leaves the test when it fails; the callback
  // would otherwise keep a reference to the dead messages vector.
  events::unsubscribe("show message", id);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("lower than our hard motion limit"), std::string::npos) << messages[0];
  EXPECT_EQ(mover().getSoftLimitsForAxis(2), before);
}

}  // namespace
