// The value log viewer on a log of 100,000 rows (a reading every 2 s, two value columns: 2.3
// days of a stage's temperatures). Needs a display (run under xvfb-run).
//
// BM_OpenAndPlot: the file read from disk, its columns plotted and the figure drawn: what a
// click on the file's name costs.
// BM_FollowTenRows: 10 rows appended to the file, then the viewer's once-a-second step (read
// the new lines, append them to both traces, rescale) and the figure drawn again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/utils.h>

#include "guiToolkit.h"
#include "vantrel/gui/valueLogViewer.h"
#include "vantrel/util/valueLogger.h"

using namespace vantrel;
using namespace vantrel::gui;

namespace {

constexpr int ROWS = 100000;
constexpr auto PERIOD = std::chrono::seconds(2);

bool gToolkit = false;
std::filesystem::path gFile;
std::chrono::system_clock::time_point gStart;
int gNext = 0;

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void writeRows(std::ofstream& out, int from, int count) {
  for (int i = from; i < from + count; ++i)
    out << ValueLogger::isoTime(gStart + i * PERIOD) << ';' << 20 + std::sin(i / 3000.0) << ';'
        << 50 + 10 * std::cos(i / 5000.0) << '\n';
}

void makeFile() {
  if (!gFile.empty()) return;
  gFile = std::filesystem::temp_directory_path() / "vantrel-bench-stage_20261217-090000.log";
  gStart = std::chrono::system_clock::now() - ROWS * PERIOD;
  std::ofstream out(gFile);
  out << "timestamp;stage temp;humidity\n";
  writeRows(out, 0, ROWS);
  gNext = ROWS;
}

// Shows `viewer` with the file plotted and drawn.
void openAndPlot(ValueLogViewer* viewer) {
  viewer->addFiles({gFile}, false);
  while (viewer->plot()->model().traces().size() < 2) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
  }
  viewer->plot()->canvas()->redrawNow();
  viewer->plot()->canvas()->Update();
}

ValueLogViewer* newViewer() {
  auto* viewer = new ValueLogViewer();
  viewer->SetSize(1100, 760);
  viewer->Show();
  while (!viewer->plot()->canvas()->IsReady()) wxYield();
  return viewer;
}

void BM_OpenAndPlot(benchmark::State& state) {
  if (!gToolkit) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  makeFile();
  ValueLogViewer* viewer = newViewer();
  for (auto _ : state) {
    double t = seconds();
    openAndPlot(viewer);
    state.SetIterationTime(seconds() - t);
    viewer->removeAll();
  }
  viewer->Destroy();
  state.counters["rows"] = ROWS;
}
BENCHMARK(BM_OpenAndPlot)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_FollowTenRows(benchmark::State& state) {
  if (!gToolkit) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  makeFile();
  ValueLogViewer* viewer = newViewer();
  openAndPlot(viewer);
  std::ofstream out(gFile, std::ios::app);
  for (auto _ : state) {
    writeRows(out, gNext, 10);
    out.flush();
    gNext += 10;
    double t = seconds();
    viewer->followFiles();
    viewer->plot()->canvas()->redrawNow();
    viewer->plot()->canvas()->Update();
    wxTheApp->ProcessPendingEvents();
    state.SetIterationTime(seconds() - t);
  }
  viewer->Destroy();
  state.counters["rows"] = double(gNext);
  state.counters["follows_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FollowTenRows)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gToolkit = bench::startToolkit(argv, "the viewer benchmarks");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!gFile.empty()) std::filesystem::remove(gFile);
  if (gToolkit) bench::stopToolkit();
  return 0;
}
