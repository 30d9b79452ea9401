// The mosaic canvas inside a real toolkit with Mesa's software GL: what it draws is read back
// with glReadPixels. Megatiles are kept small (256 micrometres) so that a few tiles cross them.
#include "vantrel/gui/mosaic/canvas.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <thread>

#include "guiWait.h"
#include "vantrel/devices/simulatedSample.h"
#include "vantrel/events.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/util/byteOrder.h"
#include "vantrel/util/imageMath.h"

using namespace vantrel;
using namespace vantrel::gui;
using vantrel::testsupport::pumpUntil;

namespace {

// The megatile borders that the tests below count on (-48, 208 and 464) lie this far apart, so
// changing it means working out their positions and expected counts again.
constexpr int MEGA_EDGE = 256;

// Fills a new image row by row with f(row, column). T must be the element type that the DType
// stands for: the raw bytes are cast unchecked, and a wider T would write past the end of the
// array.
template <class T>
std::shared_ptr<const NdArray> image(DType type, int64_t rows, int64_t cols, std::function<T(int64_t, int64_t)> f) {
  std::byte* raw = nullptr;
  auto a = NdArray::zeros(type, {rows, cols}, &raw);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) reinterpret_cast<T*>(raw)[r * cols + c] = f(r, c);
  return a;
}

std::shared_ptr<const NdArray> flat(uint16_t value, int64_t edge = 4) {
  return image<uint16_t>(DType::UInt16, edge, edge, [value](int64_t, int64_t) { return value; });
}

// The grey expected for v on a linear scale from lo to hi, clamped at both ends. For 15 on 0 to 30
// it is 127.5, rounded to 128; such halves are why some checks allow a difference of 1. lo and hi
// must differ.
int greyOf(double v, double lo, double hi) { return int(std::lround(std::clamp((v - lo) / (hi - lo), 0.0, 1.0) * 255)); }

struct MosaicFixture : ::testing::Test {
  wxFrame* frame = nullptr;
  MosaicCanvas* canvas = nullptr;
  std::filesystem::path dir;
  void SetUp() override {
    // The store and the edge limit are static and shared between canvases, so both are set before
    // this test's canvas is created.
    MosaicCanvas::resetStore();
    MosaicCanvas::setMegatileEdgeLimit(MEGA_EDGE);
    frame = new wxFrame(nullptr, wxID_ANY, "mosaic test", wxPoint(10, 10), wxSize(500, 400));
    // A frame stretches its only child to fill itself. The panel takes that role, so the canvas
    // keeps the 400 x 300 size that screenOf and allPixels rely on.
    auto* panel = new wxPanel(frame);
    canvas = new MosaicCanvas(panel, {{{-2000, 2000}, {-2000, 2000}}}, {}, {}, wxID_ANY, wxPoint(0, 0), wxSize(400, 300));
    canvas->setCapture(true);
    frame->Show();
    // Tiles can be made only once the canvas is on screen and has GL, so no test starts before the
    // first paint.
    ASSERT_TRUE(pumpUntil([&] { return canvas->IsShownOnScreen() && canvas->paintCount() > 0; }));
    ASSERT_EQ(canvas->GetClientSize(), wxSize(400, 300));
    dir = std::filesystem::temp_directory_path() / ("mosaicCanvas_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    setModalHook(nullptr);
    frame->Destroy();
    // Destroy only schedules the deletion. Waiting until the frame is gone keeps an old canvas
    // from living on into the next test's resetStore.
    pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
    std::filesystem::remove_all(dir);
  }

  // addImage only queues the image, and the tile is made later on the GUI thread. Waiting for each
  // one keeps the order of getTiles the same as the order of the calls.
  void add(std::shared_ptr<const NdArray> data, std::array<double, 3> pos, std::array<double, 2> size,
           Tile::Scalings scalings = {}, int layer = 0) {
    size_t before = canvas->tileCount();
    canvas->addImage(std::move(data), pos, size, scalings, layer);
    ASSERT_TRUE(pumpUntil([&] { return canvas->tileCount() == before + 1; }));
  }
  // Refresh merely marks the window for painting. Waiting for the count to rise ensures that the
  // pixels read afterwards belong to the new state.
  void repaint() {
    uint64_t before = canvas->paintCount();
    canvas->Refresh(false);
    ASSERT_TRUE(pumpUntil([&] { return canvas->paintCount() > before; }));
  }
  // The window pixel showing mosaic point (x, y), y downwards.
  std::pair<int, int> screenOf(double x, double y) const {
    int sx = int(std::floor(x * canvas->scale() + canvas->dx() + 0.375));
    int row = int(std::floor(y * canvas->scale() + canvas->dy() + 0.375));
    // The row is counted from the bottom edge but capturedPixel counts from the top: in the
    // 300-pixel canvas row 0 becomes 299.
    return {sx, 300 - 1 - row};
  }
  std::array<int, 3> at(double x, double y) const {
    auto [sx, sy] = screenOf(x, y);
    return canvas->capturedPixel(sx, sy);
  }
  int greyAt(double x, double y) const {
    auto p = at(x, y);
    EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "not grey at " << x << ", " << y;
    return p[0];
  }
  std::vector<unsigned char> allPixels() const {
    std::vector<unsigned char> out;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) {
        auto p = canvas->capturedPixel(x, y);
        out.insert(out.end(), p.begin(), p.end());
      }
    return out;
  }
  // The tiles of a load are made on the GUI thread, so this thread pumps events while the worker
  // runs; a plain join could wait forever. The result is read only after the join.
  MosaicCanvas::LoadResult loadOnWorker(const std::string& path) {
    MosaicCanvas::LoadResult result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result = canvas->loadTilesNow(path);
      done = true;
    });
    bool finished = pumpUntil([&] { return done.load(); });
    // Joined even when the wait timed out, because destroying a thread that is still joinable ends
    // the program.
    worker.join();
    EXPECT_TRUE(finished);
    return result;
  }
};

