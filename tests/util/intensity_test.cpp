// The intensity profiler on simulated bead stacks: orders and modulation depth recovered, the
// bead search, the projection, the Z steps plotted, clipping at the image edge, fewer phases, and
// files that are missing, not MRC or not bead stacks.
#include "vantrel/util/intensity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "util/beadStack.h"
#include "util/mrcTestArrays.h"

namespace vantrel {
namespace {

using testsupport::BeadStack;
using testsupport::ScratchDir;
using testsupport::writeStack;

// The angle a - b folded into (-pi, pi].
double angleBetween(double a, double b) { return std::remainder(a - b, 2 * std::numbers::pi); }

// Whether a file is still mapped or open in this process.
bool heldOpen(const std::filesystem::path& path) {
  // Both lists are needed: a mapping stays valid after its descriptor is closed and then appears
  // only in maps, while a file that is open but not mapped appears only under fd.
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  if (text.str().find(path.string()) != std::string::npos) return true;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    // With an error code, an entry that can no longer be read yields an empty path, which does not
    // match, instead of an exception.
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) == path) return true;
  }
  return false;
}

TEST(IntensityProfiler, RecoversModulationDepthAndPhaseOfASimulatedBead) {
  struct Case {
    double m1, phi1, m2, phi2;
  };
  // The pairs run from deep to shallow modulation with phases of both signs, so a lost sign or a
  // fixed scale factor cannot pass all three.
  for (const Case& c : {Case{0.6, 0.7, 0.2, -1.1}, Case{0.9, -2.5, 0.35, 2.0}, Case{0.15, 0.0, 0.1, 1.0}}) {
    SCOPED_TRACE(testing::Message() << "m1 " << c.m1 << ", m2 " << c.m2);
    ScratchDir dir;
    BeadStack bead;
    bead.m1 = c.m1, bead.phi1 = c.phi1, bead.m2 = c.m2, bead.phi2 = c.phi2;
    bead.write(dir / "bead.mrc");

    IntensityProfiler profiler;
    profiler.setDataSource(dir / "bead.mrc");
    // No centre has been set, so the calculation has to search for the bead itself; the next
    // checks read back what it found.
    ASSERT_TRUE(profiler.calculateInstensity());
    ASSERT_TRUE(profiler.getBeadCentre());
    EXPECT_EQ(*profiler.getBeadCentre(), (BeadCentre{bead.beadX, bead.beadY}));
    const IntensityResults& r = *profiler.results();
    ASSERT_EQ(r.zSteps, bead.zSteps);
    ASSERT_EQ(r.separatedOrders(), 2);

    const size_t focus = size_t(bead.focusStep);
    // The zeroth order carries the bead's total brightness, so the ratio to it gives the
    // modulation depth whatever the bead's intensity.
    const double zeroth = r.mag[0][focus];
    // Dividing by the expected depth makes the tolerance relative: for a depth of 0.15 the 5 %
    // allow only 0.0075.
    EXPECT_NEAR(r.mag[1][focus] / zeroth / c.m1, 1.0, 0.05);
    EXPECT_NEAR(r.mag[2][focus] / zeroth / c.m2, 1.0, 0.05);
    // The separation's sines turn a pattern phase of +phi into -phi.
    EXPECT_NEAR(angleBetween(r.phi[1][focus], -c.phi1), 0.0, 0.05);
    EXPECT_NEAR(angleBetween(r.phi[2][focus], -c.phi2), 0.0, 0.15);

    // The bead's own curves peak in focus, scaled to the largest first-order magnitude.
    const double topFirst = *std::max_element(r.mag[1].begin(), r.mag[1].end());
    EXPECT_EQ(std::max_element(r.peak.begin(), r.peak.end()) - r.peak.begin(), bead.focusStep);
    EXPECT_NEAR(*std::max_element(r.peak.begin(), r.peak.end()), topFirst, 1e-6 * topFirst);
    EXPECT_NEAR(*std::max_element(r.avg.begin(), r.avg.end()), topFirst, 1e-6 * topFirst);
    // The average curve is also shifted so that its lowest step is exactly 0.
    EXPECT_DOUBLE_EQ(*std::min_element(r.avg.begin(), r.avg.end()), 0.0);
    // The file must be neither mapped nor open once the calculation is done.
    EXPECT_FALSE(heldOpen(dir / "bead.mrc"));
  }
}

