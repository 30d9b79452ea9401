// The plot panel in a real toolkit: what it draws is read back from the screen (or from the
// PNG it saves) and checked against where the data should lie.
#include "vantrel/gui/plot/plotPanel.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>

#include "guiWait.h"
#include "xWindows.h"

using namespace vantrel;
using namespace vantrel::gui;
using vantrel::testsupport::pumpPending;
using vantrel::testsupport::pumpUntil;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
const Rgb RED{255, 0, 0}, BLUE{0, 0, 255}, GREEN{0, 160, 0};
// x 0..10 and left y 0..10 share the box with a right axis of 0..100.
const ViewRanges VIEW{{0, 10}, {0, 10}, {0, 100}};

std::vector<double> steps(double from, double to, double step) {
  std::vector<double> v;
  for (double x = from; x <= to + 1e-9; x += step) v.push_back(x);
  return v;
}

// A picture of the drawing surface, in its own pixel coordinates.
struct Shot {
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;

  Rgb at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
  // Anti-aliasing blends a line with the white around it: a pixel counts as the line's when it
  // is nearer its colour than any other colour the tests draw with.
  bool near(int x, int y, Rgb c) const {
    Rgb p = at(x, y);
    return std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b) < 200;
  }
  // The first row of `column` in colour `c`, or -1000 when there is none.
  int firstRow(int column, Rgb c) const {
    auto rows = rowsIn(column, c);
    return rows.empty() ? -1000 : rows.front();
  }
  std::vector<int> rowsIn(int column, Rgb c) const {
    std::vector<int> rows;
    for (int y = 0; y < height; ++y)
      if (near(column, y, c)) rows.push_back(y);
    return rows;
  }
  int countIn(int x0, int y0, int x1, int y1, Rgb c) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += near(x, y, c);
    return n;
  }
};

Shot imageShot(const wxImage& image) {
  Shot s;
  s.width = image.GetWidth();
  s.height = image.GetHeight();
  s.rgb.assign(image.GetData(), image.GetData() + size_t(s.width) * s.height * 3);
  return s;
}

struct PlotPanelTest : ::testing::Test {
  wxFrame* frame = nullptr;
  PlotPanel* panel = nullptr;

  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "plot test", wxPoint(20, 20), wxSize(520, 440));
    panel = new PlotPanel(frame, wxID_ANY, wxSize(440, 320));
  }
  void TearDown() override {
    frame->Destroy();
    pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
  }

  void show() {
    frame->Show();
    ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen() && panel->canvas()->drawCount() > 0; }));
  }
  PlotCanvas* canvas() const { return panel->canvas(); }

  Shot grab() const {
    wxPoint at = canvas()->ClientToScreen(wxPoint(0, 0));
    wxSize size = canvas()->GetClientSize();
    return {testsupport::grabScreen(at.x, at.y, size.x, size.y), size.x, size.y};
  }
  // Waits until the screen shows what `seen` looks for (painting reaches the X server later).
  Shot grabWhen(const std::function<bool(const Shot&)>& seen) const {
    Shot s;
    pumpUntil([&] {
      s = grab();
      return !s.rgb.empty() && seen(s);
    });
    return s;
  }

  int col(double x) const { return int(std::floor(panel->geometry().pixelX(x))); }
  int row(double y, YAxis axis = YAxis::Left) const { return int(std::floor(panel->geometry().pixelY(y, axis))); }

  // Moves the pointer onto a pixel of the drawing surface (after a window manager placed the frame).
  void pointAt(wxUIActionSimulator& sim, wxPoint pixel) {
    ASSERT_TRUE(pumpUntil([&] {
      sim.MouseMove(canvas()->ClientToScreen(pixel));
      pumpPending();
      return wxGetMousePosition() == canvas()->ClientToScreen(pixel);
    })) << "the pointer never reached the plot";
  }
  void drag(wxPoint from, wxPoint to) {
    wxUIActionSimulator sim;
    pointAt(sim, from);
    sim.MouseDown();
    pumpPending();
    for (int i = 1; i <= 4; ++i) {
      sim.MouseMove(canvas()->ClientToScreen(from + (to - from) * i / 4));
      pumpPending();
    }
    sim.MouseUp();
    pumpPending();
  }
};

bool near(double a, double b, double tolerance) { return std::abs(a - b) <= tolerance; }

}  // namespace