TEST_F(MosaicFixture, TilesAreDrawnWhereTheyBelongThroughTheirHistogramScale) {
  // One 4 x 4 tile of values 0 ... 15 per element type, 80 micrometres square (20 per pixel), in
  // two rows of four; a byte-swapped image and one whose scale has equal ends come last.
  std::vector<std::shared_ptr<const NdArray>> images = {
      image<uint8_t>(DType::UInt8, 4, 4, [](int64_t r, int64_t c) { return uint8_t(r * 4 + c); }),
      image<uint16_t>(DType::UInt16, 4, 4, [](int64_t r, int64_t c) { return uint16_t(r * 4 + c); }),
      image<int16_t>(DType::Int16, 4, 4, [](int64_t r, int64_t c) { return int16_t(r * 4 + c); }),
      image<float>(DType::Float32, 4, 4, [](int64_t r, int64_t c) { return float(r * 4 + c); }),
      image<double>(DType::Float64, 4, 4, [](int64_t r, int64_t c) { return double(r * 4 + c); }),
      image<int32_t>(DType::Int32, 4, 4, [](int64_t r, int64_t c) { return int32_t(r * 4 + c); }),
      image<uint32_t>(DType::UInt32, 4, 4, [](int64_t r, int64_t c) { return uint32_t(r * 4 + c); }),
  };
  // The values are stored with swapped bytes and the flag names the opposite byte order, so
  // reading them correctly gives 0 to 15 again. The copy is needed because image returns a const
  // array.
  auto swapped = std::make_shared<NdArray>(
      *image<uint16_t>(DType::UInt16, 4, 4, [](int64_t r, int64_t c) { return byteSwap16(uint16_t(r * 4 + c)); }));
  swapped->bigEndian = !NATIVE_IS_BIG;
  images.push_back(swapped);
  // Tile i goes to column i % 4 and row i / 4, 100 apart: tile 5 lands at (100, 100). Being 80
  // wide, the tiles leave gaps of 20 where the background shows.
  for (size_t i = 0; i < images.size(); ++i)
    add(images[i], {double(i % 4) * 100, double(i / 4) * 100, 0}, {80, 80}, {0.0, 15.0});
  // The scale 7 ... 7 shows 7 ... 8 (above the others).
  add(image<uint16_t>(DType::UInt16, 1, 2, [](int64_t, int64_t c) { return uint16_t(7 + c); }), {0, 200, 0}, {80, 40},
      {7.0, 7.0});
  // At scale 1 the 400 x 300 canvas shows x from -10 to 390 and y from -30 to 270, which takes in
  // all the tiles.
  canvas->zoomTo(190, 120, 1.0);
  repaint();
  EXPECT_FALSE(canvas->lastPaintUsedMegatiles());
  for (size_t i = 0; i < images.size(); ++i)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        // The first row along the bottom edge, the first column along the left edge.
        double x = double(i % 4) * 100 + (c + 0.5) * 20, y = double(i / 4) * 100 + (r + 0.5) * 20;
        // Samples the middle of each image pixel, away from its borders. For tile 5, row 2, column
        // 3 that is (170, 150) with the value 11, so a grey of 187.
        EXPECT_NEAR(greyAt(x, y), greyOf(r * 4 + c, 0, 15), 1) << "tile " << i << " row " << r << " column " << c;
      }
  EXPECT_EQ(greyAt(20, 220), 0);
  EXPECT_EQ(greyAt(60, 220), 255);
  EXPECT_EQ(greyAt(90, 50), 255) << "between tiles: background";

  // One scale for all, then each tile's own range again.
  canvas->rescale(std::pair{0.0, 30.0});
  repaint();
  EXPECT_NEAR(greyAt(100 + 3.5 * 20, 3.5 * 20), greyOf(15, 0, 30), 1);
  EXPECT_NEAR(greyAt(60, 220), greyOf(8, 0, 30), 1);
  // Without an argument each tile goes back to the range of its own data. For tile 1 that is 0 to
  // 15, so its last pixel is white again and its first one black.
  canvas->rescale();
  repaint();
  EXPECT_EQ(greyAt(100 + 3.5 * 20, 3.5 * 20), 255);
  EXPECT_EQ(greyAt(100 + 0.5 * 20, 0.5 * 20), 0);
  EXPECT_EQ(canvas->getTiles()[1]->histogramScale(), (std::pair{0.0, 15.0}));

  // The refusal must come from the call itself, before anything is queued. An exception of another
  // type is not caught here and fails the test as well.
  try {
    canvas->addImage(NdArray::zeros(DType::Int8, {2, 2}), {0, 0, 0}, {1, 1});
    FAIL() << "an 8-bit signed image was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unsupported data mode int8");
  }
}

