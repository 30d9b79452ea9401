// The macro stage window on the simulated instrument: the view geometry, double-clicks that move
// the stage, XY limits set by two clicks (and refused when they make no sense), the experiment
// altitude histogram, and a positioner that cannot be read.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include <cmath>
#include <filesystem>

#include "guiWait.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/devices/physikInstrumenteM687.h"
#include "vantrel/devices/stageDeviceUi.h"
#include "vantrel/events.h"
#include "vantrel/gui/dialogs/getNumberDialog.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/macroStage/macroStageWindow.h"
#include "vantrel/gui/macroStage/macroStageXY.h"
#include "vantrel/gui/macroStage/stageGeometry.h"
#include "vantrel/gui/macroStage/zStackPanel.h"
#include "vantrel/gui/stageDeviceUiHooks.h"
#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/userConfig.h"

using namespace vantrel;
using namespace vantrel::gui;
using testsupport::pumpUntil;

namespace {

// The width decides the square: 1.05 x 25000 = 26250, centred on 12500 in X. In Y the centre 6000
// would give -7125 ... 19125, and both ends then sit 600 lower.
TEST(MacroStageGeometry, SimulatedStageViewAndRuler) {
  XYViewBox box = xyViewBox({0, 25000}, {0, 12000});
  EXPECT_DOUBLE_EQ(box.viewExtent, 26250);
  EXPECT_DOUBLE_EQ(box.minX, -625);
  EXPECT_DOUBLE_EQ(box.maxX, 25625);
  EXPECT_DOUBLE_EQ(box.minY, -7725);
  EXPECT_DOUBLE_EQ(box.maxY, 18525);
  EXPECT_DOUBLE_EQ(box.rulerY(), -772.5);
  // A stage taller than wide: the square follows its height.
  XYViewBox tall = xyViewBox({0, 1000}, {0, 2000});
  EXPECT_DOUBLE_EQ(tall.viewExtent, 2400);
  // The centre 1000, less half the extent, less a further 200 of downward shift, puts the lower
  // edge at -400.
  EXPECT_DOUBLE_EQ(tall.minY, 1000 - 1200 - 200);
}

// The corners may be clicked in any order, so each axis is sorted on its own: X 100 and 50 become
// 50 ... 100. Y is sorted and then raised by 1, which turns 200 ... 400 into 201 ... 401.
TEST(MacroStageGeometry, CornersOrderedAndYRaised) {
  XYLimits l = limitsFromCorners({100, 200}, {50, 400});
  EXPECT_EQ(l.x, (Range{50, 100}));
  EXPECT_EQ(l.y, (Range{201, 401}));
}

// Equal ends are refused as well as reversed ones. NAN has a case of its own because comparisons
// with it are false, so a plain test for lying beyond the hard limits would let it through.
TEST(MacroStageGeometry, LimitRefusals) {
  struct Case {
    XYLimits limits;
    const char* says;  // empty: accepted
  } cases[] = {
      {{{50, 100}, {201, 401}}, ""},
      {{{-10, 100}, {201, 401}}, "X limits -10 ... 100 lie beyond"},
      {{{50, 100}, {201, 12001}}, "Y limits 201 ... 12001 lie beyond"},
      {{{100, 100}, {201, 401}}, "X minimum 100 is not below the maximum 100"},
      {{{50, 100}, {NAN, 401}}, "Y limits are not numbers"},
  };
  for (const Case& c : cases) {
    auto why = limitsRefusal(c.limits, {0, 25000}, {0, 12000});
    if (*c.says == 0)
      EXPECT_FALSE(why) << *why;
    else
      EXPECT_TRUE(why && why->find(c.says) != std::string::npos) << c.says << " / " << why.value_or("accepted");
  }
}

TEST(MacroStageGeometry, AltitudeBucketsIgnoreImpossibleAltitudes) {
  // A view of -1250 ... 26250 as the simulated Z stage gives.
  auto counts = countAltitudes({5000, 5001, 5004, -10000, 1e9}, -1250, 26250);
  // 5000 and 5001 share a bucket and 5004 falls in another, while -10000 and 1e9 lie outside the
  // view. They must be dropped before an index is made of them, so the total is 3 out of 5.
  EXPECT_EQ(int(counts.size()), altitudeBucketCount(-1250, 26250));
  EXPECT_EQ(counts[size_t(altitudeBucket(5000, -1250))], 2);
  EXPECT_EQ(counts[size_t(altitudeBucket(5004, -1250))], 1);
  int total = 0;
  for (int c : counts) total += c;
  EXPECT_EQ(total, 3);
  EXPECT_EQ(largestBucketWithin(counts, -1250, {4950, 5050}), 2);
  // A range without any altitudes answers 1, not 0.
  EXPECT_EQ(largestBucketWithin(counts, -1250, {100, 200}), 1);
  // A fine stage at 240 of 0 ... 250: its reach around Z, padded.
  EXPECT_EQ(bigHistogramRange(3000, std::pair{240.0, Range{0, 250}}), (Range{3000 - 240 - 25, 3000 + 10 + 25}));
  // Without a fine stage the range is simply 50 either side of Z.
  EXPECT_EQ(bigHistogramRange(3000, std::nullopt), (Range{2950, 3050}));
}

// Builds a simulated instrument with a Z stage and records the messages the program would show. A
// test prepares what it needs, calls open() to get a painted window, then drives the views with
// made-up mouse events and checks the stage mover.
struct MacroStageWindowTest : ::testing::Test {
  std::filesystem::path dir;
  MacroStageWindow* win = nullptr;
  std::vector<std::string> messages;
  events::SubscriptionId messageId = 0;

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("macroStage_test_" + std::to_string(::getpid()));
    // A process number can come round again, so settings left by a run that died are cleared
    // before the configuration is read from here.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    userConfig::initialize(dir);
    // The bus is reset before the subscription below, which would otherwise be lost with it, and
    // the depot is filled before the stage mover is initialised on it.
    events::resetBus();
    resetDepot();
    testsupport::buildDepot("[z stage]\ntype = vantrel.devices.dummyZStage.DummyZStage\n");
    stageMover::initialize();
    messageId = events::subscribe(events::SHOW_MESSAGE, [this](const events::Event& e) {
      messages.push_back(e.args.at(0).str());
    });
  }
  // Kept apart from SetUp so that a test can first store settings, add a positioner or subscribe
  // an overlay. A failed assertion in here ends only this function, not the test that called it.
  void open() {
    win = macroStageWindow::makeWindow(nullptr);
    // Capturing is switched on before the wait for the first paint, so that capturedPixel() has a
    // picture to read from then on.
    for (MacroStageBase* v : views()) v->setCapture(true);
    stageMover::get().makeInitialPublications();
    // Being created is not enough: the tests turn client sizes into stage positions, so each view
    // must be on screen and painted at least once.
    ASSERT_TRUE(pumpUntil([&] {
      for (MacroStageBase* v : views())
        if (!v->IsShownOnScreen() || v->paintCount() == 0) return false;
      return true;
    }));
  }
  void TearDown() override {
    // The handler writes to this fixture, so it is removed first. The window is then waited out,
    // because its deletion is delayed and it must be gone before the stage mover and the depot are
    // reset.
    events::unsubscribe(events::SHOW_MESSAGE, messageId);
    if (win) win->Destroy();
    pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
    stageMover::reset();
    resetDepot();
    userConfig::reset();
    std::filesystem::remove_all(dir);
  }
  std::vector<MacroStageBase*> views() const {
    return {win->xyView(), win->zView(), win->zKey()};
  }
  // Delivers the event directly and returns when its handlers have run, so state they set can be
  // checked on the next line. The coordinates are client pixels of the target.
  void mouse(wxWindow* target, wxEventType type, int x, int y) {
    wxMouseEvent e(type);
    e.SetEventObject(target);
    e.m_x = x;
    e.m_y = y;
    target->ProcessWindowEvent(e);
  }
  bool stageAt(double x, double y) {
    // The move may still be under way when the click returns, so the position is polled until both
    // axes are within the smallest movement the stage is asked to make.
    return pumpUntil([&] {
      auto p = stageMover::get().getPosition();
      return std::abs(p[0] - x) <= STAGE_MIN_MOVEMENT && std::abs(p[1] - y) <= STAGE_MIN_MOVEMENT;
    });
  }
  // Whether a pixel near (x, y) of the view's last paint has this colour.
  static bool colourNear(const MacroStageBase* view, double x, double y, Colour colour) {
    // Searches 5 by 5 pixels, so that rounding a stage position to a pixel or a slightly shifted
    // edge does not decide the result.
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy) {
        Colour c = view->capturedPixel(int(std::lround(x)) + dx, int(std::lround(y)) + dy);
        // A difference under 30 in each channel allows for blending yet keeps the test's colours
        // apart: the pale red {255, 153, 153} differs from white by 102 in green.
        if (std::abs(c[0] - colour[0]) < 30 && std::abs(c[1] - colour[1]) < 30 && std::abs(c[2] - colour[2]) < 30)
          return true;
      }
    return false;
  }
  // Stage (x, altitude) of the Z view to its window pixels.
  static std::pair<double, double> zPixel(const MacroStageZ* z, double x, double altitude) {
    // Larger X lies further left, and altitude grows upwards while pixels grow downwards. In a
    // view of -1250 ... 26250, altitude 20000 is at 1 - 21250 / 27500, about 0.23 of the height
    // from the top.
    wxSize size = z->GetClientSize();
    return {(z->maxX() - x) / (z->maxX() - z->minX()) * size.x,
            (1 - (altitude - z->minY()) / (z->maxY() - z->minY())) * size.y};
  }
};

