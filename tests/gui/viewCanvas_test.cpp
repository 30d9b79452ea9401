// The view canvas inside a real toolkit with Mesa's software GL: what it draws is read back
// from the window with glReadPixels.
#include "testPaths.h"
#include "vantrel/gui/imageViewer/viewCanvas.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/utils.h>

#include <wx/evtloop.h>
#include <wx/timer.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "guiWait.h"
#include "vantrel/events.h"
#include "vantrel/gui/fileViewerWindow.h"
#include "vantrel/util/datadoc.h"

using namespace vantrel;
using namespace vantrel::gui;
using vantrel::testsupport::pumpUntil;

namespace {

template <class T>
std::shared_ptr<const NdArray> image(DType type, int64_t rows, int64_t cols, std::function<T(int64_t, int64_t)> value) {
  std::byte* raw = nullptr;
  auto a = NdArray::zeros(type, {rows, cols}, &raw);
  T* p = reinterpret_cast<T*>(raw);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) p[r * cols + c] = value(r, c);
  return a;
}

struct CanvasFixture : ::testing::Test {
  wxFrame* frame = nullptr;
  ViewCanvas* canvas = nullptr;

  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "canvas test", wxPoint(10, 10), wxSize(700, 700));
    // On a panel, so that the frame does not stretch its only child.
    auto* panel = new wxPanel(frame);
    canvas = new ViewCanvas(panel, wxID_ANY, wxPoint(0, 0), wxSize(512, 552));
    canvas->setCapture(true);
    frame->Show();
    ASSERT_TRUE(pumpUntil([&] { return canvas->IsShownOnScreen() && canvas->paintCount() > 0; }));
  }
  void TearDown() override {
    frame->Destroy();
    pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
  }

  // Shows `img` and waits until it is on screen.
  void show(const std::shared_ptr<const NdArray>& img) {
    canvas->setImage(img);
    ASSERT_TRUE(pumpUntil([&] { return canvas->getImageData() == img && !canvas->frameWaiting(); }));
    repaint();
  }
  void repaint() {
    uint64_t before = canvas->paintCount();
    canvas->Refresh(false);
    ASSERT_TRUE(pumpUntil([&] { return canvas->paintCount() > before; }));
  }
  // The colour at window pixel (x, y), y downwards, as the last repaint drew it.
  std::array<int, 3> pixel(int x, int y) { return canvas->capturedPixel(x, y); }
  void mouse(wxEventType type, int x, int y, bool leftDown = false, int rotation = 0) {
    wxMouseEvent e(type);
    e.SetPosition(wxPoint(x, y));
    e.m_leftDown = leftDown;
    e.m_wheelRotation = rotation;
    e.m_wheelDelta = 120;
    e.SetEventObject(canvas);
    canvas->GetEventHandler()->ProcessEvent(e);
  }
};

TEST_F(CanvasFixture, KnownImageAtKnownContrastReadsBackExpectedGreys) {
  // 4 x 4 pixels of 128 x 128 screen pixels each; values 0, 250, ..., 3750 row by row.
  show(image<uint16_t>(DType::UInt16, 4, 4, [](int64_t r, int64_t c) { return uint16_t((r * 4 + c) * 250); }));
  // The first image sets the contrast to its own range.
  ASSERT_TRUE(canvas->getScaling().has_value());
  EXPECT_EQ(*canvas->getScaling(), (std::pair{0.0, 3750.0}));
  canvas->setBlackWhite(1000, 3000);
  repaint();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double v = (r * 4 + c) * 250;
      int grey = static_cast<int>(std::lround(std::clamp((v - 1000) / 2000, 0.0, 1.0) * 255));
      auto got = pixel(c * 128 + 64, r * 128 + 64);
      EXPECT_NEAR(got[0], grey, 1) << "row " << r << " column " << c;
      EXPECT_EQ(got[0], got[1]);
      EXPECT_EQ(got[1], got[2]);
    }
  // Clipped pixels in colour: at or below black blue, at or above white magenta.
  canvas->toggleClipHighlight();
  repaint();
  EXPECT_EQ(pixel(64, 64), (std::array{0, 0, 255}));
  EXPECT_EQ(pixel(3 * 128 + 64, 3 * 128 + 64), (std::array{255, 0, 255}));
  EXPECT_EQ(pixel(64, 128 + 64), (std::array{0, 0, 255})) << "exactly at the black point";
  EXPECT_EQ(pixel(64, 3 * 128 + 64), (std::array{255, 0, 255})) << "exactly at the white point";
  EXPECT_NEAR(pixel(64, 2 * 128 + 64)[0], 128, 1);  // 2000: mid grey
  // Inverted window: black point above white point.
  canvas->toggleClipHighlight();
  canvas->setBlackWhite(3000, 1000);
  repaint();
  EXPECT_NEAR(pixel(64, 64)[0], 255, 1);
  EXPECT_NEAR(pixel(3 * 128 + 64, 3 * 128 + 64)[0], 0, 1);
}

