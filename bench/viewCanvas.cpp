// The view canvas with 2048 x 2048 16-bit live images.
//
// BM_HistogramAndContrast: the per-frame preparation on one core, as the canvas's drawing thread
// does it (histogram with the data range, and the contrast uniforms; with argument 1 also the
// normalised float texels that images other than 8/16-bit and the Fourier view need).
//
// BM_LiveFramesOnScreen (needs a display and the GUI library): the whole path from a new image
// to the frame on screen. A 512 x 552 canvas (a 512 x 512 image area above the histogram strip,
// as in a camera view) runs under the toolkit's own event loop, idle between events as in the
// program, while a thread publishes a new image every millisecond (a 1000 frames/s camera) with
// setImage. Each image gets its publication time as its timestamp. Reported:
// - frames_per_s: new images put on screen (buffers swapped) per second of wall time;
// - latency_ms_median / _p95: from setImage of an image to the end of the event-loop pass that
//   swapped it onto the screen;
// - setImage_us_mean / _worst: the publisher's hand-over time;
// - timer_late_ms_worst: how late the loop's half-second timer fired (the GUI stays responsive);
// - published, dropped: images handed in, and images replaced unseen by newer ones.
#include <benchmark/benchmark.h>

#include <algorithm>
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
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/panel.h>
#include <wx/timer.h>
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

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the toolkit's event loop, blocking between events as the program does, until a timer
// set for `duration` fires; returns how late it fired (live drawing must not starve timers).
double runEventLoopFor(std::chrono::milliseconds duration) {
  wxGUIEventLoop loop;
  wxTimer timer;
  double due = steadySeconds() + duration.count() / 1e3, late = 0;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    late = steadySeconds() - due;
    loop.Exit();
  });
  timer.StartOnce(static_cast<int>(duration.count()));
  loop.Run();
  return late;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}

void BM_LiveFramesOnScreen(benchmark::State& state) {
  if (!gToolkit) {
    state.SkipWithError("no display (DISPLAY unset): the on-screen frame rate needs one");
    return;
  }
  auto images = liveImages();
  auto* frame = new wxFrame(nullptr, wxID_ANY, "view canvas bench", wxPoint(0, 0), wxSize(600, 640));
  // On a panel, so that the frame does not stretch its only child beyond 512 x 552.
  auto* panel = new wxPanel(frame);
  auto* canvas = new gui::ViewCanvas(panel, wxID_ANY, wxPoint(0, 0), wxSize(512, 552));
  frame->Show();
  while (!(canvas->IsShownOnScreen() && canvas->paintCount() > 0)) wxYield();
  if (canvas->GetClientSize() != wxSize(512, 552)) {
    state.SkipWithError("the canvas did not get its 512 x 552 size");
    frame->Destroy();
    return;
  }

  // After every pass of the event loop: a newly shown image gives one latency sample.
  std::vector<double> latencies;
  bool measuring = false;
  uint64_t lastShown = canvas->framesShown();
  canvas->Bind(wxEVT_IDLE, [&](wxIdleEvent& e) {
    e.Skip();
    uint64_t shown = canvas->framesShown();
    if (shown == lastShown) return;
    lastShown = shown;
    if (auto img = canvas->getImageData(); img && measuring) latencies.push_back(steadySeconds() - img->timestamp);
  });

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> published{0};
  std::atomic<int64_t> handOverNs{0}, worstHandOverNs{0};
  std::thread publisher([&] {
    size_t k = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      // A camera hands over a new array for every frame: a fresh header on one of the buffers.
      auto img = std::make_shared<NdArray>(*images[k++ % images.size()]);
      auto t0 = std::chrono::steady_clock::now();
      img->timestamp = steadySeconds();
      canvas->setImage(std::move(img));
      int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
      handOverNs += ns;
      if (ns > worstHandOverNs) worstHandOverNs = ns;
      ++published;
      next += std::chrono::milliseconds(1);  // 1000 frames per second
      std::this_thread::sleep_until(next);
    }
  });
  runEventLoopFor(std::chrono::milliseconds(300));  // warm-up: textures made, caches filled
  measuring = true;
  uint64_t publishedStart = published, droppedStart = canvas->droppedCount();
  uint64_t shownTotal = 0;
  double secondsTotal = 0, worstTimerLate = 0;
  for (auto _ : state) {
    uint64_t before = canvas->framesShown();
    double t0 = steadySeconds();
    worstTimerLate = std::max(worstTimerLate, runEventLoopFor(std::chrono::milliseconds(500)));
    double seconds = steadySeconds() - t0;
    state.SetIterationTime(seconds);
    shownTotal += canvas->framesShown() - before;
    secondsTotal += seconds;
  }
  measuring = false;
  stop = true;
  publisher.join();
  state.counters["frames_per_s"] = secondsTotal > 0 ? shownTotal / secondsTotal : 0;
  state.counters["latency_ms_median"] = percentile(latencies, 0.5) * 1e3;
  state.counters["latency_ms_p95"] = percentile(latencies, 0.95) * 1e3;
  state.counters["published"] = static_cast<double>(published - publishedStart);
  state.counters["dropped"] = static_cast<double>(canvas->droppedCount() - droppedStart);
  state.counters["setImage_us_mean"] = published ? handOverNs.load() / 1000.0 / published.load() : 0;
  state.counters["setImage_us_worst"] = worstHandOverNs.load() / 1000.0;
  state.counters["timer_late_ms_worst"] = worstTimerLate * 1e3;
  frame->Destroy();
  while (!wxTopLevelWindows.empty()) wxYield();
}
// Eight windows of half a second each; the time column is per window, the counters matter.
BENCHMARK(BM_LiveFramesOnScreen)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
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