TEST_F(MosaicFixture, ZoomedOutTheMegatilesShowWhatTheTilesShow) {
  // Megatile edges lie at x = -48, 208 and y = 48 here: this tile's four quadrants land in four
  // different megatiles.
  add(image<uint16_t>(DType::UInt16, 2, 2, [](int64_t r, int64_t c) { return uint16_t(r * 2 + c); }), {150, 0, 0},
      {120, 120}, {0.0, 3.0});
  add(flat(2), {-80, -120, 0}, {40, 40}, {0.0, 3.0});
  auto allocated = [] {
    int n = 0;
    for (MegaTile* m : MosaicCanvas::megaTiles()) n += m->haveAllocatedMemory;
    return n;
  };
  // The large tile reaches into four megatiles. The small one spans x = -80 to -40 and so crosses
  // the border at -48: its right part falls into one of those four, its left part adds the fifth.
  EXPECT_EQ(allocated(), 5) << "only the megatiles that hold a tile have storage";
  EXPECT_EQ(MegaTile::pixelSize(), MEGA_EDGE);
  // The first four points are the centres of the large tile's pixels, with values 0 to 3 and so
  // greys 0, 85, 170 and 255. The fifth lies on the small tile, whose 2 gives 170, and the last
  // two lie on empty background.
  const std::vector<std::array<double, 2>> points = {{180, 30}, {240, 30}, {180, 90}, {240, 90}, {-60, -100}, {290, 130}, {100, 100}};
  std::vector<int> close, far;
  canvas->zoomTo(100, 0, 1.0);
  repaint();
  ASSERT_FALSE(canvas->lastPaintUsedMegatiles());
  for (auto [x, y] : points) close.push_back(greyAt(x, y));
  EXPECT_EQ(close, (std::vector<int>{0, 85, 170, 255, 170, 255, 255}));
  // Just below 1 the canvas switches from tiles to megatiles, while the points hardly move on
  // screen, so the two sets of greys can be compared directly.
  canvas->zoomTo(100, 0, 0.99);
  repaint();
  ASSERT_TRUE(canvas->lastPaintUsedMegatiles());
  for (auto [x, y] : points) far.push_back(greyAt(x, y));
  EXPECT_EQ(far, close) << "megatiles, white where no tile was painted, as the tiles";
}