TEST_F(MacroStageWindowTest, DoubleClickInXYMovesTheStageThereWithTheCoarsestPositioner) {
  open();
  MacroStageXY* xy = win->xyView();
  wxSize size = xy->GetClientSize();
  int px = size.x / 3, py = size.y / 2;
  auto [x, y] = xy->clickToStage(px, py);
  // Makes sure the chosen pixel falls on the stage's X range; a click in the view's margin would
  // be refused and the test would fail for another reason.
  ASSERT_GT(x, 0);
  ASSERT_LT(x, 25000);
  // A double-click may use another positioner than the selected one for its move, but the user's
  // selection must be the same afterwards.
  int selected = stageMover::get().getCurHandlerIndex();
  mouse(xy, wxEVT_LEFT_DCLICK, px, py);
  EXPECT_TRUE(stageAt(x, y));
  EXPECT_EQ(stageMover::get().getCurHandlerIndex(), selected);
  EXPECT_TRUE(messages.empty());
  // The views follow the move on their own.
  EXPECT_TRUE(pumpUntil([&] {
    auto p = xy->currentPosition();
    return std::abs(p[0] - x) <= STAGE_MIN_MOVEMENT && std::abs(p[1] - y) <= STAGE_MIN_MOVEMENT;
  }));
}

TEST_F(MacroStageWindowTest, XYLimitsSetByTwoClicksAreStoredAndRefuseMovesBeyondThem) {
  open();
  MacroStageXY* xy = win->xyView();
  wxButton* set = win->button("Set safeties");
  ASSERT_TRUE(set);
  wxCommandEvent press(wxEVT_BUTTON, set->GetId());
  press.SetEventObject(set);
  set->ProcessWindowEvent(press);
  ASSERT_TRUE(xy->isSettingSafeties());
  wxSize size = xy->GetClientSize();
  int ax = size.x / 3, ay = size.y / 3, bx = size.x / 2, by = size.y / 2;
  // Worked out with the view's own conversion before the clicks, so the expected limits come from
  // exactly the pixels that are clicked.
  auto a = xy->clickToStage(ax, ay), b = xy->clickToStage(bx, by);
  mouse(xy, wxEVT_LEFT_DOWN, ax, ay);
  // Moving the mouse between the clicks must not fix a corner; the second press does that.
  mouse(xy, wxEVT_MOTION, (ax + bx) / 2, (ay + by) / 2);
  mouse(xy, wxEVT_LEFT_DOWN, bx, by);
  EXPECT_FALSE(xy->isSettingSafeties());
  XYLimits expected = limitsFromCorners(a, b);
  EXPECT_EQ(stageMover::get().getSoftLimitsForAxis(0), expected.x);
  EXPECT_EQ(stageMover::get().getSoftLimitsForAxis(1), expected.y);
  ASSERT_TRUE(messages.empty()) << messages.front();

  // Inside: moves. Beyond: refused with a reason, the stage stays.
  double insideX = (expected.x.first + expected.x.second) / 2, insideY = (expected.y.first + expected.y.second) / 2;
  ASSERT_TRUE(xy->moveTo(insideX, insideY));
  ASSERT_TRUE(stageAt(insideX, insideY));
  // The limits were clicked between a third and a half of the window, so a point an eighth of the
  // way in lies outside them on both axes.
  mouse(xy, wxEVT_LEFT_DCLICK, size.x / 8, size.y / 8);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("outside the motion limits"), std::string::npos) << messages[0];
  EXPECT_TRUE(stageAt(insideX, insideY));

  // New limits wholly above the old ones are set in an order the stage accepts.
  xy->setSafeties();
  // Both new limits are above the old maximum. Setting the minimum first would put it over the
  // maximum still in force: going from 50 ... 100 to 1100 ... 2100, the maximum has to move first.
  xy->setXYLimit(std::pair{expected.x.second + 1000, expected.y.second + 1000});
  xy->setXYLimit(std::pair{expected.x.second + 2000, expected.y.second + 2000});
  EXPECT_EQ(stageMover::get().getSoftLimitsForAxis(0), (Range{expected.x.second + 1000, expected.x.second + 2000}));
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(MacroStageWindowTest, LimitsBeyondTheHardLimitsAreRefusedAndTheOldOnesKept) {
  open();
  MacroStageXY* xy = win->xyView();
  auto oldX = stageMover::get().getSoftLimitsForAxis(0), oldY = stageMover::get().getSoftLimitsForAxis(1);
  struct Case {
    std::pair<double, double> first, second;
  } cases[] = {{{-500, 100}, {300, 400}}, {{100, 100}, {300, 11999.5}}, {{100, 100}, {100, 400}}};
  for (const Case& c : cases) {
    messages.clear();
    xy->setSafeties();
    xy->setXYLimit(c.first);
    xy->setXYLimit(c.second);
    // A refusal gives exactly one message, ends the setting mode and changes neither axis, even
    // when the other axis was acceptable.
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_FALSE(xy->isSettingSafeties());
    EXPECT_EQ(stageMover::get().getSoftLimitsForAxis(0), oldX);
    EXPECT_EQ(stageMover::get().getSoftLimitsForAxis(1), oldY);
  }
}