TEST_F(PlotPanelTest, TracesLieAtTheirDataOnTheirOwnAxisAndBreakAtGaps) {
  panel->setLegend(false);
  panel->setView(VIEW);
  auto xs = steps(0, 10, 0.5);
  std::vector<double> ys(xs.size(), 5.0);
  ys[10] = NaN;  // x = 5
  panel->addTrace("left", xs, ys, {RED});
  panel->addTrace("right", xs, std::vector<double>(xs.size(), 25.0), {BLUE, LineStyle::Solid, YAxis::Right});
  show();

  Shot s = grabWhen([&](const Shot& s) { return !s.rowsIn(col(2), BLUE).empty(); });
  auto red = s.rowsIn(col(2), RED), blue = s.rowsIn(col(2), BLUE);
  ASSERT_FALSE(red.empty()) << "no red line at x = 2";
  ASSERT_FALSE(blue.empty());
  EXPECT_LE(std::abs(red.front() - row(5)), 2) << "red at row " << red.front() << ", y = 5 is row " << row(5);
  EXPECT_LE(std::abs(red.back() - row(5)), 2);
  // 25 on the right axis (0..100) is a quarter up; on the left axis (0..10) it would be off the box.
  EXPECT_LE(std::abs(blue.front() - row(25, YAxis::Right)), 2);
  EXPECT_LE(std::abs(blue.front() - row(2.5)), 2);
  EXPECT_FALSE(s.rowsIn(col(8), RED).empty()) << "the line goes on after the gap";
  EXPECT_TRUE(s.rowsIn(col(5), RED).empty()) << "the gap at x = 5 was joined over";
}

TEST_F(PlotPanelTest, LegendShowsEachTracesColourInItsCorner) {
  panel->setView(VIEW);
  auto xs = steps(0, 10, 1);
  panel->addTrace("Pixel at 1, 1 for cam 0", xs, std::vector<double>(xs.size(), 1.0), {RED});
  panel->addTrace("Pixel at 2, 2 for cam 0", xs, std::vector<double>(xs.size(), 1.5), {GREEN});
  panel->addTrace("Average for cam 0", xs, std::vector<double>(xs.size(), 2.0), {BLUE, LineStyle::Dotted});
  show();
  // The upper left quarter of the box holds no data, only the legend.
  const PlotGeometry g = panel->geometry();
  int x0 = int(g.boxLeft()) + 10, y0 = int(g.boxTop()) + 10;  // clear of the ticks
  int x1 = int(g.boxLeft() + g.boxWidth() / 2), y1 = int(g.boxTop() + g.boxHeight() / 2);
  Shot s = grabWhen([&](const Shot& s) { return s.countIn(x0, y0, x1, y1, BLUE) > 0; });
  for (Rgb c : {RED, GREEN, BLUE}) EXPECT_GT(s.countIn(x0, y0, x1, y1, c), 3) << int(c.r) << "," << int(c.g);
  EXPECT_GT(s.countIn(x0, y0, x1, y1, Rgb{0, 0, 0}), 100) << "no legend text or frame";

  size_t draws = canvas()->drawCount();
  panel->setLegend(false);
  ASSERT_TRUE(pumpUntil([&] { return canvas()->drawCount() > draws; }));
  s = grabWhen([&](const Shot& s) { return s.countIn(x0, y0, x1, y1, RED) == 0; });
  EXPECT_EQ(s.countIn(x0, y0, x1, y1, GREEN), 0);
  EXPECT_EQ(s.countIn(x0, y0, x1, y1, Rgb{0, 0, 0}), 0);
}

TEST_F(PlotPanelTest, DottedLinesHaveGapsSolidOnesNone) {
  panel->setLegend(false);
  panel->setView(VIEW);
  std::vector<double> xs{0, 10};
  panel->addTrace("solid", xs, {3, 3}, {RED});
  panel->addTrace("dotted", xs, {7, 7}, {BLUE, LineStyle::Dotted});
  show();
  Shot s = grabWhen([&](const Shot& s) { return !s.rowsIn(col(5), RED).empty(); });
  auto runs = [&](int y, Rgb c, int& covered) {
    int changes = 0;
    covered = 0;
    bool before = false;
    for (int x = col(0.5); x < col(9.5); ++x) {
      bool on = s.near(x, y - 1, c) || s.near(x, y, c) || s.near(x, y + 1, c);
      covered += on;
      changes += on != before;
      before = on;
    }
    return changes;
  };
  int span = col(9.5) - col(0.5), solidCovered = 0, dottedCovered = 0;
  EXPECT_EQ(runs(row(3), RED, solidCovered), 1);
  EXPECT_EQ(solidCovered, span);
  EXPECT_GT(runs(row(7), BLUE, dottedCovered), 20) << "a dotted line needs many short marks";
  EXPECT_GT(dottedCovered, span / 10);
  EXPECT_LT(dottedCovered, span * 3 / 4);
}

