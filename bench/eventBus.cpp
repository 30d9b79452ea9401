// One simulated 2048 x 2048 16-bit image travelling from the camera device through the bus to
// two subscribers. The image travels by reference: the bytes copied after the camera fills its
// buffer are counted (the goal is none), beside the time the simulated camera takes to draw one.
#include <benchmark/benchmark.h>

#include "vantrel/devices/dummyCamera.h"
#include "vantrel/events.h"

using namespace vantrel;

static void BM_ImageToTwoSubscribers(benchmark::State& state) {
  events::resetBus();
  const int64_t side = state.range(0);
  std::shared_ptr<const NdArray> image = makeTestPattern(static_cast<int>(side), static_cast<int>(side), 30);
  size_t copied = 0, delivered = 0;
  for (int i = 0; i < 2; ++i)
    events::subscribe("new image bench", [&](const events::Event& e) {
      const auto& received = e.args[0].asArray();
      if (received->data != image->data) copied += received->nbytes();
      ++delivered;
    });
  for (auto _ : state) events::publish("new image bench", {Value(image), 1.0});
  state.counters["images/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytesCopiedPerImage"] = static_cast<double>(copied) / static_cast<double>(state.iterations());
  state.counters["deliveriesPerImage"] = static_cast<double>(delivered) / static_cast<double>(state.iterations());
  events::resetBus();
}
BENCHMARK(BM_ImageToTwoSubscribers)->Arg(512)->Arg(2048);

// The simulated camera drawing one turned bar pattern: what limits its frame rate.
static void BM_SimulatedCameraDrawsImage(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  double angle = 0;
  for (auto _ : state) benchmark::DoNotOptimize(makeTestPattern(side, side, angle += 10));
  state.counters["images/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulatedCameraDrawsImage)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