TEST_F(MacroStageWindowTest, ExperimentAltitudeHistogramGrowsWhenAnExperimentCompletes) {
  // A stored altitude far below the stage is left out.
  userConfig::setValue("experimentAltitudes", Value(Value::List{Value(-10000.0)}));
  open();
  MacroStageZ* z = win->zView();
  // The impossible altitude stays in the list, so it is not lost from the user's settings, but it
  // is counted in no bucket.
  EXPECT_EQ(z->experimentAltitudes().size(), 1u);
  stageMover::get().goToZ(12000, true);
  ASSERT_TRUE(pumpUntil([&] { return z->histograms().size() == 2 && z->currentPosition()[2] == 12000; }));
  const Histogram big = z->histograms()[0];
  EXPECT_EQ(big.minAltitude, 11950);
  EXPECT_EQ(big.maxAltitude, 12050);
  int bucket = altitudeBucket(12000, z->minY());
  EXPECT_EQ(z->bucketCounts()[size_t(bucket)], 0);
  // X is mirrored, so taking a tenth of the extent off lands to the right of the histogram's
  // offset, where a bar would be. The altitude is half a micrometre under 12000, put through the
  // histogram's own scale.
  auto [barX, barY] = zPixel(z, big.xOffset - 0.1 * z->extent(), big.scale(11999.5));
  // The spot has to be seen white first; otherwise finding it black later would not show that the
  // new bar was drawn.
  ASSERT_TRUE(pumpUntil([&] { return colourNear(z, barX, barY, {255, 255, 255}); }));

  // The event carries no altitude: the view records where the stage stands, 12000, and adds it
  // after the stored one.
  events::publish(events::EXPERIMENT_COMPLETE);
  ASSERT_TRUE(pumpUntil([&] { return z->experimentAltitudes().size() == 2; }));
  EXPECT_EQ(z->bucketCounts()[size_t(bucket)], 1);
  Value stored = userConfig::getValue("experimentAltitudes");
  ASSERT_EQ(stored.asList().size(), 2u);
  EXPECT_EQ(stored.asList()[1].asDouble(), 12000);
  // The bar is drawn: black where the histogram was white.
  EXPECT_TRUE(pumpUntil([&] { return !colourNear(z, barX, barY, {255, 255, 255}); }));
  EXPECT_TRUE(colourNear(z, barX, barY, {0, 0, 0}));
}

