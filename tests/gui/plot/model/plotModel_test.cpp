// The plot model without a display: automatic ranges, the colour cycle, views and the mapping
// between pixels and data.
#include "vantrel/gui/plot/model/plotModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include "vantrel/gui/plot/model/plotGeometry.h"

using namespace vantrel::gui;

namespace {
// Checks the arithmetic of plots with numbers small enough to work out by hand. PlotModel keeps
// the traces and derives the ranges from their finite points, widened by 5 % of the span at each
// end; a view set by hand replaces these ranges until home() is called. PlotGeometry takes such a
// view and a figure size and converts between pixels and data.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

void expectRange(const Range& r, double lo, double hi) {
  EXPECT_DOUBLE_EQ(r.lo, lo);
  EXPECT_DOUBLE_EQ(r.hi, hi);
}
}  // namespace

TEST(PlotModelTest, AutomaticRangesSkipGapsAndKeepEachAxisToItsOwnTraces) {
  PlotModel m;
  m.addTrace("left", {0, 1, 2, 3, 4}, {10, NaN, 30, INF, 20});
  m.addTrace("right", {NaN, 2, 12}, {-5, 1000, 2000}, {{}, LineStyle::Solid, YAxis::Right});
  ViewRanges r = m.autoRanges();
  // x over both traces (the NaN x and the infinite y drop their points): 0..12, 5 % each side.
  expectRange(r.x, -0.6, 12.6);
  // The finite values 10, 30 and 20 span 20, so each end moves by 1.
  expectRange(r.left, 9, 31);
  // The -5 belongs to the NaN x and is dropped; 1000..2000 is widened by 50.
  expectRange(r.right, 950, 2050);
  EXPECT_TRUE(m.hasRightAxis());

  // Moving the right trace to the left axis merges the ranges; the empty right axis spans 0..1.
  ASSERT_TRUE(m.setTraceAxis(2, YAxis::Left));
  r = m.autoRanges();
  // Together the traces span 10..2000, and 5 % of 1990 is 99.5.
  expectRange(r.left, 10 - 99.5, 2000 + 99.5);
  expectRange(r.right, 0, 1);
  EXPECT_FALSE(m.hasRightAxis());
  m.y2Label = "humidity";
  EXPECT_TRUE(m.hasRightAxis()) << "a right label alone shows the right axis";
}

TEST(PlotModelTest, DegenerateDataStillGivesAVisibleSpan) {
  PlotModel m;
  expectRange(m.autoRanges().x, 0, 1);  // no traces
  m.addTrace("all gaps", {NaN, NaN}, {1, 2});
  expectRange(m.autoRanges().left, 0, 1);
  m.addTrace("flat", {5, 5}, {200, 200});
  ViewRanges r = m.autoRanges();
  // A single value has no span to take 5 % of, so it is widened by a fixed or value-based amount:
  // 0.5 around 5, but 10 around 200.
  expectRange(r.x, 4.5, 5.5);
  expectRange(r.left, 190, 210);
}

TEST(PlotModelTest, AppendingGrowsTheBoundsAndRefusesBadInput) {
  PlotModel m;
  int id = m.addTrace("t", {0, 1}, {0, 1});
  std::vector<double> xs{2, 3}, ys{NaN, 9};
  ASSERT_TRUE(m.append(id, xs, ys));
  // The NaN point is stored, as a gap in the line, but does not count for the bounds, which are
  // kept without padding.
  EXPECT_EQ(m.trace(id)->xs.size(), 4u);
  expectRange(m.trace(id)->bounds.x, 0, 3);
  expectRange(m.trace(id)->bounds.y, 0, 9);
  std::vector<double> one{1};
  EXPECT_FALSE(m.append(id, xs, one)) << "lengths differ";
  EXPECT_FALSE(m.append(id + 1, xs, ys)) << "unknown trace";
  // A refused append leaves the trace as it was.
  EXPECT_EQ(m.trace(id)->xs.size(), 4u);
  EXPECT_EQ(m.addTrace("bad", {1, 2}, {1}), -1);
  EXPECT_FALSE(m.setTraceData(id, {1}, {}));
}

