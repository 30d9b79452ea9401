// The mosaic canvas with 2,000 tiles of 512 x 512 16-bit images (0.2 micrometre pixels, so a
// tile spans 102.4 micrometres and the mosaic a square of about 4.6 millimetres), drawn by
// Mesa's software GL in a 1024 x 768 canvas. Needs a display (run under xvfb-run).
//
// BM_TilesFromImages: a producer thread hands the 2,000 images to addImage (waiting for room
// when 32 are pending, as the mosaic loop does) while the toolkit's event loop turns them into
// tiles in its idle time: tiles_per_s from the first image handed in to the last tile made;
// it includes the grey conversion, the upload and the painting into the megatiles.
//
// BM_PanAndZoom/in and /out: every frame drags the view by a few pixels and zooms by 1 % (in
// and out in turn), then draws and swaps: frames_per_s zoomed in (1.46 window pixels per
// micrometre, the mosaic window's view of a 512-pixel camera field: about 35 tiles in view) and
// zoomed out (0.15 pixels per micrometre: the whole mosaic, drawn from the megatiles).
//
// Memory: peak_rss_MiB for the process at the end, against tile_data_MiB (the tiles' own image
// bytes, which the mosaic keeps for rescaling and saving) and baseline_rss_MiB (before the
// images were made).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "guiToolkit.h"
#include "vantrel/gui/mosaic/canvas.h"
#include "vantrel/util/threads.h"

using namespace vantrel;
using namespace vantrel::gui;

namespace {

constexpr int TILES = 2000;
constexpr int64_t EDGE = 512;
constexpr double PIXEL = 0.2;
constexpr double TILE_SIZE = EDGE * PIXEL;
constexpr int GRID = 45;

bool gToolkit = false;
wxFrame* gFrame = nullptr;
MosaicCanvas* gCanvas = nullptr;
double gBaselineMiB = 0;

double peakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::vector<std::shared_ptr<const NdArray>> makeImages() {
  std::vector<std::shared_ptr<const NdArray>> out;
  out.reserve(TILES);
  uint32_t seed = 1;
  for (int i = 0; i < TILES; ++i) {
    std::byte* raw = nullptr;
    auto a = NdArray::zeros(DType::UInt16, {EDGE, EDGE}, &raw);
    auto* p = reinterpret_cast<uint16_t*>(raw);
    for (int64_t r = 0; r < EDGE; ++r)
      for (int64_t c = 0; c < EDGE; ++c) {
        seed = seed * 1664525u + 1013904223u;
        p[r * EDGE + c] = uint16_t(1000 + ((r / 32 + c / 32 + i) % 8) * 400 + (seed >> 24));
      }
    out.push_back(a);
  }
  return out;
}

std::array<double, 3> placeOf(int i) {
  int gx = i % GRID, gy = i / GRID;
  return {(gx - GRID / 2.0) * TILE_SIZE, (gy - GRID / 2.0) * TILE_SIZE, 0};
}

bool ensureCanvas() {
  if (gCanvas) return true;
  if (!gToolkit) return false;
  gFrame = new wxFrame(nullptr, wxID_ANY, "mosaic bench", wxPoint(0, 0), wxSize(1100, 850));
  auto* panel = new wxPanel(gFrame);
  gCanvas = new MosaicCanvas(panel, {{{-25000, 25000}, {-25000, 25000}}}, {}, {}, wxID_ANY, wxPoint(0, 0),
                             wxSize(1024, 768));
  gFrame->Show();
  while (!(gCanvas->IsShownOnScreen() && gCanvas->paintCount() > 0)) wxYield();
  return true;
}

void BM_TilesFromImages(benchmark::State& state) {
  if (!ensureCanvas()) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  gBaselineMiB = peakRssMiB();
  auto images = makeImages();
  for (auto _ : state) {
    std::atomic<double> start{0};
    std::thread producer([&] {
      start = seconds();
      for (int i = 0; i < TILES; ++i) gCanvas->addImage(images[i], placeOf(i), {TILE_SIZE, TILE_SIZE}, {{1000.0}, {4500.0}});
    });
    wxGUIEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (gCanvas->tileCount() >= size_t(TILES)) loop.Exit();
    });
    timer.Start(5);
    loop.Run();
    double elapsed = seconds() - start;
    producer.join();
    state.SetIterationTime(elapsed);
    state.counters["tiles_per_s"] = TILES / elapsed;
  }
  images.clear();  // the tiles keep their own references
  int allocated = 0;
  for (MegaTile* m : MosaicCanvas::megaTiles()) allocated += m->haveAllocatedMemory;
  state.counters["megatiles_allocated"] = allocated;
  state.counters["megatile_edge"] = MegaTile::pixelSize();
}
BENCHMARK(BM_TilesFromImages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_PanAndZoom(benchmark::State& state) {
  if (!ensureCanvas() || gCanvas->tileCount() < size_t(TILES)) {
    state.SkipWithError("needs the tiles of BM_TilesFromImages");
    return;
  }
  const bool zoomedIn = state.range(0) == 1;
  const double scale = zoomedIn ? 150 / TILE_SIZE : 0.15;
  gCanvas->zoomTo(0, 0, scale);
  gCanvas->drawNow();
  int frame = 0;
  bool usedMegatiles = false;
  double t0 = seconds();
  for (auto _ : state) {
    double f0 = seconds();
    gCanvas->dragView({(frame / 30) % 2 ? -3.0 : 3.0, 2.0 * ((frame / 45) % 2 ? -1 : 1)});
    gCanvas->multiplyZoom(frame % 2 ? 1 / 1.01 : 1.01);
    gCanvas->drawNow();
    usedMegatiles = gCanvas->lastPaintUsedMegatiles();
    ++frame;
    state.SetIterationTime(seconds() - f0);
  }
  double elapsed = seconds() - t0;
  state.counters["frames_per_s"] = frame / elapsed;
  state.counters["drew_megatiles"] = usedMegatiles;
  state.counters["peak_rss_MiB"] = peakRssMiB();
  state.counters["baseline_rss_MiB"] = gBaselineMiB;
  state.counters["tile_data_MiB"] = double(TILES) * EDGE * EDGE * 2 / (1 << 20);
  state.SetLabel(zoomedIn ? "zoomed in: tiles" : "zoomed out: megatiles");
}
BENCHMARK(BM_PanAndZoom)->ArgName("in")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(600)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gToolkit = bench::startToolkit(argv, "the mosaic benchmarks");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gToolkit) {
    if (gFrame) gFrame->Destroy();
    bench::stopToolkit();
  }
  return 0;
}