TEST_F(MacroStageWindowTest, DoubleClickInZMovesCoarselyOrWithinTheHistogram) {
  open();
  MacroStageZ* z = win->zView();
  stageMover::get().goToZ(12000, true);
  ASSERT_TRUE(pumpUntil([&] { return !z->histograms().empty() && z->currentPosition()[2] == 12000; }));
  // On the main axis: the whole view.
  auto [mainX, mainY] = zPixel(z, z->zHorizOffset(), 20000);
  mouse(z, wxEVT_LEFT_DCLICK, int(mainX), int(mainY));
  // The tolerance is wide because the main axis covers 27500 micrometres, so a single pixel stands
  // for tens of them in a view a few hundred pixels high.
  ASSERT_TRUE(pumpUntil([&] { return std::abs(stageMover::get().getPosition()[2] - 20000) < 60; }));
  // Waits for the histogram to follow the stage. Read too early, its range would still be the old
  // 11950 ... 12050 and the expected altitude below would be wrong.
  ASSERT_TRUE(pumpUntil([&] { return z->currentPosition()[2] > 19000 && z->histograms()[0].minAltitude > 19000; }));
  // Over the big histogram, near its top: within its 100 um range.
  const Histogram big = z->histograms()[0];
  wxSize size = z->GetClientSize();
  auto [histX, unused] = zPixel(z, big.xOffset - 0.05 * z->extent(), 0);
  mouse(z, wxEVT_LEFT_DCLICK, int(histX), size.y / 10);
  // A tenth of the way down is 0.9 of the way up the range: for 19950 ... 20050 that is 20040. The
  // fine range is what allows a tolerance of 1 here.
  double expected = big.minAltitude + 0.9 * (big.maxAltitude - big.minAltitude);
  EXPECT_TRUE(pumpUntil([&] { return std::abs(stageMover::get().getPosition()[2] - expected) < 1; }))
      << stageMover::get().getPosition()[2] << " vs " << expected;
}