TEST(PlotModelTest, ColourCycleHandsOutTenDistinctColoursInTurn) {
  const auto& cycle = defaultTraceColours();
  ASSERT_EQ(cycle.size(), 10u);
  std::set<std::tuple<int, int, int>> distinct;
  for (const Rgb& c : cycle) {
    distinct.insert({c.r, c.g, c.b});
    EXPECT_LT(c.r + c.g + c.b, 3 * 235) << "a colour too pale to see on white";
  }
  EXPECT_EQ(distinct.size(), cycle.size());

  PlotModel m;
  int first = m.addTrace("a", {}, {});
  // nextColour() also uses up the colour it returns, so cycle[1] is now taken.
  EXPECT_EQ(m.nextColour(), cycle[1]) << "a trace without colour takes the next one";
  // A trace with its own colour does not use a turn.
  m.addTrace("own", {}, {}, {Rgb{1, 2, 3}});
  EXPECT_EQ(m.trace(first)->colour, cycle[0]);
  // Takes the remaining eight colours, indices 2 to 9.
  for (size_t i = 2; i < cycle.size(); ++i) m.nextColour();
  EXPECT_EQ(m.nextColour(), cycle[0]) << "the cycle wraps";
  m.clear();
  EXPECT_TRUE(m.traces().empty());
  EXPECT_EQ(m.nextColour(), cycle[0]) << "clearing starts the cycle again";
  EXPECT_GT(m.addTrace("new", {}, {}), first) << "ids are not reused";
}

TEST(PlotModelTest, ViewFollowsDataUntilSetAndAgainAfterHome) {
  PlotModel m;
  int id = m.addTrace("t", {0, 10}, {0, 10});
  EXPECT_TRUE(m.followsData());
  ViewRanges zoom{{2, 4}, {1, 3}, {0, 1}};
  ASSERT_TRUE(m.setView(zoom));
  std::vector<double> xs{20}, ys{30};
  m.append(id, xs, ys);
  EXPECT_EQ(m.view(), zoom) << "new data does not move a chosen view";
  // Reversed, not finite and zero-width ranges; one bad axis is enough to refuse the whole view.
  for (ViewRanges bad : {ViewRanges{{4, 2}, {0, 1}, {0, 1}}, ViewRanges{{0, 1}, {0, NaN}, {0, 1}},
                         ViewRanges{{0, 1}, {0, 1}, {3, 3}}})
    EXPECT_FALSE(m.setView(bad));
  EXPECT_EQ(m.view(), zoom);
  m.home();
  EXPECT_EQ(m.view(), m.autoRanges());
  // The appended point makes x 0..20, widened by 1 at each end.
  expectRange(m.view().x, -1, 21);
}

TEST(PlotGeometryTest, PixelsAndDataMapBothWaysOnEachAxis) {
  // A 400 x 300 figure with the box over its middle 80 %: columns 40..360, rows 30..270.
  ViewRanges view{{0, 100}, {-1, 1}, {1000, 2000}};
  PlotGeometry g(400, 300, PlotArea{}, view);
  EXPECT_DOUBLE_EQ(g.boxLeft(), 40);
  EXPECT_DOUBLE_EQ(g.boxRight(), 360);
  EXPECT_DOUBLE_EQ(g.boxTop(), 30);
  EXPECT_DOUBLE_EQ(g.boxBottom(), 270);
  PlotPoint p = g.toData(200, 150);
  EXPECT_DOUBLE_EQ(p.x, 50);
  EXPECT_DOUBLE_EQ(p.yLeft, 0);
  EXPECT_DOUBLE_EQ(p.yRight, 1500);
  // Pixel rows count downwards, so the top of the box is the high end of both y axes.
  p = g.toData(40, 30);
  EXPECT_DOUBLE_EQ(p.yLeft, 1);
  EXPECT_DOUBLE_EQ(p.yRight, 2000);
  EXPECT_DOUBLE_EQ(g.pixelX(25), 120);
  // A quarter of the way up on either axis: 270 - 240 / 4 = 210.
  EXPECT_DOUBLE_EQ(g.pixelY(-0.5, YAxis::Left), 210);
  EXPECT_DOUBLE_EQ(g.pixelY(1250, YAxis::Right), 210);
  // The edges of the box belong to it.
  EXPECT_TRUE(g.inside(40, 270));
  EXPECT_FALSE(g.inside(39, 150));
  EXPECT_FALSE(g.inside(200, 271));
}