TEST_F(MosaicFixture, DeletingATileRepaintsOnlyTheMegatilesItTouches) {
  add(flat(1), {0, -150, 0}, {100, 100}, {0.0, 2.0});   // inside the megatile (-48..208, -208..48)
  add(flat(1), {250, 100, 0}, {100, 100}, {0.0, 2.0});  // inside (208..464, 48..304)
  auto tiles = canvas->getTiles();
  // The second tile's own drawing changes without its megatile being painted again: the
  // megatile keeps the old greys until something repaints it.
  tiles[1]->scaleHistogram(0.0, 4.0);
  std::atomic<int> updates{0};
  auto sub = events::subscribe(events::MOSAIC_UPDATE, [&](const events::Event&) { ++updates; });
  // The corners may come in either order; here the larger coordinates are first. The box lies
  // within the first tile only.
  canvas->deleteTilesIntersecting({90, -60}, {10, -140});
  ASSERT_TRUE(pumpUntil([&] { return canvas->tileCount() == 1; }));
  events::unsubscribe(events::MOSAIC_UPDATE, sub);
  EXPECT_EQ(updates.load(), 1);
  EXPECT_EQ(canvas->getTiles()[0], tiles[1]);
  canvas->zoomTo(150, 0, 0.99);
  repaint();
  EXPECT_EQ(greyAt(50, -100), 255) << "the deleted tile's megatile was cleared";
  EXPECT_EQ(greyAt(300, 120), 128) << "the other megatile was not painted again";
  // At scale 1 the tiles themselves are drawn, so the new scaling shows although the megatile
  // still holds the old grey.
  canvas->zoomTo(150, 0, 1.0);
  repaint();
  EXPECT_EQ(greyAt(300, 120), 64);
  // A rescale paints every megatile again.
  canvas->rescale(std::pair{0.0, 4.0});
  canvas->zoomTo(150, 0, 0.99);
  repaint();
  EXPECT_EQ(greyAt(300, 120), 64);
  // The view stays at 0.99, so the white found afterwards shows that the megatiles were cleared
  // too, not just the list of tiles.
  canvas->deleteAll();
  ASSERT_TRUE(pumpUntil([&] { return canvas->tileCount() == 0; }));
  repaint();
  EXPECT_EQ(greyAt(300, 120), 255);
}

TEST_F(MosaicFixture, ViewMathKeepsPointsWhereTheUserPutThem) {
  canvas->zoomTo(-120, 40, 2.5);
  // The centre shows the point; mapping back mirrors X to the stage's sense.
  auto p = canvas->mapScreenToCanvas({200, 150});
  EXPECT_DOUBLE_EQ(p[0], 120);
  EXPECT_DOUBLE_EQ(p[1], 40);
  canvas->multiplyZoom(4);
  p = canvas->mapScreenToCanvas({200, 150});
  EXPECT_DOUBLE_EQ(p[0], 120);
  EXPECT_DOUBLE_EQ(p[1], 40);
  EXPECT_DOUBLE_EQ(canvas->scale(), 10);
  // A scale of 0 would leave no way to map a screen point back to the mosaic, so both calls must
  // keep the 10 that came from 2.5 times 4.
  canvas->multiplyZoom(0);
  canvas->zoomTo(0, 0, 0);
  EXPECT_DOUBLE_EQ(canvas->scale(), 10) << "zero factors and scales are ignored";
  // Dragging the mouse right and down moves the content with it.
  canvas->dragView({30, 20});
  // The point that was at the centre (200, 150) has moved with the drag and is now found at (230,
  // 170).
  p = canvas->mapScreenToCanvas({230, 170});
  EXPECT_DOUBLE_EQ(p[0], 120);
  EXPECT_DOUBLE_EQ(p[1], 40);
  MosaicBox box = canvas->getViewBox();
  // The canvas's 400 x 300 pixels at scale 10 cover 40 x 30 micrometres.
  EXPECT_DOUBLE_EQ(box.hi[0] - box.lo[0], 40);
  EXPECT_DOUBLE_EQ(box.hi[1] - box.lo[1], 30);
}