TEST_F(MacroStageWindowTest, AStageThatCannotBeReadIsShownAndTheOtherAxesGoOn) {
  // A fine Z positioner whose device has failed.
  PositionerHandler::Callbacks cb;
  cb.moveAbsolute = [](int, double) {};
  cb.moveRelative = [](int, double) {};
  // Only reading the position fails; the other callbacks do nothing, so an error in this test can
  // come from nowhere else.
  cb.getPosition = [](int) -> double { throw std::runtime_error("device failed"); };
  cb.setSafety = [](int, double, bool) {};
  depot().addHandler(std::make_shared<PositionerHandler>("broken piezo", "stage", false, cb, 2,
                                                         std::vector<double>{1}, 0, PositionerHandler::Limits{0, 100}),
                     nullptr);
  // The simulated stage gives a reading and the failed one an empty entry, so the list keeps one
  // place per positioner and the caller can tell which one is missing.
  auto readings = readPositioners(2);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_TRUE(readings[0]);
  EXPECT_FALSE(readings[1]);
  open();
  uint64_t before = win->zView()->paintCount();
  stageMover::get().goToZ(9000, true);
  auto xyBefore = win->xyView()->paintCount();
  stageMover::get().goToXY({7000, 3000}, true);
  EXPECT_TRUE(pumpUntil([&] { return win->zView()->paintCount() > before && win->xyView()->paintCount() > xyBefore; }));
  for (MacroStageBase* v : views()) EXPECT_TRUE(v->drawingEnabled());
  // With no reading from the fine positioner the range falls back to 50 either side, as if there
  // were none: 9000 - 50 = 8950.
  EXPECT_EQ(win->zView()->histograms().at(0).minAltitude, 8950);
}

