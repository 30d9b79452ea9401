/*
 * Pins the arithmetic of the gauge helpers with hand-worked numbers: the mapping between values
 * and quotients of the range, the on-target tolerance, the steps of a glide and the spacing of
 * scale lines.
 */
#include "vantrel/util/gaugeValue.h"

#include <gtest/gtest.h>

using namespace vantrel;

TEST(GaugeValue, MapsQuotientsAndJudgesTheTarget) {
  GaugeValue g;
  g.min = 10;
  g.max = 20;
  g.setpoint = 15;
  EXPECT_DOUBLE_EQ(g.toQuotient(), 0.5);
  EXPECT_DOUBLE_EQ(g.toQuotient(12), 0.2);
  EXPECT_DOUBLE_EQ(g.fromQuotient(0.3), 13);
  EXPECT_TRUE(g.onTarget());  // nothing measured yet
  g.last = 15.05;             // 0.5 % of the range off, tolerance 1 %
  EXPECT_TRUE(g.onTarget());
  g.last = 15.2;
  EXPECT_FALSE(g.onTarget());
}

TEST(GaugeValue, SmallChangesJumpAndLargeOnesGlideInElevenTicks) {
  EXPECT_EQ(setPointSteps(50, 50.5, 100), (std::vector<double>{50.5}));
  // The span of 30 is cut into ten parts of 3 and both ends are included, which makes eleven
  // entries from 20 to 50.
  std::vector<double> glide = setPointSteps(20, 50, 100);
  ASSERT_EQ(glide.size(), 11u);
  EXPECT_DOUBLE_EQ(glide[0], 20);
  EXPECT_DOUBLE_EQ(glide[1], 23);
  EXPECT_DOUBLE_EQ(glide.back(), 50);
  EXPECT_EQ(setPointSteps(0, 3.5, 100).size(), 4u);  // three 1 % steps, then the target
}

TEST(GaugeValue, ScaleDivisionsKeepLinesAtLeastSixteenPixelsApart) {
  EXPECT_EQ(scaleDivisions(96), 5);  // lines every 19.2 pixels
  EXPECT_EQ(scaleDivisions(400), 20);
  EXPECT_EQ(scaleDivisions(200), 10);
  EXPECT_EQ(scaleDivisions(32), 2);
  EXPECT_EQ(scaleDivisions(20), 0);
}