TEST_F(CanvasFixture, ConstantImageAndEqualPointsDrawFlat) {
  show(image<uint16_t>(DType::UInt16, 8, 8, [](int64_t, int64_t) { return uint16_t(700); }));
  EXPECT_EQ(*canvas->getScaling(), (std::pair{700.0, 700.0}));
  for (auto [x, y] : {std::pair{10, 10}, {500, 500}, {256, 256}}) EXPECT_EQ(pixel(x, y), (std::array{255, 255, 255}));
  // The Fourier view of a constant image is -infinity off the centre: flat as well.
  canvas->toggleFFT();
  ASSERT_TRUE(pumpUntil([&] { return !canvas->frameWaiting() && canvas->framesShown() >= 2; }));
  repaint();
  canvas->resetPixelScale();
  repaint();
  auto corner = pixel(10, 10);
  EXPECT_EQ(corner, pixel(100, 400));
  EXPECT_EQ(corner[0], corner[1]);
}

TEST_F(CanvasFixture, TiledAndByteSwappedImagesLookLikeTheSingleNativeTexture) {
  // Float texels, and 16-bit counts uploaded as they are, in native and in swapped byte order.
  auto value = [](int64_t r, int64_t c) { return r * 24 + c; };
  auto asFloat = image<float>(DType::Float32, 40, 24, [&](int64_t r, int64_t c) { return float(value(r, c)); });
  auto asCounts = image<uint16_t>(DType::UInt16, 40, 24, [&](int64_t r, int64_t c) { return uint16_t(value(r, c)); });
  auto swapped = image<uint16_t>(DType::UInt16, 40, 24, [&](int64_t r, int64_t c) {
    auto v = uint16_t(value(r, c));
    return uint16_t(v << 8 | v >> 8);
  });
  std::const_pointer_cast<NdArray>(swapped)->bigEndian = std::endian::native == std::endian::little;
  auto sample = [&] {
    std::vector<std::array<int, 3>> out;
    for (int y = 3; y < 512; y += 29)
      for (int x = 2; x < 512; x += 23) out.push_back(pixel(x, y));
    return out;
  };
  std::vector<std::array<int, 3>> reference;
  for (auto [name, img] : {std::pair{"float", asFloat}, {"counts", asCounts}, {"swapped counts", swapped}}) {
    SCOPED_TRACE(name);
    canvas->image().setMaxTextureEdge(0);
    canvas->clear();
    show(img);
    auto whole = sample();
    if (reference.empty()) reference = whole;
    for (size_t i = 0; i < whole.size(); ++i)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(whole[i][k], reference[i][k], 1) << "sample " << i;
    canvas->image().setMaxTextureEdge(16);  // 2 x 3 tiles, partial at the right and bottom
    canvas->clear();
    show(img);
    EXPECT_EQ(canvas->image().shape, (std::pair{2, 3}));
    EXPECT_EQ(sample(), whole);
  }
}

TEST_F(CanvasFixture, ZoomAndPanMoveTheExpectedPixelUnderTheCursor) {
  // 8 x 8 distinct values shown at distinct greys.
  show(image<uint8_t>(DType::UInt8, 8, 8, [](int64_t r, int64_t c) { return uint8_t(r * 8 + c); }));
  auto greyOf = [](int64_t r, int64_t c) { return static_cast<int>(std::lround((r * 8 + c) / 63.0 * 255)); };
  // The pixel the maths puts under (x, y), checked against what the screen shows there.
  auto checkUnder = [&](int x, int y) {
    auto [r, c] = canvas->canvasToIndices(x, y);
    EXPECT_TRUE(r >= 0 && r < 8 && c >= 0 && c < 8) << x << "," << y;
    EXPECT_NEAR(pixel(x, y)[0], greyOf(r, c), 1) << "at " << x << "," << y << " expected pixel " << r << "," << c;
    return std::pair{r, c};
  };
  auto start = canvas->canvasToIndices(300, 200);
  EXPECT_EQ(start, (std::pair<int64_t, int64_t>{3, 4}));
  for (int notch = 0; notch < 6; ++notch) {
    mouse(wxEVT_MOUSEWHEEL, 300, 200, false, 120);
    repaint();
    EXPECT_EQ(checkUnder(300, 200), start) << "after notch " << notch;
    checkUnder(20, 30);
    checkUnder(490, 480);
  }
  EXPECT_NEAR(canvas->view().zoom, std::pow(1.12, 6), 1e-9);
  // Dragging right by one screen pixel per image pixel's width moves the image with the mouse.
  double pixelWidth = 512 / 8.0 * canvas->view().zoom;
  int dx = static_cast<int>(std::lround(pixelWidth));
  mouse(wxEVT_LEFT_DOWN, 300, 200, true);
  mouse(wxEVT_MOTION, 300 + dx, 200, true);
  mouse(wxEVT_LEFT_UP, 300 + dx, 200);
  repaint();
  EXPECT_EQ(checkUnder(300 + dx, 200), start);
  EXPECT_EQ(checkUnder(300, 200), (std::pair{start.first, start.second - 1}));
  canvas->resetView();
  EXPECT_EQ(canvas->view().zoom, 1.0);
}

