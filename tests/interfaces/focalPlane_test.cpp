// The focal plane through in-focus sites: its height between them, the tilt of a tilted sample
// recovered from noisy sites, and the refusals that keep an earlier plane.
#include "vantrel/interfaces/focalPlane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

using namespace vantrel;
using ::testing::HasSubstr;

namespace {

TEST(FocalPlane, ThreeSitesGiveTheirPlane) {
  FocalPlaneFit fit = fitFocalPlane({{0, 0, 0}, {100, 0, 0}, {0, 100, 10}});
  ASSERT_TRUE(fit.plane) << fit.problem;
  EXPECT_NEAR(fit.plane->zAt(0, 50), 5, 1e-9);
  EXPECT_NEAR(fit.plane->zAt(100, 100), 10, 1e-9);
  EXPECT_NEAR(fit.stdDelta, 0, 1e-9);
}

TEST(FocalPlane, SitesOnATiltedSampleGiveItsTilt) {
  // In-focus sites found with a little error on a plane tilted 0.01 in X and -0.02 in Y.
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> where(-2000, 2000);
  std::normal_distribution<double> focusError(0, 0.2);
  std::vector<Point3> sites;
  for (int i = 0; i < 12; ++i) {
    double x = where(rng), y = where(rng);
    sites.push_back({x, y, 300 + 0.01 * x - 0.02 * y + focusError(rng)});
  }
  FocalPlaneFit fit = fitFocalPlane(sites);
  ASSERT_TRUE(fit.plane) << fit.problem;
  const FocalPlane& plane = *fit.plane;
  EXPECT_NEAR(plane.zAt(1000, 0) - plane.zAt(0, 0), 10, 0.5);
  EXPECT_NEAR(plane.zAt(0, 1000) - plane.zAt(0, 0), -20, 0.5);
  EXPECT_NEAR(plane.zAt(0, 0), 300, 0.5);
  EXPECT_EQ(fit.deltas.size(), sites.size());
  EXPECT_LT(fit.stdDelta, 1.0);
}

TEST(FocalPlane, TooFewSitesSitesInALineAndAVerticalPlaneAreRefused) {
  struct Case {
    const char* what;
    std::vector<Point3> sites;
    const char* reason;
  };
  for (const Case& c : {Case{"two sites", {{0, 0, 0}, {10, 0, 0}}, ""},
                        Case{"in a line", {{0, 0, 0}, {10, 10, 1}, {20, 20, 2}, {30, 30, 3}}, "one line"},
                        Case{"twice the same place", {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}, "one line"},
                        Case{"standing on edge", {{0, 0, 0}, {0, 100, 0}, {0, 0, 50}}, "vertical"}}) {
    SCOPED_TRACE(c.what);
    FocalPlaneFit fit = fitFocalPlane(c.sites);
    EXPECT_FALSE(fit.plane);
    EXPECT_THAT(fit.problem, HasSubstr(FOCAL_PLANE_TOO_FEW));
    EXPECT_THAT(fit.problem, HasSubstr(c.reason));
  }
}

}  // namespace
