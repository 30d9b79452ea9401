// The plot panel with the value log viewer's load: two traces of 100,000 points against time,
// one on each vertical axis, in a 1000 x 700 plot. Needs a display (run under xvfb-run).
//
// BM_FullRedraw: the whole figure drawn again and shown (what a pan, a zoom or a rescale
// costs). Its peer, BM_UnthinnedLines, hands the same 200,000 points straight to PLplot, as the
// panel would without thinning them to the pixel columns.
// BM_AppendInView: 10 points appended to a trace while the view stays put (a zoomed view, or
// room left on the right): drawn over the figure. BM_AppendFollowing: the same while the view
// follows the data, so every append widens the x range and draws everything.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/utils.h>

#include <plplot/wxPLplotstream.h>

#include "guiToolkit.h"
#include "vantrel/gui/plot/plotPanel.h"

using namespace vantrel::gui;

namespace {

constexpr int POINTS = 100000;
constexpr double T0 = 1780000000;  // seconds since the epoch
constexpr double PERIOD = 2;       // a reading every 2 s: 100,000 points are 2.3 days

bool gToolkit = false;
wxFrame* gFrame = nullptr;
PlotPanel* gPanel = nullptr;
int gLeft = 0, gRight = 0;
std::vector<double> gTimes, gLeftValues, gRightValues;

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double leftValue(int i) { return 20 + std::sin(i / 3000.0) + 0.05 * std::sin(i * 1.7); }
double rightValue(int i) { return 50 + 10 * std::cos(i / 5000.0) + ((i * 7919) % 13) * 0.1; }

// A fresh panel holding the two full traces, following the data.
bool ensurePanel() {
  if (!gToolkit) return false;
  if (!gPanel) {
    gFrame = new wxFrame(nullptr, wxID_ANY, "plot bench", wxPoint(0, 0), wxSize(1040, 780));
    gPanel = new PlotPanel(gFrame, wxID_ANY, wxSize(1000, 700));
    gPanel->setTimeAxis("%H:%M");
    gPanel->setYLabel("stage temperature");
    gPanel->setY2Label("humidity");
    gFrame->Show();
    while (!gPanel->canvas()->IsReady()) wxYield();
    for (int i = 0; i < POINTS; ++i) {
      gTimes.push_back(T0 + i * PERIOD);
      gLeftValues.push_back(leftValue(i));
      gRightValues.push_back(rightValue(i));
    }
  }
  gPanel->clear();
  gLeft = gPanel->addTrace("stage", gTimes, gLeftValues);
  gRight = gPanel->addTrace("humidity", gTimes, gRightValues, {{}, LineStyle::Solid, YAxis::Right});
  gPanel->home();
  gPanel->canvas()->redrawNow();
  gPanel->canvas()->Update();
  return true;
}

void show() {
  gPanel->canvas()->Update();
  wxTheApp->ProcessPendingEvents();
}

void BM_FullRedraw(benchmark::State& state) {
  if (!ensurePanel()) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  for (auto _ : state) {
    double t = seconds();
    gPanel->canvas()->requestRedraw();
    gPanel->canvas()->redrawNow();
    show();
    state.SetIterationTime(seconds() - t);
  }
  state.counters["points"] = 2 * POINTS;
  state.counters["redraws_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();

void BM_UnthinnedLines(benchmark::State& state) {
  if (!ensurePanel()) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  wxPLplotstream* pls = gPanel->canvas()->GetStream();
  ViewRanges view = gPanel->model().view();
  const PlotArea& a = gPanel->model().area;
  for (auto _ : state) {
    double t = seconds();
    pls->adv(0);
    pls->vpor(a.left, a.right, a.bottom, a.top);
    pls->wind(view.x.lo, view.x.hi, view.left.lo, view.left.hi);
    pls->line(POINTS, gTimes.data(), gLeftValues.data());
    pls->wind(view.x.lo, view.x.hi, view.right.lo, view.right.hi);
    pls->line(POINTS, gTimes.data(), gRightValues.data());
    gPanel->canvas()->RenewPlot();
    show();
    state.SetIterationTime(seconds() - t);
  }
  state.counters["points"] = 2 * POINTS;
  state.counters["redraws_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  gPanel->canvas()->requestRedraw();
}
BENCHMARK(BM_UnthinnedLines)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void appendBench(benchmark::State& state, bool follow) {
  if (!ensurePanel()) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  if (!follow) {
    // Room on the right for every point the benchmark appends.
    ViewRanges v = gPanel->model().view();
    v.x.hi += 0.2 * v.x.span();
    gPanel->setView(v);
    gPanel->canvas()->redrawNow();
    show();
  }
  size_t before = gPanel->canvas()->drawCount();
  int next = POINTS;
  std::vector<double> xs(10), ys(10);
  for (auto _ : state) {
    double t = seconds();
    for (int k = 0; k < 10; ++k, ++next) {
      xs[k] = T0 + next * PERIOD;
      ys[k] = leftValue(next);
    }
    gPanel->appendPoints(gLeft, xs, ys);
    gPanel->canvas()->redrawNow();
    show();
    state.SetIterationTime(seconds() - t);
  }
  state.counters["full_redraws"] = double(gPanel->canvas()->drawCount() - before);
  state.counters["appends_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AppendInView(benchmark::State& state) { appendBench(state, false); }
BENCHMARK(BM_AppendInView)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

void BM_AppendFollowing(benchmark::State& state) { appendBench(state, true); }
BENCHMARK(BM_AppendFollowing)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gToolkit = vantrel::bench::startToolkit(argv, "the plot benchmarks");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gToolkit) {
    if (gFrame) gFrame->Destroy();
    vantrel::bench::stopToolkit();
  }
  return 0;
}
