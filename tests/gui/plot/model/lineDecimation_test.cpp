// Thinning long lines for drawing: gaps break them, and each pixel column keeps its extremes.
#include "vantrel/gui/plot/model/lineDecimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vantrel::gui;

TEST(LineDecimationTest, NonFiniteValuesBreakTheLine) {
  double nan = std::nan("");
  std::vector<double> xs{0, 1, 2, 3, 4, 5, 6}, ys{1, 2, nan, 3, 4, INFINITY, 5};
  auto pieces = drawableSegments(xs, ys, 0, xs.size(), {0, 6}, 1000);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].xs, (std::vector<double>{0, 1}));
  EXPECT_EQ(pieces[1].ys, (std::vector<double>{3, 4}));
  EXPECT_EQ(pieces[2].xs, (std::vector<double>{6})) << "a lone point is its own piece";
  // A part of the line, as appending draws it: from index 3 on.
  pieces = drawableSegments(xs, ys, 3, xs.size(), {0, 6}, 1000);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].xs, (std::vector<double>{3, 4}));
}

TEST(LineDecimationTest, ManyPointsPerColumnKeepFirstExtremesAndLast) {
  // 100,000 points of a fast wave across 100 columns.
  const int n = 100000, columns = 100;
  std::vector<double> xs(n), ys(n);
  for (int i = 0; i < n; ++i) {
    xs[i] = i;
    ys[i] = std::sin(i * 0.37) * (1 + i % 7);
  }
  auto pieces = drawableSegments(xs, ys, 0, n, {0, double(n)}, columns);
  ASSERT_EQ(pieces.size(), 1u);
  const Polyline& p = pieces[0];
  EXPECT_LE(p.xs.size(), size_t(4 * columns));
  EXPECT_GE(p.xs.size(), size_t(2 * columns));
  EXPECT_EQ(p.xs.front(), 0);
  EXPECT_EQ(p.xs.back(), n - 1);
  EXPECT_TRUE(std::is_sorted(p.xs.begin(), p.xs.end())) << "points stay in their order";
  // Column 10 holds points 10000..10999: its lowest and highest values survive.
  auto lo = std::min_element(ys.begin() + 10000, ys.begin() + 11000);
  auto hi = std::max_element(ys.begin() + 10000, ys.begin() + 11000);
  EXPECT_NE(std::find(p.ys.begin(), p.ys.end(), *lo), p.ys.end());
  EXPECT_NE(std::find(p.ys.begin(), p.ys.end(), *hi), p.ys.end());

  // Zoomed in on 10 % of the line: the hidden parts shrink to their ends, the lines that leave
  // the view keep their real end points.
  pieces = drawableSegments(xs, ys, 0, n, {45000, 55000}, columns);
  ASSERT_EQ(pieces.size(), 1u);
  const Polyline& z = pieces[0];
  EXPECT_LE(z.xs.size(), size_t(4 * (columns + 2)));
  EXPECT_NE(std::find(z.xs.begin(), z.xs.end(), 44999.0), z.xs.end());
  EXPECT_NE(std::find(z.xs.begin(), z.xs.end(), 55000.0), z.xs.end());
}