TEST_F(CanvasFixture, PressInTheStripDragsTheNearerThresholdAboveItPans) {
  show(image<uint16_t>(DType::UInt16, 4, 4, [](int64_t r, int64_t c) { return uint16_t(r * 4 + c) * 100; }));
  int h = canvas->GetClientSize().y;
  // 79 pixels above the bottom, near the left: the black point follows the mouse.
  mouse(wxEVT_LEFT_DOWN, 40, h - 79, true);
  mouse(wxEVT_MOTION, 120, h - 79, true);
  mouse(wxEVT_LEFT_UP, 120, h - 79);
  auto after = canvas->getScaling();
  EXPECT_GT(after->first, 0);
  EXPECT_EQ(after->second, 1500);
  EXPECT_EQ(canvas->histogram().lthresh, after->first);
  EXPECT_EQ(canvas->view().panX, 0);
  // At 80 pixels the press pans instead.
  mouse(wxEVT_LEFT_DOWN, 40, h - 80, true);
  mouse(wxEVT_MOTION, 120, h - 80, true);
  mouse(wxEVT_LEFT_UP, 120, h - 80);
  EXPECT_GT(canvas->view().panX, 0);
  EXPECT_EQ(canvas->getScaling(), after);
}

TEST_F(CanvasFixture, ThreeImagesQueuedBetweenRepaintsShowOnlyTheNewest) {
  auto make = [](uint16_t v) { return image<uint16_t>(DType::UInt16, 64, 64, [v](int64_t, int64_t) { return v; }); };
  auto a = make(1), b = make(2), c = make(3), d = make(4);
  uint64_t shownBefore = canvas->framesShown();
  canvas->setImage(a);
  // The drawing thread prepares `a` and then waits for a repaint, which cannot come while this
  // (the GUI) thread does not run its events.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!canvas->frameWaiting() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ASSERT_TRUE(canvas->frameWaiting());
  canvas->setImage(b);
  canvas->setImage(c);
  canvas->setImage(d);
  ASSERT_TRUE(pumpUntil([&] { return canvas->getImageData() == d; }));
  EXPECT_EQ(canvas->framesShown() - shownBefore, 2u);  // a, then d
  EXPECT_EQ(canvas->droppedCount(), 2u);
}

TEST_F(CanvasFixture, LiveFramesAreDrawnAsTheyComeWithoutStarvingTimers) {
  // Row 0 black, the rest at v: the first image fixes the contrast to 0..999.
  auto frame = [](uint16_t v) {
    return image<uint16_t>(DType::UInt16, 32, 32, [v](int64_t r, int64_t) { return uint16_t(r == 0 ? 0 : v); });
  };
  show(frame(999));
  // A producer as fast as it can go, so that a new frame always waits when one has been drawn.
  // It gives up in the end, so that a starved event loop shows as a failure, not a hang.
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (int i = 0; i < 2'000'000 && !stop; ++i) canvas->setImage(frame(uint16_t(i % 1000)));
  });
  // The toolkit's own event loop, as the program runs it, with a timer due every millisecond:
  // it must get its turn between frames rather than wait for the frames to stop.
  wxGUIEventLoop loop;
  uint64_t start = canvas->framesShown(), shownAtTick = 0, largestGap = 0, ticks = 0;
  wxTimer tick, cap;
  tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    uint64_t shown = canvas->framesShown() - start;
    if (ticks++ > 0) largestGap = std::max(largestGap, shown - shownAtTick);
    shownAtTick = shown;
    if (shown >= 100) loop.Exit();
  });
  cap.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
  tick.Start(1);
  cap.StartOnce(60000);
  loop.Run();
  tick.Stop();
  stop = true;
  producer.join();
  EXPECT_GE(canvas->framesShown() - start, 100u);
  // Software GL takes over a millisecond a frame here, so one frame separates two ticks; drawing
  // that starved the timer let dozens through.
  EXPECT_LE(largestGap, 5u) << "frames drawn between two timer events";
  // What the last repaint drew is the image it took.
  double v = imageMath::valueAt(*canvas->getImageData(), 32 * 16);
  EXPECT_NEAR(pixel(256, 300)[0], std::lround(v / 999 * 255), 1) << "value " << v;
  EXPECT_EQ(pixel(256, 5)[0], 0);
}