TEST_F(MacroStageWindowTest, TouchDownGoesToTheConfiguredAltitude) {
  open();
  wxButton* touch = win->button("Touch down", true);
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->GetToolTipText(), wxString::FromUTF8("Bring the stage down to 7900μm"));
  wxCommandEvent press(wxEVT_BUTTON, touch->GetId());
  press.SetEventObject(touch);
  touch->ProcessWindowEvent(press);
  EXPECT_TRUE(pumpUntil([] { return std::abs(stageMover::get().getPosition()[2] - 7900) < 1; }));
}

}  // namespace

namespace {

TEST_F(MacroStageWindowTest, EveryPartFitsInTheWindow) {
  open();
  testsupport::pumpPending();
  wxSize client = win->GetClientSize();
  std::vector<wxWindow*> parts{win->xyView(), win->zView(), win->zKey(), win->stackPanel(), win->button("Recenter"),
                               win->button("Touch down", true), win->stackPanel()->button("Go to bottom"),
                               win->stackPanel()->bottomField()};
  for (wxWindow* part : parts) {
    // The parts have different parents, so each position goes through screen coordinates to become
    // comparable within the window's client area.
    wxRect r(win->ScreenToClient(part->GetScreenPosition()), part->GetSize());
    EXPECT_LE(r.GetBottom(), client.y) << part->GetName() << " " << r.y << "+" << r.height << " of " << client.y;
    EXPECT_LE(r.GetRight(), client.x) << part->GetName();
  }
}

}  // namespace

