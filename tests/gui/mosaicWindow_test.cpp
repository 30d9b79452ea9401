// The mosaic window on a simulated sample: the spiral loop's tiles line up, its stop, continue and
// restart rules, double clicks and deletion mode, the focal plane on a tilted sample, the bead
// finder's focused sites, and a mosaic saved and loaded back.
#include "vantrel/gui/mosaic/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>

#include <fmt/format.h>

#include <cmath>
#include <filesystem>

#include "guiWait.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/devices/sampleCamera.h"
#include "vantrel/gui/camera/window.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/joystick.h"
#include "vantrel/gui/keyboard.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/interfaces/mosaicSpiral.h"
#include "vantrel/util/userConfig.h"

using namespace vantrel;
using namespace vantrel::gui;
using testsupport::pumpUntil;
using ::testing::HasSubstr;

namespace {

// 256 x 256 pixels of 0.2 um (the first simulated objective, whose offset is (-100, 50, 0)).
constexpr double TILE = 256 * 0.2;
// Well inside the simulated stage's soft limits.
constexpr std::array<double, 2> START{6000, 6000};

struct MosaicWindowTest : ::testing::Test {
  std::filesystem::path dir;
  CamerasWindow* cameras = nullptr;
  MosaicWindow* win = nullptr;
  std::shared_ptr<CameraHandler> camera;
  std::vector<std::string> messages;
  MosaicQuestions savedQuestions = mosaicQuestions();