TEST(IntensityProfiler, FewerPhasesSeparateTheOrdersTheyAllowAndSaySo) {
  struct Case {
    int phases;
    int orders;
    const char* note;
  };
  // An order above zero needs a cosine and a sine row besides the constant one, so n phases allow
  // (n - 1) / 2 orders, rounded down: 5 give two, 4 and 3 give one, 2 and 1 give none.
  for (const Case& c : {Case{4, 1, "order 2 not separated"}, Case{3, 1, "order 2 not separated"},
                        Case{2, 0, "orders 1 and 2 not separated"}, Case{1, 0, "orders 1 and 2 not separated"},
                        Case{5, 2, ""}}) {
    SCOPED_TRACE(testing::Message() << c.phases << " phases");
    ScratchDir dir;
    BeadStack bead;
    bead.phases = c.phases;
    bead.m2 = 0;  // fewer phases alias the second order into the others
    bead.write(dir / "bead.mrc");
    IntensityProfiler profiler;
    profiler.setDataSource(dir / "bead.mrc");
    profiler.setPhases(c.phases);
    ASSERT_TRUE(profiler.calculateInstensity());
    const IntensityResults& r = *profiler.results();
    EXPECT_EQ(r.separatedOrders(), c.orders);
    // The separated data keep one row per phase, including rows that no order fills.
    EXPECT_EQ(r.sep.size(), size_t(c.phases));
    if (c.orders >= 1) {
      const size_t focus = size_t(bead.focusStep);
      EXPECT_NEAR(r.mag[1][focus] / r.mag[0][focus] / bead.m1, 1.0, 0.05);
    }
    // Two curves of the bead itself, plus one for each separated order above zero.
    EXPECT_EQ(profileLines(r, profiler.getZDelta()).size(), size_t(2 + c.orders));
    const std::string note = unseparatedOrdersNote(c.phases);
    if (*c.note)
      EXPECT_NE(note.find(c.note), std::string::npos) << note;
    else
      EXPECT_EQ(note, "");
  }
}

// Follows the number of planes through to the plotted points: 150 planes of 5 phases make 30 Z
// steps, and each line drops the first of them.
TEST(IntensityProfiler, OneHundredFiftyPlanesOfFivePhasesPlotTwentyNinePointsPerLine) {
  // A Z step of 0 stands for a file that gives no spacing. The lines then count slices in steps of
  // 1 and the axis label changes to say so.
  for (double zSize : {0.25, 0.0}) {
    SCOPED_TRACE(testing::Message() << "Z step " << zSize);
    ScratchDir dir;
    // The pixel at (8, 8) depends on z only through z % 5, so it changes with the phase and
    // repeats in every Z step. A shift by one plane in the grouping would mix two steps.
    writeStack(dir / "s.mrc", 150, 16, 16,
               [](int z, int y, int x) { return float(10 + (x == 8 && y == 8 ? 100 + z % 5 * 20 : 0)); }, zSize);
    IntensityProfiler profiler;
    profiler.setDataSource(dir / "s.mrc");
    ASSERT_TRUE(profiler.calculateInstensity());
    const IntensityResults& r = *profiler.results();
    EXPECT_EQ(r.zSteps, 30);
    EXPECT_EQ(r.peak.size(), 30u);
    EXPECT_EQ(r.mag[1].size(), 30u);
    const auto lines = profileLines(r, profiler.getZDelta());
    ASSERT_EQ(lines.size(), 4u);
    const char* colours[] = {"red", "red", "green", "blue"};
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].colour, colours[i]);
      EXPECT_EQ(lines[i].dotted, i == 1);
      // The remaining points are steps 1 to 29, so with a spacing of 0.25 the axis runs from 0.25
      // to 7.25 and does not start at 0.
      ASSERT_EQ(lines[i].xs.size(), 29u);
      EXPECT_DOUBLE_EQ(lines[i].xs.front(), zSize == 0 ? 1.0 : zSize);
      EXPECT_DOUBLE_EQ(lines[i].xs.back(), 29 * (zSize == 0 ? 1.0 : zSize));
    }
    // Confirms that the dropped step is the first and not the last; the count alone would not
    // tell.
    EXPECT_EQ(lines[2].ys, std::vector<double>(r.mag[1].begin() + 1, r.mag[1].end()));
    EXPECT_EQ(profileXLabel(profiler.getZDelta()), zSize == 0 ? "Z slice" : "Z");
  }
}