TEST_F(MosaicFixture, TwoOverlappingViewsOfTheSimulatedSampleLineUp) {
  SimulatedSample sample;
  const double ps = 0.5;
  const int edge = 256;
  const double size = edge * ps;
  auto view = [&](double x, double y) { return sample.render(x, y, sample.planeZ(x, y), ps, edge, edge, 100, 1); };
  // The camera's image at stage (x, y) goes where the mosaic window puts it.
  auto placeOf = [&](double x, double y) { return std::array<double, 3>{-x - size / 2, y - size / 2, 0}; };
  // The views are 128 micrometres wide and lie 40 and 20 apart, so they share an area of 88 x 108.
  // At scale 2 that takes 176 x 216 window pixels and fits the canvas.
  const double ax = 1000, ay = 2000, bx = 1040, by = 2020;
  auto a = view(ax, ay), b = view(bx, by);
  // The first view's range is used for both. If each had its own, the same spot of the sample
  // could get different greys.
  auto range = imageMath::dataRange(*a);
  Tile::Scalings scale{range.min, range.max};
  // The overlap in mosaic coordinates, at two window pixels per micrometre: one per image pixel.
  const double x0 = -ax - size / 2, x1 = -bx + size / 2, y0 = by - size / 2, y1 = ay + size / 2;
  canvas->zoomTo((x0 + x1) / 2, (y0 + y1) / 2, 2.0);
  auto overlap = [&](double shift) {
    std::vector<double> out;
    // Leaves out 1 micrometre along the edges, so that border pixels do not count, and steps by
    // one image pixel, which is one window pixel here.
    for (double y = y0 + 1; y < y1 - 1; y += ps)
      for (double x = x0 + 1; x < x1 - 1; x += ps) out.push_back(greyAt(x + ps / 2 + shift, y + ps / 2));
    return out;
  };
  add(a, placeOf(ax, ay), {size, size}, scale);
  repaint();
  // The second reading is taken 2 micrometres to the side, which is four image pixels of 0.5. It
  // is the counter-check for the comparison at the end.
  auto fromA = overlap(0), fromAShifted = overlap(2);
  // The first view must be gone before the second is drawn, or the readings could mix pixels of
  // both.
  canvas->deleteAll();
  ASSERT_TRUE(pumpUntil([&] { return canvas->tileCount() == 0; }));
  add(b, placeOf(bx, by), {size, size}, scale);
  repaint();
  auto fromB = overlap(0);
  // The correlation coefficient of two equally long lists: 1 for a perfect match, whatever their
  // overall brightness and contrast. A list of constant values would divide zero by zero.
  auto correlation = [](const std::vector<double>& p, const std::vector<double>& q) {
    double mp = std::accumulate(p.begin(), p.end(), 0.0) / p.size(), mq = std::accumulate(q.begin(), q.end(), 0.0) / q.size();
    double spq = 0, spp = 0, sqq = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      spq += (p[i] - mp) * (q[i] - mq);
      spp += (p[i] - mp) * (p[i] - mp);
      sqq += (q[i] - mq) * (q[i] - mq);
    }
    return spq / std::sqrt(spp * sqq);
  };
  ASSERT_EQ(fromA.size(), fromB.size());
  double aligned = correlation(fromA, fromB), shifted = correlation(fromAShifted, fromB);
  EXPECT_GT(aligned, 0.9) << "the two views agree where they overlap";
  EXPECT_LT(shifted, aligned - 0.3) << "a shift of four image pixels would show (the test can tell)";
}