  void start(const std::string& sampleKeys = "") {
    dir = std::filesystem::temp_directory_path() / ("mosaicWindow_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    userConfig::initialize(dir / "config");
    resetDepot();
    testsupport::buildDepot("[sample]\ntype = vantrel.devices.sampleCamera.SampleCamera\nsize = 256x256\nseed = 3\n"
                            "beads = 40\ncells = 2\n" +
                            sampleKeys +
                            "[488]\ntype = vantrel.devices.light.SimpleLight\nwavelength = 488\n"
                            "[z stage]\ntype = vantrel.devices.dummyZStage.DummyZStage\n");
    imager::initialize();
    stageMover::initialize();
    stageMover::resetSiteCounter();
    MosaicCanvas::resetStore();
    MosaicCanvas::setMegatileEdgeLimit(1024);
    camera = std::static_pointer_cast<CameraHandler>(depot().getHandlerWithName("sample"));
    auto light = std::static_pointer_cast<LightHandler>(depot().getHandlerWithName("488"));
    light->setExposureTime(Decimal(5));
    light->setEnabled(true);
    cameras = makeWindow(nullptr);
    camera->setEnabled(true);
    ASSERT_TRUE(pumpUntil([&] { return cameras->viewFor(camera) != nullptr; }));
    stageMover::get().goTo({START[0], START[1], sample().params().focusZ}, true);
    mosaicQuestions().showMessage = [this](const std::string& text, const std::string& title) {
      messages.push_back(title + "|" + text);
    };
    win = mosaicWindow::makeWindow(nullptr);
    win->canvas()->setCapture(true);
    ASSERT_TRUE(pumpUntil([&] { return win->canvas()->IsShownOnScreen() && win->canvas()->paintCount() > 0; }));
  }
  void TearDown() override {
    if (win) {
      win->onAbort();
      pumpUntil([&] { return !win->isMosaicRunning(); }, std::chrono::seconds(10));
      win->Destroy();
    }
    if (camera && camera->getIsEnabled()) camera->setEnabled(false);
    if (cameras) cameras->Destroy();
    pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
    mosaicQuestions() = savedQuestions;
    imager::reset();
    stageMover::reset();
    resetDepot();
    userConfig::reset();
    std::filesystem::remove_all(dir);
  }

  const SimulatedSample& sample() const {
    return std::static_pointer_cast<SampleCamera>(depot().getDeviceWithName("sample"))->sample();
  }
  void click(const std::string& label) {
    wxButton* b = win->button(label);
    ASSERT_TRUE(b) << label;
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->ProcessWindowEvent(e);
  }
  void rightClick(const std::string& label) {
    wxButton* b = win->button(label);
    wxMouseEvent e(wxEVT_RIGHT_DOWN);
    e.SetEventObject(b);
    b->ProcessWindowEvent(e);
  }
  void mouse(wxEventType type, int x, int y, bool left = false, bool shift = false) {
    wxMouseEvent e(type);
    e.SetEventObject(win->canvas());
    e.m_x = x;
    e.m_y = y;
    e.m_leftDown = left;
    e.m_shiftDown = shift;
    win->canvas()->ProcessWindowEvent(e);
  }
  void runSteps(int steps) {
    ASSERT_TRUE(pumpUntil([&] { return win->mosaicSteps() >= steps; }, std::chrono::seconds(120)))
        << win->mosaicSteps() << " steps";
  }
  void stopMosaic() {
    click("Run mosaic");
    ASSERT_TRUE(pumpUntil([&] { return !win->isMosaicRunning() && win->button("Run mosaic")->GetLabel() == "Run mosaic"; }));
    waitForTiles();
  }
  void waitForTiles() {
    ASSERT_TRUE(pumpUntil([] { return MosaicCanvas::pendingCount() == 0; }));
  }
  void setOverlap(const std::string& answer) {
    mosaicQuestions().askNumber = [answer](wxWindow*, const std::string& title, const std::string& prompt,
                                           const std::string&) -> std::optional<std::string> {
      EXPECT_EQ(title, "Set mosaic tile overlap.");
      EXPECT_EQ(prompt, "Tile overlap in %");
      return answer;
    };
    win->setTileOverlap();
  }
};

double value(const Tile& t, int64_t row, int64_t col) {
  return double(t.textureData()->as<uint16_t>()[row * t.cols() + col]);
}

// Correlation of the pixels two tiles share, with B's pixels shifted by (rows, columns).
double overlapCorrelation(const Tile& a, const Tile& b, int extraRows = 0, int extraColumns = 0) {
  const double pixel = a.size()[0] / double(a.cols());
  const int64_t dc = std::lround((a.pos()[0] - b.pos()[0]) / pixel), dr = std::lround((a.pos()[1] - b.pos()[1]) / pixel);
  double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int64_t r = 0; r < a.rows(); ++r)
    for (int64_t c = 0; c < a.cols(); ++c) {
      int64_t rb = r + dr + extraRows, cb = c + dc + extraColumns;
      if (rb < 0 || cb < 0 || rb >= b.rows() || cb >= b.cols()) continue;
      double x = value(a, r, c), y = value(b, rb, cb);
      n += 1, sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
    }
  if (n < 100) return -2;
  double cov = sab / n - sa * sb / n / n, va = saa / n - sa * sa / n / n, vb = sbb / n - sb * sb / n / n;
  return cov / std::sqrt(va * vb);
}

// The best correlation of B shifted against A by up to three pixels either way, other than none.
double bestShiftedCorrelation(const Tile& a, const Tile& b) {
  double best = -3;
  for (int r = -3; r <= 3; ++r)
    for (int c = -3; c <= 3; ++c)
      if (r || c) best = std::max(best, overlapCorrelation(a, b, r, c));
  return best;
}

TEST_F(MosaicWindowTest, ASpiralOfTwentyFiveTilesLinesUp) {
  start();
  EXPECT_EQ(win->GetTitle(), "Mosaic view");
  setOverlap("25");
  EXPECT_DOUBLE_EQ(win->overlap(), 25);
  EXPECT_EQ(userConfig::getValue("mosaicTileOverlap").asDouble(), 25);
  click("Run mosaic");
  ASSERT_TRUE(pumpUntil([&] { return win->button("Run mosaic")->GetLabel() == "Stop mosaic"; }));
  runSteps(24);
  stopMosaic();
  auto tiles = win->canvas()->getTiles();
  ASSERT_GE(tiles.size(), 25u);
  // The first tile is centred on the stage's start, seen through the objective's offset; the
  // second lies one step (three quarters of a tile) towards -Y.
  auto offset = win->offset();
  EXPECT_NEAR(tiles[0]->pos()[0], -START[0] + offset[0] - TILE / 2, 1e-6);
  EXPECT_NEAR(tiles[0]->pos()[1], START[1] - offset[1] - TILE / 2, 1e-6);
  EXPECT_NEAR(tiles[1]->pos()[1] - tiles[0]->pos()[1], -0.75 * TILE, 1e-6);
  EXPECT_NEAR(tiles[1]->pos()[0], tiles[0]->pos()[0], 1e-6);
  // The first image comes before the camera's view has black and white points of its own: the
  // tile is scaled to its own data, not painted white.
  EXPECT_GT(tiles[0]->histogramScale().first, 1);
  // Every pair of neighbours agrees where they overlap, and a shift of four pixels would show.
  int pairs = 0;
  double alignedSum = 0, shiftedSum = 0;
  for (size_t i = 0; i < 25; ++i)
    for (size_t j = i + 1; j < 25; ++j) {
      double ddx = std::abs(tiles[i]->pos()[0] - tiles[j]->pos()[0]), ddy = std::abs(tiles[i]->pos()[1] - tiles[j]->pos()[1]);
      bool neighbours = (ddx < 1e-6 && std::abs(ddy - 0.75 * TILE) < 1e-6) || (ddy < 1e-6 && std::abs(ddx - 0.75 * TILE) < 1e-6);
      if (!neighbours) continue;
      ++pairs;
      SCOPED_TRACE(::testing::Message() << "tiles " << i << " and " << j);
      // Where the shared strip shows only smooth cells a shift of a pixel is as good, within noise.
      const double aligned = overlapCorrelation(*tiles[i], *tiles[j]);
      EXPECT_GT(aligned, bestShiftedCorrelation(*tiles[i], *tiles[j]) - 0.02);
      alignedSum += aligned;
      shiftedSum += overlapCorrelation(*tiles[i], *tiles[j], 3, 3);
    }
  // Beads, which a misplaced tile would smear, make the aligned overlaps agree clearly better.
  EXPECT_GT(alignedSum / pairs, shiftedSum / pairs + 0.05) << alignedSum / pairs << " vs " << shiftedSum / pairs;
  EXPECT_EQ(pairs, 40);  // a 5 x 5 grid has 2 x 5 x 4 neighbouring pairs
}

TEST_F(MosaicWindowTest, StopContinueAndRestartFollowTheStage) {
  start();
  click("Run mosaic");
  runSteps(3);
  stopMosaic();
  const size_t stoppedAt = win->canvas()->tileCount();
  // Continuing without a move goes on with the spiral.
  click("Run mosaic");
  ASSERT_TRUE(pumpUntil([&] { return win->canvas()->tileCount() + MosaicCanvas::pendingCount() > stoppedAt + 1; }));
  stopMosaic();
  auto tiles = win->canvas()->getTiles();
  auto offset = win->offset();
  MosaicSpiral spiral;
  for (size_t k = 1; k < tiles.size(); ++k) {
    auto [dx, dy] = spiral.next();
    SCOPED_TRACE(::testing::Message() << "tile " << k);
    EXPECT_NEAR(tiles[k]->pos()[0], tiles[0]->pos()[0] - dx * TILE, 1e-6);
    EXPECT_NEAR(tiles[k]->pos()[1], tiles[0]->pos()[1] + dy * TILE, 1e-6);
  }
  ASSERT_GT(tiles.size(), stoppedAt + 1);

  // A move in X while stopped: the next start with the left button is a new spiral there.
  stageMover::get().goTo({START[0] + 500, START[1], sample().params().focusZ}, true);
  const size_t before = win->canvas()->tileCount();
  click("Run mosaic");
  ASSERT_TRUE(pumpUntil([&] { return win->mosaicSteps() > 0 && win->canvas()->tileCount() + MosaicCanvas::pendingCount() >= before + 2; }));
  stopMosaic();
  tiles = win->canvas()->getTiles();
  EXPECT_NEAR(tiles[before]->pos()[0], -(START[0] + 500) + offset[0] - TILE / 2, 1e-6);
  EXPECT_NEAR(tiles[before + 1]->pos()[1] - tiles[before]->pos()[1], -TILE, 1e-6);

  // With no camera on, a right click starts the loop, which stops at once saying why.
  camera->setEnabled(false);
  ASSERT_TRUE(pumpUntil([] { return depot().getActiveCameras().empty(); }));
  ::testing::internal::CaptureStderr();
  rightClick("Run mosaic");
  bool stopped = pumpUntil([&] { return !win->isMosaicRunning() && win->button("Run mosaic")->GetLabel() == "Run mosaic"; });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(stopped);
  EXPECT_THAT(err, HasSubstr("Mosaic stopping: no active cameras.\n"));
}

TEST_F(MosaicWindowTest, ADoubleClickStopsTheMosaicBeforeMovingAndDeletionDoesNotPan) {
  start();
  click("Run mosaic");
  runSteps(2);
  const wxSize size = win->canvas()->GetClientSize();
  mouse(wxEVT_MOTION, 100, 100);
  mouse(wxEVT_LEFT_DCLICK, 100, 100);
  auto p = win->canvas()->mapScreenToCanvas({100, 100});
  EXPECT_FALSE(win->isMosaicRunning());
  ASSERT_TRUE(pumpUntil([&] { return win->button("Run mosaic")->GetLabel() == "Run mosaic"; }));
  waitForTiles();
  // The loop has not moved the stage after the click: it stays where the click sent it.
  auto offset = win->offset();
  auto pos = stageMover::get().getPosition();
  EXPECT_NEAR(pos[0], p[0] + offset[0], 1e-6);
  EXPECT_NEAR(pos[1], p[1] + offset[1], 1e-6);

  // A plain drag pans the view.
  double dx = win->canvas()->dx();
  mouse(wxEVT_LEFT_DOWN, 200, 200, true);
  mouse(wxEVT_MOTION, 230, 200, true);
  mouse(wxEVT_LEFT_UP, 230, 200);
  EXPECT_DOUBLE_EQ(win->canvas()->dx(), dx + 30);

  // In deletion mode the same drag selects: tiles under it go and the view stays.
  const MosaicBox first = win->canvas()->getTiles().front()->box();
  win->canvas()->zoomTo((first.lo[0] + first.hi[0]) / 2, (first.lo[1] + first.hi[1]) / 2, 2);
  size_t count = win->canvas()->tileCount();
  ASSERT_GT(count, 0u);
  click("Delete tiles");
  EXPECT_EQ(win->button("Delete tiles")->GetLabel(), "Stop deleting");
  dx = win->canvas()->dx();
  double dy = win->canvas()->dy();
  mouse(wxEVT_LEFT_DOWN, 0, 0, true);
  mouse(wxEVT_MOTION, size.x - 1, size.y - 1, true);
  mouse(wxEVT_LEFT_UP, size.x - 1, size.y - 1);
  EXPECT_DOUBLE_EQ(win->canvas()->dx(), dx);
  EXPECT_DOUBLE_EQ(win->canvas()->dy(), dy);
  ASSERT_TRUE(pumpUntil([&] { return win->canvas()->tileCount() < count; }));
  click("Delete tiles");
  EXPECT_EQ(win->button("Delete tiles")->GetLabel(), "Delete tiles");
}

TEST_F(MosaicWindowTest, AFocalPlaneThroughSitesOnATiltedSampleIsFollowedByDoubleClicks) {
  start("tiltx = 0.01\ntilty = -0.02\n");
  const SimulatedSample& s = sample();
  auto offset = std::static_pointer_cast<ObjectiveHandler>(depot().getHandlersOfType(OBJECTIVE).front())->getOffset();
  // Sites marked with the sample in focus at four places (the stage sees the sample at its
  // position minus the objective's offset).
  for (auto [x, y] : {std::pair{6000.0, 6000.0}, {6300.0, 6000.0}, {6000.0, 6300.0}, {6300.0, 6300.0}}) {
    stageMover::get().goTo({x, y, s.planeZ(x - offset[0], y - offset[1]) + offset[2]}, true);
    click("Mark site");
  }
  ASSERT_TRUE(pumpUntil([&] { return win->siteList()->GetCount() == 4; }));
  EXPECT_EQ(win->siteList()->GetString(0).utf8_string(),
            fmt::format("0001: 6100,5950,{}", int(s.planeZ(6100, 5950))));

  // Two sites are refused, and no plane is made.
  win->siteList()->SetSelection(0);
  win->siteList()->SetSelection(1);
  win->onSelectSite();
  click("Calculate focal plane");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Insufficient input.|Please select at least 3 in-focus sites.");
  EXPECT_FALSE(win->focalPlaneParams());

  for (unsigned i = 0; i < 4; ++i) win->siteList()->SetSelection(int(i));
  wxCommandEvent select(wxEVT_LISTBOX, win->siteList()->GetId());
  win->siteList()->ProcessWindowEvent(select);
  EXPECT_EQ(win->selectedSites().size(), 4u);
  click("Calculate focal plane");
  ASSERT_TRUE(win->focalPlaneParams());
  const auto n = win->focalPlaneParams()->normal;
  EXPECT_NEAR(-n[0] / n[2], 0.01, 1e-9);
  EXPECT_NEAR(-n[1] / n[2], -0.02, 1e-9);

  // A double click goes to the point clicked, in focus there.
  mouse(wxEVT_MOTION, 50, 80);
  mouse(wxEVT_LEFT_DCLICK, 50, 80);
  auto pos = stageMover::get().getPosition();
  EXPECT_NEAR(pos[2], s.planeZ(pos[0] - offset[0], pos[1] - offset[1]) + offset[2], 1e-6);
  EXPECT_GT(std::abs(pos[0] - 6300) + std::abs(pos[1] - 6300), 10);

  // A refused fit keeps the plane; a right click clears it.
  win->siteList()->SetSelection(wxNOT_FOUND);
  win->onSelectSite();
  click("Calculate focal plane");
  EXPECT_TRUE(win->focalPlaneParams());
  rightClick("Calculate focal plane");
  EXPECT_FALSE(win->focalPlaneParams());
}

TEST_F(MosaicWindowTest, TheBeadFinderMarksFocusedSitesOnIsolatedBeads) {
  start();
  click("Run mosaic");
  runSteps(8);  // a 3 x 3 block
  stopMosaic();
  stageMover::get().goTo({START[0], START[1], sample().params().focusZ + 0.4}, true);  // out of focus: the sweep must find it
  win->centerCanvas();
  win->canvas()->multiplyZoom(0.5);
  click("Mark bead centers");
  ASSERT_TRUE(win->inSelectionMode());
  // Select around the middle tile only.
  auto offset = win->offset();
  const auto centre = win->canvas()->getTiles()[0]->box();
  double cx = (centre.lo[0] + centre.hi[0]) / 2, cy = (centre.lo[1] + centre.hi[1]) / 2;
  auto screen = [&](double x, double y) {
    return wxPoint(int(std::lround(x * win->canvas()->scale() + win->canvas()->dx())),
                   int(win->canvas()->GetClientSize().y - (y * win->canvas()->scale() + win->canvas()->dy())));
  };
  wxPoint a = screen(cx - 5, cy - 5), b = screen(cx + 5, cy + 5);
  mouse(wxEVT_MOTION, a.x, a.y);
  mouse(wxEVT_LEFT_DOWN, a.x, a.y, true);
  mouse(wxEVT_MOTION, b.x, b.y, true);
  mouse(wxEVT_LEFT_UP, b.x, b.y);
  EXPECT_FALSE(win->inSelectionMode());
  std::vector<Site> beads;
  for (const Site& site : stageMover::get().getAllSites())
    if (site.group && *site.group == "beads") beads.push_back(site);
  ASSERT_FALSE(beads.empty());
  const double pixel = 0.2;
  for (const Site& site : beads) {
    SCOPED_TRACE(::testing::Message() << "bead site at " << site.position[0] << ", " << site.position[1]);
    EXPECT_EQ(site.size, 2);
    auto near = sample().beadsIn(site.position[0] - 2, site.position[1] - 2, site.position[0] + 2, site.position[1] + 2);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_NEAR(site.position[0], near[0].x, pixel);
    EXPECT_NEAR(site.position[1], near[0].y, pixel);
    // The sweep's steps are 0.1 um; shot noise may move the brightest image by one more.
    EXPECT_NEAR(site.position[2], sample().planeZ(near[0].x, near[0].y), 0.2 + 1e-9);
  }
  (void)offset;
}

TEST_F(MosaicWindowTest, AMosaicSavedAndLoadedBackDrawsTheSamePixels) {
  start();
  click("Run mosaic");
  runSteps(3);
  stopMosaic();
  win->centerCanvas();
  win->canvas()->multiplyZoom(2);
  auto draw = [&] {
    uint64_t before = win->canvas()->paintCount();
    win->canvas()->Refresh(false);
    EXPECT_TRUE(pumpUntil([&] { return win->canvas()->paintCount() > before; }));
    std::vector<int> pixels;
    wxSize size = win->canvas()->GetClientSize();
    for (int y = 0; y < size.y; y += 3)
      for (int x = 0; x < size.x; x += 3) pixels.push_back(win->canvas()->capturedPixel(x, y)[0]);
    return pixels;
  };
  auto original = draw();
  const size_t count = win->canvas()->tileCount();
  std::string path = (dir / "mosaic.txt").string();
  std::vector<std::string> asked;
  mosaicQuestions().chooseFile = [&](wxWindow*, const std::string& message, bool) {
    asked.push_back(message);
    return path;
  };
  click("Save mosaic");
  ASSERT_TRUE(std::filesystem::exists(path));
  mosaicQuestions().confirm = [](const std::string& text, const std::string& title) {
    EXPECT_EQ(title, "Delete confirmation");
    EXPECT_EQ(text, "Are you sure you want to delete every tile in the mosaic?");
    return true;
  };
  rightClick("Delete tiles");
  ASSERT_TRUE(pumpUntil([&] { return win->canvas()->tileCount() == 0; }));
  EXPECT_NE(draw(), original);
  click("Load mosaic");
  ASSERT_TRUE(pumpUntil([&] { return win->canvas()->tileCount() == count && MosaicCanvas::pendingCount() == 0; }));
  EXPECT_EQ(draw(), original);
  EXPECT_EQ(asked, (std::vector<std::string>{"Please select where to save the file.",
                                             "Please select the .txt file the mosaic was saved to."}));
}

}  // namespace

