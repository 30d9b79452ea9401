// The view canvas with 2048 x 2048 16-bit live images: the per-frame preparation on one core
// (histogram, range, normalised texels) and, where the bench links the GUI and a display is
// there, the frames per second the canvas puts on screen while a thread publishes 1000 images a
// second, with the time the publisher spends handing an image over.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "vantrel/util/imageMath.h"

#if __has_include(<wx/glcanvas.h>)
#define VANTREL_BENCH_GL 1
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/utils.h>

#include "vantrel/gui/imageViewer/viewCanvas.h"
#include "vantrel/util/threads.h"
#endif

using namespace vantrel;

namespace {

constexpr int64_t EDGE = 2048;

std::vector<std::shared_ptr<const NdArray>> liveImages() {
  static std::vector<std::shared_ptr<const NdArray>> images = [] {
    std::vector<std::shared_ptr<const NdArray>> out;
    std::mt19937 rng(1);
    std::normal_distribution<double> sky(1000, 20);
    for (int k = 0; k < 4; ++k) {
      std::byte* raw = nullptr;
      auto a = NdArray::zeros(DType::UInt16, {EDGE, EDGE}, &raw);
      auto* p = reinterpret_cast<uint16_t*>(raw);
      for (int64_t i = 0; i < EDGE * EDGE; ++i) p[i] = static_cast<uint16_t>(std::clamp(sky(rng), 0.0, 65535.0));
      p[k * 997] = 65535;  // a few hot pixels
      out.push_back(a);
    }
    return out;
  }();
  return images;
}

void BM_HistogramAndContrast(benchmark::State& state) {
  auto images = liveImages();
  std::vector<float> texels(EDGE * EDGE);
  size_t k = 0;
  for (auto _ : state) {
    const NdArray& img = *images[k++ % images.size()];
    imageMath::Histogram h = imageMath::computeHistogram(img);
    double dptp = imageMath::rangeOrOne(h.range);
    imageMath::Contrast c = imageMath::contrastFor(h.range.min, dptp, 990, 1010);
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(h.counts.data());
    if (state.range(0)) {
      imageMath::normalise(img, h.range.min, dptp, texels.data());
      benchmark::DoNotOptimize(texels.data());
    }
  }
  state.SetLabel(state.range(0) ? "histogram + range + contrast + normalised texels" : "histogram + range + contrast");
}
BENCHMARK(BM_HistogramAndContrast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef VANTREL_BENCH_GL
bool gToolkit = false;

void BM_LiveFramesOnScreen(benchmark::State& state) {
  if (!gToolkit) {
    state.SkipWithError("no display (DISPLAY unset): the on-screen frame rate needs one");
    return;
  }
  auto images = liveImages();
  auto* frame = new wxFrame(nullptr, wxID_ANY, "view canvas bench", wxPoint(0, 0), wxSize(600, 640));
  auto* canvas = new gui::ViewCanvas(frame, wxID_ANY, wxPoint(0, 0), wxSize(512, 552));
  frame->Show();
  while (!(canvas->IsShownOnScreen() && canvas->paintCount() > 0)) wxYield();

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> published{0};
  std::atomic<int64_t> handOverNs{0}, worstHandOverNs{0};
  std::thread publisher([&] {
    size_t k = 0;
    while (!stop) {
      auto t0 = std::chrono::steady_clock::now();
      canvas->setImage(images[k++ % images.size()]);
      int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
      handOverNs += ns;
      if (ns > worstHandOverNs) worstHandOverNs = ns;
      ++published;
      // A camera at 1000 frames per second.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  uint64_t shownStart = canvas->framesShown();
  for (auto _ : state) {
    uint64_t target = canvas->framesShown() + 1;
    while (canvas->framesShown() < target) {
      wxTheApp->ProcessPendingEvents();
      wxYield();
    }
  }
  stop = true;
  publisher.join();
  uint64_t shown = canvas->framesShown() - shownStart;
  state.SetItemsProcessed(static_cast<int64_t>(shown));
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
  state.counters["published"] = static_cast<double>(published.load());
  state.counters["dropped"] = static_cast<double>(canvas->droppedCount());
  state.counters["setImage_us_mean"] = published ? handOverNs.load() / 1000.0 / published.load() : 0;
  state.counters["setImage_us_worst"] = worstHandOverNs.load() / 1000.0;
  frame->Destroy();
  while (!wxTopLevelWindows.empty()) wxYield();
}
BENCHMARK(BM_LiveFramesOnScreen)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
#ifdef VANTREL_BENCH_GL
  if (std::getenv("DISPLAY")) {
    int toolkitArgc = 1;
    wxApp::SetInstance(new wxApp());
    gToolkit = wxEntryStart(toolkitArgc, argv);
    if (gToolkit) {
      wxTheApp->CallOnInit();
      setMainThreadDispatcher([](std::function<void()> job) { wxTheApp->CallAfter(std::move(job)); });
    }
  } else {
    std::puts("DISPLAY is unset: skipping the on-screen frame rate");
  }
#else
  std::puts("built without the GUI library: only the per-frame preparation is measured");
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#ifdef VANTREL_BENCH_GL
  if (gToolkit) {
    clearMainThreadDispatcher();
    wxEntryCleanup();
  }
#endif
  return 0;
}