TEST_F(MosaicFixture, SavedAndLoadedMosaicDrawsTheSamePixels) {
  add(image<uint16_t>(DType::UInt16, 40, 60, [](int64_t r, int64_t c) { return uint16_t((r * 37 + c * 11) % 1000); }),
      {10.5, -20.25, 3.125}, {60, 40}, {100.0, 900.0});
  // Given no scaling, this tile gets its range from its data. That range and layer 2 must survive
  // the file as well as the explicit values of the first tile.
  add(image<uint16_t>(DType::UInt16, 64, 64, [](int64_t r, int64_t c) { return uint16_t(r * c); }), {100, 30, 7},
      {64, 64}, {}, 2);
  canvas->zoomTo(80, 20, 2.0);
  repaint();
  auto before = allPixels();
  // Kept so that the loaded tiles can be compared with the originals after deleteAll has emptied
  // the canvas.
  auto saved = canvas->getTiles();
  std::string path = (dir / "scan.txt").string();
  canvas->saveTiles(path);
  ASSERT_TRUE(std::filesystem::exists(dir / "scan.txt"));
  ASSERT_TRUE(std::filesystem::exists(dir / "scan.mrc"));
  canvas->deleteAll();
  ASSERT_TRUE(pumpUntil([&] { return canvas->tileCount() == 0; }));
  auto result = loadOnWorker(path);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.added, 2u);
  EXPECT_TRUE(result.warning.empty()) << result.warning;
  auto loaded = canvas->getTiles();
  ASSERT_EQ(loaded.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // Exact comparison is possible because positions such as 10.5, -20.25 and 3.125 have exact
    // binary values, and the text file must not round them.
    EXPECT_EQ(loaded[i]->pos(), saved[i]->pos());
    EXPECT_EQ(loaded[i]->size(), saved[i]->size());
    EXPECT_EQ(loaded[i]->histogramScale(), saved[i]->histogramScale());
    EXPECT_EQ(loaded[i]->layer(), saved[i]->layer());
    ASSERT_EQ(loaded[i]->textureData()->shape, saved[i]->textureData()->shape);
    EXPECT_EQ(std::memcmp(loaded[i]->textureData()->data, saved[i]->textureData()->data, saved[i]->textureData()->nbytes()), 0);
  }
  repaint();
  EXPECT_TRUE(allPixels() == before);
}

TEST_F(MosaicFixture, BadMosaicFilesAreRefusedNamingTheFileBeforeAnyTile) {
  add(flat(5, 8), {0, 0, 0}, {8, 8});
  add(flat(6, 8), {10, 0, 0}, {8, 8});
  add(flat(7, 8), {20, 0, 0}, {8, 8});
  std::string good = (dir / "good.txt").string(), goodImages = (dir / "good.mrc").string();
  canvas->saveTiles(good);
  canvas->deleteAll();
  ASSERT_TRUE(pumpUntil([&] { return canvas->tileCount() == 0; }));
  // The saved text serves as raw material for the bad files: its first line names the image file,
  // and each further line places one image.
  std::ifstream in(good);
  std::string header, line0, line1, line2;
  std::getline(in, header);
  std::getline(in, line0);
  std::getline(in, line1);
  std::getline(in, line2);
  auto write = [&](const std::string& name, const std::string& text) {
    std::string path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
  };
  std::string garbage = write("garbage.mrc", std::string(100, 'x'));
  // named is the file that the message must mention: the image file when that half is at fault,
  // otherwise the text file.
  struct Case {
    std::string what, path, named;
  };
  std::string missing = (dir / "missing.txt").string();
  std::string noImage = (dir / "none.mrc").string();
  // Two of the cases start with a good line before the bad one, so a loader that added tiles while
  // still reading would leave one behind. The images are 8 x 8, which makes the 9 in the oversized
  // line too large.
  std::vector<Case> cases = {
      {"text half missing", missing, missing},
      {"image half missing", write("a.txt", noImage + "\n" + line0 + "\n"), noImage},
      {"image half not an MRC file", write("b.txt", garbage + "\n" + line0 + "\n"), garbage},
      {"second line does not parse", write("c.txt", header + "\n" + line0 + "\n1, 2, three, 4, 5, 6, 7, 8, 9, 0\n"),
       (dir / "c.txt").string()},
      {"line larger than the images", write("d.txt", header + "\n" + line0 + "\n1, 2, 3, 4, 5, 9, 8, 0, 1, 0\n"),
       (dir / "d.txt").string()},
      {"no image file named", write("e.txt", "\n"), (dir / "e.txt").string()},
  };
  for (const auto& c : cases) {
    auto result = loadOnWorker(c.path);
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_NE(result.message.find(c.named), std::string::npos) << c.what << ": " << result.message;
    // Gives images queued by mistake the time to become tiles before the count is checked.
    testsupport::pumpPending();
    EXPECT_EQ(canvas->tileCount(), 0u) << c.what;
  }

  // Through the menu's entry point the refusal is shown to the user.
  static std::vector<std::string> shown;
  shown.clear();
  // The hook captures nothing and can use shown only because that is static; for the same reason
  // shown is cleared first.
  setModalHook([](wxDialog& d) {
    auto* box = dynamic_cast<wxMessageDialog*>(&d);
    shown.push_back(box ? box->GetMessage().utf8_string() : "");
    return int(wxID_OK);
  });
  // Nothing is returned here: the failure arrives later as a dialog, so the test pumps until the
  // hook has recorded one.
  canvas->loadTiles(missing);
  ASSERT_TRUE(pumpUntil([] { return !shown.empty(); }));
  EXPECT_NE(shown[0].find(missing), std::string::npos) << shown[0];

  // Three images, two lines: two tiles, with the warning.
  auto result = loadOnWorker(write("f.txt", header + "\n" + line0 + "\n" + line1 + "\n"));
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.warning, "Loading mosaic with 3 images; only have positioning information for 2.");
  EXPECT_EQ(canvas->tileCount(), 2u);
}