namespace {

TEST_F(MosaicWindowTest, KeypadJoystickAndTheCanvasMenuReachTheWindow) {
  start();
  // Keypad "." adds the image on display in the camera's view, centred where the stage is.
  imager::get().takeImage(true);
  ASSERT_TRUE(pumpUntil([&] { return getImageForCamera(camera) != nullptr; }));
  ASSERT_TRUE(keyboardHooks().transferCameraImage);
  keyboardHooks().transferCameraImage();
  ASSERT_TRUE(pumpUntil([&] { return win->canvas()->tileCount() == 1; }));
  auto offset = win->offset();
  EXPECT_NEAR(win->canvas()->getTiles()[0]->pos()[0], -START[0] + offset[0] - TILE / 2, 1e-6);

  // The joystick zooms and drags the view.
  double scale = win->canvas()->scale();
  joystickHooks().zoomMosaic(1.01);
  EXPECT_NEAR(win->canvas()->scale(), scale * 1.01, 1e-9);
  double dx = win->canvas()->dx();
  joystickHooks().dragMosaic(3, 0);
  EXPECT_NEAR(win->canvas()->dx(), dx + 3, 1e-9);

  // A right click on the canvas offers the marker colours and the three switches.
  std::vector<std::string> entries;
  std::vector<int> ids;
  mosaicQuestions().popupMenu = [&](wxWindow*, wxMenu& menu) {
    for (wxMenuItem* item : menu.GetMenuItems()) {
      entries.push_back(item->GetItemLabelText().utf8_string());
      ids.push_back(item->GetId());
    }
  };
  mouse(wxEVT_MOTION, 10, 10);
  mouse(wxEVT_RIGHT_DOWN, 10, 10);
  EXPECT_EQ(entries, (std::vector<std::string>{"Mark site with green marker", "Mark site with red marker",
                                               "Mark site with blue marker", "Mark site with orange marker", "",
                                               "Set mosaic tile overlap", "Toggle mosaic scale bar",
                                               "Toggle draw primitives"}));
  // The scale bar and primitive switches are remembered.
  win->togglescalebar();
  EXPECT_EQ(userConfig::getValue("mosaicScaleBar").asInt(), 1);
  win->toggleDrawPrimitives();
  EXPECT_FALSE(userConfig::getValue("mosaicDrawPrimitives").truthy());
  // A red marker from the site button's colour menu.
  entries.clear();
  rightClick("Mark site");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1], "Mark sites in red");
  win->setSiteColor(1);
  EXPECT_EQ(win->button("Mark site")->GetLabel(), "Mark site (red)");
  click("Mark site");
  auto sites = stageMover::get().getAllSites();
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].color, (std::array<double, 3>{1, 0, 0}));
  EXPECT_NEAR(sites[0].position[0], START[0] - offset[0], 1e-9);
  // A double click on a site's entry takes the stage back to it (plus the objective's offset).
  stageMover::get().goTo({START[0] + 300, START[1] + 300, sample().params().focusZ}, true);
  wxCommandEvent dclick(wxEVT_LISTBOX_DCLICK, win->siteList()->GetId());
  dclick.SetInt(0);
  win->siteList()->ProcessWindowEvent(dclick);
  ASSERT_TRUE(pumpUntil([&] { return std::abs(stageMover::get().getPosition()[0] - START[0]) < 1e-6; }));
  EXPECT_NEAR(stageMover::get().getPosition()[1], START[1], 1e-6);
  // An overlap answer that is not a number leaves the overlap.
  setOverlap("lots");
  EXPECT_EQ(win->overlap(), 0);
}

}  // namespace