TEST_F(PlotPanelTest, ClickReportsItsDataCoordinatesOnBothAxes) {
  panel->setView(VIEW);
  panel->addTrace("t", {0, 10}, {0, 10});
  std::optional<PlotPoint> clicked;
  panel->setClickHandler([&](const PlotPoint& p) { clicked = p; });
  show();
  wxUIActionSimulator sim;
  wxPoint pixel(col(2.5), row(7.5));
  pointAt(sim, pixel);
  sim.MouseClick();
  ASSERT_TRUE(pumpUntil([&] { return clicked.has_value(); })) << "no click reported";
  // Within one pixel of the data at the click.
  const PlotGeometry g = panel->geometry();
  EXPECT_TRUE(near(clicked->x, 2.5, 10 / g.boxWidth())) << clicked->x;
  EXPECT_TRUE(near(clicked->yLeft, 7.5, 10 / g.boxHeight())) << clicked->yLeft;
  EXPECT_TRUE(near(clicked->yRight, 75, 100 / g.boxHeight())) << clicked->yRight;

  // Outside the box, and while a tool is active, clicks are not reported.
  clicked.reset();
  pointAt(sim, wxPoint(2, 2));
  sim.MouseClick();
  panel->setTool(PlotTool::Zoom);
  pointAt(sim, pixel);
  sim.MouseClick();
  pumpPending();
  EXPECT_FALSE(clicked.has_value());
}

TEST_F(PlotPanelTest, ZoomAndPanMoveTheViewAndHomeRestoresTheData) {
  panel->addTrace("left", {0, 10}, {0, 10});
  panel->addTrace("right", {0, 10}, {0, 100}, {{}, LineStyle::Solid, YAxis::Right});
  show();
  const ViewRanges home = panel->model().autoRanges();
  ASSERT_EQ(panel->model().view(), home);

  // Zoom: the rectangle's corners become the ranges of all three axes.
  PlotGeometry g = panel->geometry();
  wxPoint a(int(g.pixelX(2)), int(g.pixelY(8, YAxis::Left))), b(int(g.pixelX(6)), int(g.pixelY(3, YAxis::Left)));
  PlotPoint pa = g.toData(a.x, a.y), pb = g.toData(b.x, b.y);
  panel->setTool(PlotTool::Zoom);
  size_t draws = canvas()->drawCount();
  drag(a, b);
  ASSERT_TRUE(pumpUntil([&] { return canvas()->drawCount() > draws; }));
  ViewRanges zoomed = panel->model().view();
  EXPECT_DOUBLE_EQ(zoomed.x.lo, pa.x);
  EXPECT_DOUBLE_EQ(zoomed.x.hi, pb.x);
  EXPECT_DOUBLE_EQ(zoomed.left.lo, pb.yLeft);
  EXPECT_DOUBLE_EQ(zoomed.left.hi, pa.yLeft);
  EXPECT_DOUBLE_EQ(zoomed.right.lo, pb.yRight);
  EXPECT_DOUBLE_EQ(zoomed.right.hi, pa.yRight);

  // Pan: dragging 40 pixels right and 30 down moves every range by that many pixels' worth.
  panel->setTool(PlotTool::Pan);
  g = panel->geometry();
  wxPoint from(int(g.boxLeft() + 100), int(g.boxTop() + 100));
  drag(from, from + wxPoint(40, 30));
  ViewRanges panned = panel->model().view();
  EXPECT_NEAR(panned.x.lo, zoomed.x.lo - 40 * zoomed.x.span() / g.boxWidth(), 1e-9);
  EXPECT_NEAR(panned.left.lo, zoomed.left.lo + 30 * zoomed.left.span() / g.boxHeight(), 1e-9);
  EXPECT_NEAR(panned.right.hi, zoomed.right.hi + 30 * zoomed.right.span() / g.boxHeight(), 1e-9);
  EXPECT_DOUBLE_EQ(panned.x.span(), zoomed.x.span());

  panel->home();
  EXPECT_EQ(panel->model().view(), home);
  EXPECT_TRUE(panel->model().followsData());
}

TEST_F(PlotPanelTest, AppendedPointsExtendTheLine) {
  panel->setLegend(false);
  panel->setView(VIEW);
  auto xs = steps(0, 5, 0.5);
  int id = panel->addTrace("live", xs, std::vector<double>(xs.size(), 5.0), {RED});
  show();
  Shot s = grabWhen([&](const Shot& s) { return !s.rowsIn(col(2), RED).empty(); });
  ASSERT_TRUE(s.rowsIn(col(8), RED).empty());

  // Inside the view: drawn over the figure, which is not drawn again.
  size_t draws = canvas()->drawCount();
  auto more = steps(5.5, 10, 0.5);
  std::vector<double> fives(more.size(), 5.0);
  ASSERT_TRUE(panel->appendPoints(id, more, fives));
  s = grabWhen([&](const Shot& s) { return !s.rowsIn(col(8), RED).empty(); });
  EXPECT_LE(std::abs(s.firstRow(col(8), RED) - row(5)), 2);
  pumpPending();
  EXPECT_EQ(canvas()->drawCount(), draws);

  // Following the data, points beyond the ranges widen them and the figure is drawn again.
  panel->home();
  ASSERT_TRUE(pumpUntil([&] { return canvas()->drawCount() > draws; }));
  draws = canvas()->drawCount();
  std::vector<double> x2{20}, y2{5};
  ASSERT_TRUE(panel->appendPoints(id, x2, y2));
  ASSERT_TRUE(pumpUntil([&] { return canvas()->drawCount() > draws; }));
  EXPECT_DOUBLE_EQ(panel->model().view().x.hi, 21);
  EXPECT_FALSE(panel->appendPoints(id + 100, x2, y2)) << "unknown trace";
}