namespace {

TEST_F(MacroStageWindowTest, GoToXYZMovesWhereAPositionerReachesAndNowhereElse) {
  open();
  MacroStageXY* xy = win->xyView();
  EXPECT_TRUE(xy->goToXYZ({7000, 3000, 8000}));
  EXPECT_TRUE(pumpUntil([] {
    auto p = stageMover::get().getPosition();
    return std::abs(p[0] - 7000) < 1 && std::abs(p[1] - 3000) < 1 && std::abs(p[2] - 8000) < 1;
  }));
  // Beyond every positioner's hard limits: nothing moves.
  EXPECT_FALSE(xy->goToXYZ({7000, 3000, 1e6}));
  // One axis out of reach refuses the whole request, here X far below its hard limit of 0 although
  // Y and Z could be reached.
  EXPECT_FALSE(xy->goToXYZ({-50000, 3000, 8000}));
  auto p = stageMover::get().getPosition();
  EXPECT_NEAR(p[0], 7000, 1);
  EXPECT_NEAR(p[2], 8000, 1);
}

// Answers the "Go To XYZ" dialog as a person would, once its modal loop runs.
std::vector<std::string> gTyped;
// typeIntoDialog is a plain function and can capture nothing, so the text to type and the title it
// saw pass through these globals.
std::string gAskedTitle;
int typeIntoDialog(wxDialog& dialog) {
  auto* asked = dynamic_cast<GetManyNumbersDialog*>(&dialog);
  if (!asked) return wxID_CANCEL;
  gAskedTitle = dialog.GetTitle().utf8_string();
  // ShowModal() does not return until the dialog closes, so the typing and the press of OK are
  // queued beforehand and run inside its loop. Dialogs of another kind are answered with cancel
  // and never shown.
  dialog.CallAfter([asked] {
    for (size_t i = 0; i < asked->fields().size() && i < gTyped.size(); ++i)
      asked->fields()[i]->SetValue(wxString::FromUTF8(gTyped[i]));
    auto* ok = dynamic_cast<wxButton*>(asked->FindWindow(wxID_OK));
    wxCommandEvent e(wxEVT_BUTTON, wxID_OK);
    e.SetEventObject(ok);
    ok->GetEventHandler()->ProcessEvent(e);
  });
  return dialog.ShowModal();
}

TEST_F(MacroStageWindowTest, RightClickAsksForXYZAndRefusesWhatIsNotANumber) {
  open();
  // The hook must be in place before the right-click, or a real dialog would wait for a person. It
  // is taken out at the end so that later tests are not answered by it.
  setModalHook(&typeIntoDialog);
  MacroStageXY* xy = win->xyView();
  gTyped = {"7500", "2500.5", "6000"};
  mouse(xy, wxEVT_RIGHT_DOWN, 10, 10);
  EXPECT_EQ(gAskedTitle, "Go To XYZ");
  EXPECT_TRUE(pumpUntil([] {
    auto p = stageMover::get().getPosition();
    return std::abs(p[0] - 7500) < 1 && std::abs(p[1] - 2500.5) < 1 && std::abs(p[2] - 6000) < 1;
  }));
  EXPECT_TRUE(messages.empty());

  // "abc" is no number at all, while "nan" is accepted by the usual text conversions and so has to
  // be refused separately.
  for (auto typed : {std::vector<std::string>{"7000", "abc", "6000"}, std::vector<std::string>{"7000", "nan", "6000"}}) {
    messages.clear();
    gTyped = typed;
    mouse(xy, wxEVT_RIGHT_DOWN, 10, 10);
    ASSERT_TRUE(pumpUntil([&] { return !messages.empty(); })) << typed[1];
    EXPECT_NE(messages.front().find("please give three numbers"), std::string::npos) << messages.front();
    // The X typed was valid, yet the stage stays at 7500: one bad field stops the move on all
    // three axes.
    EXPECT_NEAR(stageMover::get().getPosition()[0], 7500, 1);
  }
  setModalHook(nullptr);
}

TEST_F(MacroStageWindowTest, OverlaysDrawInStageMicrometres) {
  // A device's overlay: a filled red square over stage (20000 ... 21000, 9000 ... 10000).
  int calls = 0;
  // Subscribed before the window opens, so the first paint already includes the overlay. The plain
  // GL calls in stage units work because the view publishes this while its own context and
  // projection are set.
  auto id = events::subscribe(MACRO_STAGE_XY_DRAW, [&](const events::Event& e) {
    ASSERT_TRUE(e.args.at(0).refAs<MacroStageXY>());
    ++calls;
    glColor3d(1, 0, 0);
    glBegin(GL_QUADS);
    glVertex2d(20000, 9000);
    glVertex2d(21000, 9000);
    glVertex2d(21000, 10000);
    glVertex2d(20000, 10000);
    glEnd();
  });
  open();
  MacroStageXY* xy = win->xyView();
  xy->drawNow();
  // The handler refers to the local counter, so it must be gone before the test returns and the
  // window paints again.
  events::unsubscribe(MACRO_STAGE_XY_DRAW, id);
  EXPECT_GT(calls, 0);
  wxSize size = xy->GetClientSize();
  auto pixel = [&](double x, double y) {
    return std::pair{(xy->maxX() - x) / (xy->maxX() - xy->minX()) * size.x,
                     (1 - (y - xy->minY()) / (xy->maxY() - xy->minY())) * size.y};
  };
  auto [inX, inY] = pixel(20500, 9500);
  auto [outX, outY] = pixel(19000, 9500);  // X mirrored: smaller X lies to the right
  EXPECT_TRUE(colourNear(xy, inX, inY, {255, 0, 0}));
  EXPECT_FALSE(colourNear(xy, outX, outY, {255, 0, 0}));
}

TEST_F(MacroStageWindowTest, PiStageBannedZonesAreFilledOnTheXYView) {
  // The hooks are installed before the stage is made and the window opened, so that the zones can
  // be part of what drawNow() paints.
  installStageDeviceUi();
  // Never initialised: the zones come from the configuration alone.
  auto stage = std::make_shared<PhysikInstrumenteM687>(
      "pi stage", DeviceConfigMap{{"bannedzones", Value(std::string("((20000, 9000), (21000, 10000))"))}});
  open();
  MacroStageXY* xy = win->xyView();
  xy->drawNow();
  // Takes the hooks out again for the tests that follow. The checks below are unaffected, as they
  // read the picture captured by the last paint.
  setStageDeviceUi({});
  wxSize size = xy->GetClientSize();
  auto pixel = [&](double x, double y) {
    return std::pair{(xy->maxX() - x) / (xy->maxX() - xy->minX()) * size.x,
                     (1 - (y - xy->minY()) / (xy->maxY() - xy->minY())) * size.y};
  };
  auto [inX, inY] = pixel(20500, 9500);
  auto [outX, outY] = pixel(19000, 9500);
  // The filled zone is pale red, and the point 1000 micrometres outside its X range must not have
  // that colour, which shows the zone sits in the right place.
  EXPECT_TRUE(colourNear(xy, inX, inY, {255, 153, 153}));
  EXPECT_FALSE(colourNear(xy, outX, outY, {255, 153, 153}));
}

}  // namespace