namespace {

TEST_F(MosaicWindowTest, SelectedSitesAreMovedAndDeletedThroughTheList) {
  start();
  for (double x : {0.0, 100.0, 200.0}) {
    stageMover::get().goTo({START[0] + x, START[1], sample().params().focusZ}, true);
    click("Mark site");
  }
  ASSERT_EQ(win->siteList()->GetCount(), 3u);
  win->siteList()->SetSelection(0);
  win->siteList()->SetSelection(2);
  win->onSelectSite();
  // Only the Z field filled: the selected sites go up by 2 and keep X and Y.
  mosaicQuestions().askOffset = [](wxWindow*) { return std::optional<std::array<double, 3>>{{0, 0, 2}}; };
  auto before = stageMover::get().getAllSites();
  click("Adjust selected sites");
  for (const Site& was : before) {
    auto now = stageMover::get().getSite(was.uniqueID);
    ASSERT_TRUE(now);
    double raised = was.uniqueID == 2 ? 0 : 2;
    EXPECT_DOUBLE_EQ(now->position[2], was.position[2] + raised) << "site " << was.uniqueID;
    EXPECT_DOUBLE_EQ(now->position[0], was.position[0]);
  }
  EXPECT_EQ(win->siteList()->GetCount(), 3u);

  win->siteList()->SetSelection(0);
  win->siteList()->SetSelection(2);
  win->onSelectSite();
  click("Delete selected sites");
  ASSERT_EQ(win->siteList()->GetCount(), 1u);
  EXPECT_THAT(win->siteList()->GetString(0).utf8_string(), ::testing::StartsWith("0002: "));
  EXPECT_EQ(stageMover::get().getAllSites().size(), 1u);
  EXPECT_TRUE(win->selectedSites().empty());
}

}  // namespace