TEST_F(PlotPanelTest, SaveWritesAPngOfTheFigureOrSaysWhyNot) {
  panel->setLegend(false);
  panel->setView(VIEW);
  panel->addTrace("t", {0, 10}, {5, 5}, {RED});
  show();

  SaveResult bad = panel->saveImage("/nonexistent-directory/plot.png");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.message.find("/nonexistent-directory/plot.png"), std::string::npos) << bad.message;

  auto path = std::filesystem::temp_directory_path() / ("plotPanel_test_" + std::to_string(::getpid()) + ".png");
  SaveResult good = panel->saveImage(path.string());
  ASSERT_TRUE(good.ok) << good.message;
  wxImage image;
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  ASSERT_TRUE(image.LoadFile(path.string(), wxBITMAP_TYPE_PNG));
  std::filesystem::remove(path);
  EXPECT_EQ(image.GetSize(), canvas()->GetClientSize());
  Shot s = imageShot(image);
  EXPECT_LE(std::abs(s.firstRow(col(3), RED) - row(5)), 2);
  EXPECT_TRUE(s.near(2, 2, Rgb{255, 255, 255})) << "white background";
}

TEST_F(PlotPanelTest, PlottingBeforeTheWindowIsShownDrawsOnceItAppears) {
  panel->setLegend(false);
  panel->setView(VIEW);
  panel->setTitle("early");
  panel->addTrace("early", {0, 10}, {5, 5}, {RED});
  panel->appendPoints(1, std::vector<double>{11}, std::vector<double>{5});
  pumpPending();
  EXPECT_FALSE(canvas()->IsReady());
  EXPECT_FALSE(canvas()->redrawNow());
  EXPECT_EQ(canvas()->drawCount(), 0u);
  show();
  Shot s = grabWhen([&](const Shot& s) { return !s.rowsIn(col(5), RED).empty(); });
  EXPECT_LE(std::abs(s.firstRow(col(5), RED) - row(5)), 2);
}

// The camera linearity figure as its frame will hold it: 640 x 480 with a 600 x 400 figure,
// five pixels and the image mean against exposure time, the legend at the upper left.
TEST(PlotPanelFigureTest, LinearityFigureShowsSixTracesWithTheirLegend) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Linearity plot", wxPoint(30, 30), wxSize(640, 480));
  auto* panel = new PlotPanel(frame, wxID_ANY, wxSize(600, 400));
  panel->setTitle("Pre-corrected pixel linearity survey");
  panel->setXLabel("Exposure time (ms)");
  panel->setYLabel("Individual pixel value");
  const Rgb colours[] = {{255, 0, 0}, {0, 128, 0}, {0, 0, 255}, {0, 191, 191}, {191, 0, 191}, {0, 0, 0}};
  std::vector<double> times{1, 2, 5, 10, 20, 50, 100};
  for (int k = 0; k < 6; ++k) {
    std::vector<double> values;
    for (double t : times) values.push_back(100 + t * (10 + 2 * k));
    panel->addTrace(k < 5 ? "Pixel at " + std::to_string(64 + 64 * k) + ", 128 for cam 0" : "Average for cam 0", times,
                    values, {colours[k]});
  }
  frame->Show();
  ASSERT_TRUE(pumpUntil([&] { return panel->canvas()->drawCount() > 0; }));
  EXPECT_GE(panel->canvas()->GetClientSize().x, 600);
  EXPECT_GE(panel->canvas()->GetClientSize().y, 400);

  // Data rises to the upper right: the upper left of the box holds the legend alone.
  wxImage image = renderPlotImage(panel->model(), 600, 400);
  Shot s = imageShot(image);
  PlotGeometry figure(600, 400, panel->model().area, panel->model().view());
  int x0 = int(figure.boxLeft()) + 10, y0 = int(figure.boxTop()) + 10;
  int x1 = int(figure.boxLeft() + figure.boxWidth() * 0.45), y1 = int(figure.boxTop() + figure.boxHeight() * 0.4);
  for (const Rgb& c : colours) EXPECT_GT(s.countIn(x0, y0, x1, y1, c), 10) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  frame->Destroy();
  pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
}