TEST_F(MosaicFixture, PendingImagesStayBounded) {
  // Another thread waits for room once 32 images are pending; the GUI thread makes it.
  std::atomic<int> returned{0};
  std::thread producer([&] {
    for (int i = 0; i < 40; ++i) {
      canvas->addImage(flat(uint16_t(i)), {double(i) * 5, 0, 0}, {4, 4});
      ++returned;
    }
  });
  while (returned.load() < int(BUFFER_LENGTH)) std::this_thread::yield();
  // This thread has not pumped any events yet, so no tile was made and nothing left the list. The
  // producer's next addImage has to wait, which keeps returned below 40.
  EXPECT_EQ(MosaicCanvas::pendingCount(), BUFFER_LENGTH);
  EXPECT_LT(returned.load(), 40) << "the producer went past a full list";
  ASSERT_TRUE(pumpUntil([&] { return canvas->tileCount() == 40; }));
  // Joined only after the pumping has made all 40 tiles; joining earlier would block the one
  // thread that makes room for the producer.
  producer.join();
  EXPECT_LE(MosaicCanvas::pendingHighWater(), BUFFER_LENGTH);

  // The GUI thread never waits: with the list full it makes the oldest tile at once.
  size_t dropped = MosaicCanvas::pendingDropped();
  // No events are pumped between these calls, so once the list is full, each further call has to
  // make room itself by turning the oldest image into a tile.
  for (int i = 0; i < 40; ++i) canvas->addImage(flat(uint16_t(i)), {double(i) * 5, 10, 0}, {4, 4});
  EXPECT_LE(MosaicCanvas::pendingCount(), BUFFER_LENGTH);
  ASSERT_TRUE(pumpUntil([&] { return canvas->tileCount() == 80; }));
  EXPECT_EQ(MosaicCanvas::pendingDropped(), dropped);
  // In order: the list holds the images as they came.
  auto tiles = canvas->getTiles();
  // The first 40 tiles came from the producer, so this batch starts at index 40.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(tiles[40 + i]->pos()[0], i * 5.0);
}

// Before the canvas has GL (not shown yet) the GUI thread cannot make tiles: with the list
// full it drops the oldest pending image instead of waiting for itself.
TEST(MosaicPending, TheGuiThreadDropsTheOldestWhileNoTileCanBeMade) {
  MosaicCanvas::resetStore();
  auto* frame = new wxFrame(nullptr, wxID_ANY, "mosaic pending", wxPoint(10, 10), wxSize(300, 300));
  auto* canvas = new MosaicCanvas(frame, {{{-100, 100}, {-100, 100}}}, {}, {}, wxID_ANY, wxPoint(0, 0), wxSize(200, 200));
  size_t dropped = MosaicCanvas::pendingDropped();
  for (int i = 0; i < 40; ++i) canvas->addImage(flat(uint16_t(i)), {double(i), 0, 0}, {1, 1});
  EXPECT_EQ(MosaicCanvas::pendingCount(), BUFFER_LENGTH);
  // Of 40 images 32 fit, so 8 are dropped. Those are the ones at x = 0 to 7, which leaves the
  // image at 8 as the first tile once the frame is shown.
  EXPECT_EQ(MosaicCanvas::pendingDropped(), dropped + 8);
  frame->Show();
  EXPECT_TRUE(pumpUntil([&] { return canvas->tileCount() == BUFFER_LENGTH; }));
  auto tiles = canvas->getTiles();
  ASSERT_FALSE(tiles.empty());
  EXPECT_EQ(tiles.front()->pos()[0], 8.0) << "the eight oldest went";
  frame->Destroy();
  pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
}

}  // namespace
