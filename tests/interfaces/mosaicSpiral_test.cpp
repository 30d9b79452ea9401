// The mosaic's spiral and scale bar.
#include "vantrel/interfaces/mosaicSpiral.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

using namespace vantrel;

namespace {

// next() returns positions relative to the start tile, not single steps. The legs are 1, 1, 2, 2,
// 3 and 3 tiles long, turning after each, so the 13th position is the first of a leg of 4.
TEST(MosaicSpiral, WalksOutwardsLegByLegAndOverlapShortensTheSteps) {
  MosaicSpiral spiral;
  std::vector<std::pair<double, double>> steps;
  for (int i = 0; i < 13; ++i) steps.push_back(spiral.next());
  EXPECT_THAT(steps, ::testing::ElementsAre(std::pair{0.0, -1.0}, std::pair{-1.0, -1.0}, std::pair{-1.0, 0.0},
                                            std::pair{-1.0, 1.0}, std::pair{0.0, 1.0}, std::pair{1.0, 1.0},
                                            std::pair{1.0, 0.0}, std::pair{1.0, -1.0}, std::pair{1.0, -2.0},
                                            std::pair{0.0, -2.0}, std::pair{-1.0, -2.0}, std::pair{-2.0, -2.0},
                                            std::pair{-2.0, -1.0}));
  // Every tile of a 5 x 5 block is visited once in its first 24 steps.
  MosaicSpiral again;
  // The start tile is put in by hand because next() begins with its neighbour. A tile visited
  // twice would leave the set below 25.
  std::set<std::pair<double, double>> seen = {{0, 0}};
  for (int i = 0; i < 24; ++i) seen.insert(again.next());
  EXPECT_EQ(seen.size(), 25u);

  // An overlap of 10 percent leaves steps of 0.9 tile.
  MosaicSpiral overlapping(10);
  auto first = overlapping.next();
  EXPECT_DOUBLE_EQ(first.first, 0);
  EXPECT_DOUBLE_EQ(first.second, -0.9);
}

TEST(MosaicSpiral, ScaleBarsAreTenToAHundredPixelsLong) {
  // At 0.5 pixels per um, 100 um is 50 pixels long; at 20 pixels per um, 1 um is 20 pixels.
  EXPECT_DOUBLE_EQ(scaleBarLength(0.5), 100);
  EXPECT_EQ(scaleBarLabel(100), "100 um");
  EXPECT_DOUBLE_EQ(scaleBarLength(20), 1);
  EXPECT_EQ(scaleBarLabel(1), "1.000 um");
  for (double scale : {0.013, 0.2, 3.7, 45.0}) {
    double pixels = scaleBarLength(scale) * scale;
    EXPECT_GE(pixels, 10 - 1e-9) << scale;
    EXPECT_LE(pixels, 100 + 1e-9) << scale;
  }
}

}  // namespace