// The rows are the constant, then a cosine and a sine row for each order.
TEST(IntensityProfiler, SeparationMatrixFillsTheRowsOfTheOrdersThePhasesAllow) {
  const double c72 = std::cos(2 * std::numbers::pi / 5), s72 = std::sin(2 * std::numbers::pi / 5);
  const double c144 = std::cos(4 * std::numbers::pi / 5), s144 = std::sin(4 * std::numbers::pi / 5);
  struct Case {
    int phases;
    std::vector<std::vector<double>> rows;
  };
  // For n phases the first row is 1/n throughout, and the others are 2/n times the cosine or sine
  // of order * phase * 360/n degrees. Order 2 at phase 2 of 5 is 288 degrees, whose sine is -sin
  // 72, hence -0.4 * s72. With four phases the fourth row stays zero, since one row cannot hold
  // both parts of order 2.
  const Case cases[] = {
      {5,
       {{0.2, 0.2, 0.2, 0.2, 0.2},
        {0.4, 0.4 * c72, 0.4 * c144, 0.4 * c144, 0.4 * c72},
        {0, 0.4 * s72, 0.4 * s144, -0.4 * s144, -0.4 * s72},
        {0.4, 0.4 * c144, 0.4 * c72, 0.4 * c72, 0.4 * c144},
        {0, 0.4 * s144, -0.4 * s72, 0.4 * s72, -0.4 * s144}}},
      {4, {{0.25, 0.25, 0.25, 0.25}, {0.5, 0, -0.5, 0}, {0, 0.5, 0, -0.5}, {0, 0, 0, 0}}},
      {1, {{1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.phases << " phases");
    const auto m = separationMatrix(c.phases);
    ASSERT_EQ(m.size(), c.rows.size());
    for (size_t row = 0; row < m.size(); ++row) {
      ASSERT_EQ(m[row].size(), c.rows[row].size());
      for (size_t col = 0; col < m[row].size(); ++col)
        EXPECT_NEAR(m[row][col], c.rows[row][col], 1e-6) << "row " << row << ", column " << col;
    }
  }
  // No phases at all would mean dividing by zero, so the count is refused.
  EXPECT_THROW(separationMatrix(0), std::invalid_argument);
}

// The box around a bead on the right edge stops at the image: no pixel of the next row's start
// (bright here) is read in its place.
TEST(IntensityProfiler, BoxAroundABeadAtTheEdgeIsClippedToTheImage) {
  ScratchDir dir;
  // A half width of 3 around (39, 20) covers rows 17 to 22 and would cover columns 36 to 41, of
  // which 40 and 41 lie outside the image.
  writeStack(dir / "edge.mrc", 10, 40, 40, [](int, int y, int x) {
    if (y >= 17 && y < 23 && x >= 36) return 1.0f;
    // In row-major memory, columns 40 and 41 of a row are columns 0 and 1 of the next. The bright
    // strip therefore reaches one row further down, to row 23, to catch an overrun from row 22.
    if (y >= 17 && y < 24 && x < 3) return 100.0f;
    return 0.0f;
  });
  IntensityProfiler profiler;
  profiler.setDataSource(dir / "edge.mrc");
  profiler.setBeadCentre({39, 20});
  profiler.setHalfWidth(3);
  ASSERT_TRUE(profiler.calculateInstensity());
  const IntensityResults& r = *profiler.results();
  // Rows 17 to 22, columns 36 to 39: 24 pixels of 1 in every plane.
  for (double m : r.mag[0]) EXPECT_FLOAT_EQ(m, 24.0f);
  // The planes are all alike, so no phase differs from another and nothing is left for the first
  // order.
  for (double m : r.mag[1]) EXPECT_NEAR(m, 0.0, 1e-4);
}

// The background is the darkest corner's mean: a bright corner (a hot pixel cluster, a neighbour
// bead) neither raises it nor, through larger blocks, lets the bead itself in.
TEST(IntensityProfiler, BackgroundIsTheMeanOfTheDarkestCorner) {
  ScratchDir dir;
  // The corners read 50, 12, 11 and, at the bottom right, the plain 10. The darkest mean is
  // therefore 10, which a mean over all four corners would miss.
  writeStack(dir / "bg.mrc", 10, 40, 40, [](int, int y, int x) {
    const bool top = y < 4, bottom = y >= 36, left = x < 4, right = x >= 36;
    if (top && left) return 50.0f;
    if (top && right) return 12.0f;
    if (bottom && left) return 11.0f;
    if ((y == 20 || y == 21) && (x == 20 || x == 21)) return 110.0f;
    return 10.0f;
  });
  IntensityProfiler profiler;
  profiler.setDataSource(dir / "bg.mrc");
  profiler.setBeadCentre({20, 20});
  profiler.setHalfWidth(3);
  ASSERT_TRUE(profiler.calculateInstensity());
  // Four bead pixels of 110 - 10 add up to 400, while the rest of the box is 10 - 10 = 0. With 11
  // as background, the 32 other pixels would each pull the sum down by 1.
  for (double m : profiler.results()->mag[0]) EXPECT_FLOAT_EQ(m, 400.0f);
}

TEST(IntensityProfiler, BeadSearchTakesTheFirstBrightestPixelOfItsBlock) {
  ScratchDir dir;
  // 20 x 20: the central block is rows and columns 7 to 11. Outside it, a brighter pixel near the
  // corner; inside, two equal maxima of which the one in the earlier plane counts.
  writeStack(dir / "b.mrc", 6, 20, 20, [](int z, int y, int x) {
    if (y == 2 && x == 1) return 900.0f;
    if (z == 1 && y == 11 && x == 7) return 500.0f;
    if (z == 3 && y == 8 && x == 9) return 500.0f;
    // The ramp stays at or below 38, far under the planted pixels, so it cannot decide the search.
    return float(x + y);
  });
  IntensityProfiler profiler;
  // Without a source the search reports false and does not throw.
  EXPECT_FALSE(profiler.guessBeadCentre());
  profiler.setDataSource(dir / "b.mrc");
  ASSERT_TRUE(profiler.guessBeadCentre());
  // The centre is given column first, whereas the generator takes z, y, x: this is the pixel at y
  // = 11, x = 7. It lies in a corner of the search block, so a bound off by one would lose it.
  EXPECT_EQ(*profiler.getBeadCentre(), (BeadCentre{7, 11}));
  // Around a centre near the corner: the block is clipped to the image and finds the corner pixel.
  profiler.setBeadCentre({4, 4});
  // Refining searches around the current centre instead of the middle of the image, which brings
  // the 900 pixel within reach.
  ASSERT_TRUE(profiler.guessBeadCentre(true));
  EXPECT_EQ(*profiler.getBeadCentre(), (BeadCentre{1, 2}));
  // Not refining: the central block again.
  ASSERT_TRUE(profiler.guessBeadCentre(false));
  EXPECT_EQ(*profiler.getBeadCentre(), (BeadCentre{7, 11}));
}

TEST(IntensityProfiler, ProjectionIsTheMeanOfTheMiddlePlanes) {
  struct Case {
    int planes;
    float mean;
  };
  // 30 planes: 15 - 10 to 15 + 10; 400: 200 - 100 to 200 + 100; 2: the middle plane alone.
  for (const Case& c : {Case{30, 14.5f}, Case{400, 199.5f}, Case{2, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << c.planes << " planes");
    ScratchDir dir;
    // The value rises by one per plane, so the mean reveals which planes were taken, and the 1000
    // per row shows rows and columns swapped.
    writeStack(dir / "p.mrc", c.planes, 3, 4, [](int z, int y, int) { return float(z + 1000 * y); });
    IntensityProfiler profiler;
    profiler.setDataSource(dir / "p.mrc");
    const FloatPlane& p = profiler.getProjection();
    ASSERT_EQ(p.rows, 3);
    ASSERT_EQ(p.cols, 4);
    EXPECT_FLOAT_EQ(p.at(0, 3), c.mean);
    EXPECT_FLOAT_EQ(p.at(2, 0), c.mean + 2000);
  }
}

TEST(IntensityProfiler, NewSourceResetsTheBeadAndResultsAndSizesTheBox) {
  ScratchDir dir;
  BeadStack{}.write(dir / "bead.mrc");
  writeStack(dir / "small.mrc", 10, 30, 40, [](int, int, int) { return 1.0f; }, 0.25);
  IntensityProfiler profiler;
  // With no source there is nothing to calculate: the answer is false and the projection is empty,
  // without an exception.
  EXPECT_FALSE(profiler.calculateInstensity());
  EXPECT_EQ(profiler.getProjection().size(), 0u);
  profiler.setDataSource(dir / "bead.mrc");
  EXPECT_EQ(profiler.getHalfWidth(), 6);
  ASSERT_TRUE(profiler.calculateInstensity());
  // The centre and the results describe the old stack, so keeping them would place the box of one
  // file on the image of another.
  profiler.setDataSource(dir / "small.mrc");
  EXPECT_FALSE(profiler.getBeadCentre());
  EXPECT_FALSE(profiler.results());
  EXPECT_EQ(profiler.getHalfWidth(), 3);
  EXPECT_DOUBLE_EQ(profiler.getZDelta(), 0.25);
  EXPECT_EQ(profiler.getProjection().cols, 40);
  // Reading the projection must also let go of the file afterwards, as the calculation does.
  EXPECT_FALSE(heldOpen(dir / "small.mrc"));
}

TEST(IntensityProfiler, FilesThatCannotBeReadKeepThePreviousSource) {
  ScratchDir dir;
  BeadStack{}.write(dir / "bead.mrc");
  { std::ofstream(dir / "notes.mrc") << "not an image file\n"; }
  IntensityProfiler profiler;
  // A failed open leaves the profiler as it was: still empty here, and still on bead.mrc further
  // down.
  EXPECT_THROW(profiler.setDataSource(dir / "missing.mrc"), IntensityDataError);
  EXPECT_THROW(profiler.setDataSource(dir / "notes.mrc"), IntensityDataError);
  EXPECT_FALSE(profiler.hasData());
  profiler.setDataSource(dir / "bead.mrc");
  EXPECT_THROW(profiler.setDataSource(dir / "notes.mrc"), IntensityDataError);
  EXPECT_EQ(*profiler.dataSource(), dir / "bead.mrc");
  // Moved away after opening: the next operation reports it.
  std::filesystem::rename(dir / "bead.mrc", dir / "moved.mrc");
  // Since the file is not kept open between operations, each one goes back to the path and can
  // fail there, even though setDataSource succeeded.
  EXPECT_THROW(profiler.calculateInstensity(), IntensityDataError);
  EXPECT_THROW(profiler.guessBeadCentre(), IntensityDataError);
  EXPECT_FALSE(profiler.results());
}

TEST(IntensityProfiler, StacksThatDoNotFitThePhasesAreRefusedWithTheReason) {
  struct Case {
    int planes, phases;
    const char* message;
  };
  // The cases are a remainder (151 = 30 * 5 + 1), a single Z step, and the same with one plane and
  // one phase, where the wording turns to the singular.
  for (const Case& c : {Case{151, 5, "Not a SIM bead stack: 151 planes are not a multiple of 5 phases."},
                        Case{5, 5, "Not a SIM bead stack: 5 planes hold fewer than two Z steps of 5 phases."},
                        Case{1, 1, "Not a SIM bead stack: 1 plane holds fewer than two Z steps of 1 phase."}}) {
    SCOPED_TRACE(c.message);
    ScratchDir dir;
    writeStack(dir / "s.mrc", c.planes, 8, 8, [](int, int, int) { return 1.0f; });
    IntensityProfiler profiler;
    // Choosing the file succeeds even when the planes do not fit, because the number of phases can
    // still be changed afterwards. The fit is judged from both together.
    profiler.setDataSource(dir / "s.mrc");
    profiler.setPhases(c.phases);
    ASSERT_TRUE(profiler.stackProblem());
    // The reason can be asked for beforehand, and it is the same text that the exception carries.
    EXPECT_EQ(*profiler.stackProblem(), c.message);
    try {
      profiler.calculateInstensity();
      ADD_FAILURE() << "no error";
    } catch (const NotABeadStack& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // A refused stack leaves no results behind.
    EXPECT_FALSE(profiler.results());
  }
}

}  // namespace
}  // namespace vantrel