TEST_F(CanvasFixture, PixelInfoOnlyInsideTheImage) {
  // 2 rows x 4 columns: the image fills the top half's middle band of the view.
  show(image<int16_t>(DType::Int16, 2, 4, [](int64_t r, int64_t c) { return int16_t(-(r * 10 + c)); }));
  std::vector<events::Args> seen;
  auto id = events::subscribe("image pixel info", [&](const events::Event& e) { seen.push_back(e.args); });
  mouse(wxEVT_MOTION, 3 * 128 + 5, 256 + 10);  // row 1, column 3
  mouse(wxEVT_MOTION, 100, 20);                // above the image
  events::unsubscribe("image pixel info", id);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0][0], Value::tuple({3, 1}));
  EXPECT_EQ(seen[0][1].asDouble(), -13);
}

TEST(FileViewer, OpensAnMrcFileWrittenByMrcfile) {
  namespace fs = std::filesystem;
  fs::path file = fs::temp_directory_path() / ("viewer-" + std::to_string(::getpid()) + ".mrc");
  std::string command = std::string("/usr/bin/python3 ") + testsupport::sourcePath("tests/interop/mrcPeer.py") + " write " +
                        file.string() + " 6 little 3 16 24 > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << "needs Debian's python3-mrcfile";
  auto* viewer = new FileViewer(file.string(), nullptr);
  EXPECT_EQ(viewer->title(), "Viewer for " + file.string());
  EXPECT_EQ(viewer->GetTitle().utf8_string(), "Viewer for " + file.string()) << "the window itself carries the title";
  EXPECT_EQ(viewer->sliderAxes(), (std::vector<int>{2}));  // only Z has more than one plane
  ViewCanvas* canvas = viewer->canvas();
  EXPECT_EQ(canvas->GetClientSize(), wxSize(24, 16 + HISTOGRAM_HEIGHT));
  auto planeValue = [](int64_t z, int64_t r, int64_t c) { return ((z * 16 + r) * 24 + c) * 523 % 65536; };
  auto shows = [&](int64_t z) {
    auto img = canvas->getImageData();
    if (!img || img->shape != std::vector<int64_t>{16, 24}) return false;
    for (int64_t r = 0; r < 16; ++r)
      for (int64_t c = 0; c < 24; ++c)
        if (imageMath::valueAt(*img, r * 24 + c) != planeValue(z, r, c)) return false;
    return true;
  };
  ASSERT_TRUE(pumpUntil([&] { return shows(0); }));
  for (int i = 0; i < 5; ++i) viewer->stepIndex(2, +1);  // Right, five times: stops at the last plane
  EXPECT_EQ(viewer->index(2), 2);
  ASSERT_TRUE(pumpUntil([&] { return shows(2); }));
  viewer->stepIndex(2, -1);
  ASSERT_TRUE(pumpUntil([&] { return shows(1); }));
  viewer->stepIndex(1, +1);  // a single time point: stays at 0
  EXPECT_EQ(viewer->index(1), 0);
  viewer->Destroy();
  pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
  fs::remove(file);
}

TEST(FileViewer, SaysWhichPlanesAreIncompleteInsteadOfShowingThem) {
  namespace fs = std::filesystem;
  fs::path file = fs::temp_directory_path() / ("viewer-incomplete-" + std::to_string(::getpid()) + ".mrc");
  std::string command = std::string("/usr/bin/python3 ") + testsupport::sourcePath("tests/interop/mrcPeer.py") +
                        " write " + file.string() + " 6 little 3 16 24 > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << "needs Debian's python3-mrcfile";
  auto doc = std::make_shared<DataDoc>(file);
  doc->incompletePlanes = {{0, 0, 1}};  // as the reader finds it in a save cut off at plane 1
  auto* viewer = new FileViewer(doc, file.string(), nullptr);
  ViewCanvas* canvas = viewer->canvas();
  auto showsPlane = [&](int64_t z) {
    auto img = canvas->getImageData();
    return img && img->shape == std::vector<int64_t>{16, 24} && imageMath::valueAt(*img, 0) == (z * 16 * 24 * 523) % 65536;
  };
  ASSERT_TRUE(pumpUntil([&] { return showsPlane(0); }));
  EXPECT_EQ(viewer->incompleteNotice(), "1 of 3 planes are incomplete (not written by the save).");
  viewer->stepIndex(2, +1);
  EXPECT_EQ(viewer->incompleteNotice(),
            "This plane is incomplete: it holds no data to show. 1 of 3 planes are incomplete (not written by the save).");
  ASSERT_TRUE(pumpUntil([&] { return canvas->getImageData() == nullptr; }));
  viewer->stepIndex(2, +1);
  ASSERT_TRUE(pumpUntil([&] { return showsPlane(2); }));
  viewer->Destroy();
  pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
  fs::remove(file);
}

}  // namespace
