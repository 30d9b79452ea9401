// The macro stage window's cost on the simulated instrument, drawn by Mesa's software GL. Needs a
// display (run under xvfb-run).
//
// BM_MacroStage/still: the window open, the stage still, the event loop idle for 3 s:
// cpu_ms_per_s of the whole process and paints_per_s of the three views (the watchers poll the
// position ten times a second and should draw nothing).
// BM_MacroStage/moving: a thread moves the stage 100 times a second (X, Y and Z): the same
// figures; the paints are bounded by the watchers' pace, not by the moves.
// BM_MacroStage/moving_no_window: the same moves with no window open, the cost of the moves
// and the bus alone, for comparison.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>

#include "testSupport.h"
#include "guiToolkit.h"
#include "vantrel/depot.h"
#include "vantrel/gui/macroStage/macroStageWindow.h"
#include "vantrel/gui/macroStage/macroStageXY.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/userConfig.h"

using namespace vantrel;
using namespace vantrel::gui;

namespace {

bool gToolkit = false;
constexpr double SPAN = 3;  // seconds measured

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the toolkit's event loop, sleeping in it as the program does, for `seconds`.
void runLoop(double seconds) {
  wxEventLoop loop;
  wxEventLoopActivator active(&loop);
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
  timer.StartOnce(int(seconds * 1000));
  loop.Run();
}

void BM_MacroStage(benchmark::State& state) {
  if (!gToolkit) {
    state.SkipWithError("no display");
    return;
  }
  const int mode = int(state.range(0));  // 0 still, 1 moving, 2 moving without the window
  auto dir = std::filesystem::temp_directory_path() / ("macroStage_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  userConfig::initialize(dir);
  resetDepot();
  testsupport::buildDepot("[z stage]\ntype = vantrel.devices.dummyZStage.DummyZStage\n");
  stageMover::initialize();
  stageMover::get().goTo({5000, 5000, 5000}, true);
  MacroStageWindow* win = mode == 2 ? nullptr : macroStageWindow::makeWindow(nullptr);
  runLoop(1);  // shown, first paints done, watchers settled

  auto paints = [&] {
    return win ? double(win->xyView()->paintCount() + win->zView()->paintCount() + win->zKey()->paintCount()) : 0.0;
  };
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<int> moves{0};
    std::thread mover;
    if (mode != 0)
      mover = std::thread([&] {
        int i = 0;
        while (!stop) {
          double d = (i++ % 100) * 10.0;
          stageMover::get().goTo({5000 + d, 5000 + d / 2, 5000 + d / 10});
          ++moves;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
    double p0 = paints(), c0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    runLoop(SPAN);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpuSeconds() - c0, drawn = paints() - p0;
    stop = true;
    if (mover.joinable()) mover.join();
    state.counters["cpu_ms_per_s"] = cpu * 1000 / elapsed;
    state.counters["paints_per_s"] = drawn / elapsed;
    state.counters["moves_per_s"] = moves / elapsed;
  }
  if (win) win->Destroy();
  runLoop(0.2);
  stageMover::reset();
  resetDepot();
  userConfig::reset();
  std::filesystem::remove_all(dir);
  state.SetLabel(mode == 0 ? "still" : mode == 1 ? "moving" : "moving, no window");
}
BENCHMARK(BM_MacroStage)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gToolkit = vantrel::bench::startToolkit(argv, "the macro stage benchmarks");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gToolkit) vantrel::bench::stopToolkit();
  return 0;
}
