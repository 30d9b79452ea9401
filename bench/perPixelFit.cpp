// The per-pixel straight-line fit of the camera calibration (offset/gain slopes, extrapolations
// of the response map) for a 2048 x 2048 camera over 10 exposure times, against one plain pass
// reading the same planes: the memory-bandwidth floor any fit has to pay.
#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

#include "vantrel/util/pixelFit.h"

using namespace vantrel;

namespace {

constexpr int64_t SIDE = 2048;
constexpr int TIMES = 10;

struct Map {
  std::vector<double> xs;
  std::vector<FloatPlane> planes;
  std::vector<const FloatPlane*> pointers;
  Map() {
    for (int k = 0; k < TIMES; ++k) {
      xs.push_back(k + 1);
      FloatPlane p(SIDE, SIDE);
      for (size_t i = 0; i < p.size(); ++i) p.values[i] = float(100 + (i % 97) + (k + 1) * (50 + i % 13));
      planes.push_back(std::move(p));
    }
    for (auto& p : planes) pointers.push_back(&p);
  }
};

const Map& map() {
  static const Map m;
  return m;
}

void BM_PerPixelFit(benchmark::State& state) {
  const Map& m = map();
  for (auto _ : state) {
    PixelLines lines = fitPixelLines(m.xs, m.pointers);
    benchmark::DoNotOptimize(lines.slopes.values.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(TIMES) * SIDE * SIDE * int64_t(sizeof(float)));
}
BENCHMARK(BM_PerPixelFit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAllPlanes(benchmark::State& state) {
  const Map& m = map();
  for (auto _ : state) {
    float sum = 0;
    for (auto& p : m.planes) sum += std::accumulate(p.values.begin(), p.values.end(), 0.0f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(TIMES) * SIDE * SIDE * int64_t(sizeof(float)));
}
BENCHMARK(BM_ReadAllPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
