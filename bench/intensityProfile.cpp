// The intensity profiler on a 16-bit bead stack of 5 phases x 30 Z steps (150 planes) at 512 x 512
// and at 1024 x 1024: what "Open" does (read the header, find the bead over the central region,
// project the middle planes) and what "Go" does (background, box sums, separation, bead curves).
// Every operation opens the file anew, as the profiler does. The directory is VANTREL_BENCH_DIR,
// or the system's temporary directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "vantrel/util/intensity.h"
#include "vantrel/util/mrcWrite.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr int PHASES = 5;
constexpr int STEPS = 30;

fs::path beadStack(int side) {
  const char* dir = std::getenv("VANTREL_BENCH_DIR");
  const fs::path path =
      (dir ? fs::path(dir) : fs::temp_directory_path()) / fmt::format("vantrel-bench-bead-{}-{}.mrc", side, ::getpid());
  std::byte* out = nullptr;
  auto data = NdArray::zeros(DType::UInt16, {PHASES * STEPS, side, side}, &out);
  auto* p = reinterpret_cast<uint16_t*>(out);
  const int c = side / 2 + 3;
  for (int z = 0; z < PHASES * STEPS; ++z) {
    const double dz = (z / PHASES - STEPS / 2) / 4.0, s2 = 2.25 * (1 + dz * dz);
    const double mod = 1 + 0.6 * std::cos(2 * M_PI * (z % PHASES) / PHASES);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const double r2 = double((x - c) * (x - c) + (y - c) * (y - c));
        p[(size_t(z) * side + y) * side + x] = uint16_t(100 + 3000 * 2.25 / s2 * std::exp(-r2 / (2 * s2)) * mod);
      }
  }
  writeDataAsMrc(*data, path, 0.08, 0.125);
  return path;
}

void BM_IntensityOpen(benchmark::State& state) {
  const fs::path path = beadStack(int(state.range(0)));
  for (auto _ : state) {
    IntensityProfiler profiler;
    profiler.setDataSource(path);
    profiler.guessBeadCentre(false);
    benchmark::DoNotOptimize(profiler.getProjection().values.data());
  }
  fs::remove(path);
}

void BM_IntensityCalculate(benchmark::State& state) {
  const fs::path path = beadStack(int(state.range(0)));
  IntensityProfiler profiler;
  profiler.setDataSource(path);
  profiler.guessBeadCentre(false);
  for (auto _ : state) benchmark::DoNotOptimize(profiler.calculateInstensity());
  fs::remove(path);
}

}  // namespace

BENCHMARK(BM_IntensityOpen)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntensityCalculate)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
