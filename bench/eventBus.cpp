// Publication cost of the event bus: an image event reaching two subscribers. The image travels
// by reference, so the cost must not depend on its size.
#include <benchmark/benchmark.h>

#include "vantrel/events.h"

using namespace vantrel;

static void BM_PublishImageToTwoSubscribers(benchmark::State& state) {
  events::resetBus();
  const int64_t side = state.range(0);
  std::shared_ptr<const NdArray> image = NdArray::zeros(DType::UInt16, {side, side});
  size_t seen = 0;
  for (int i = 0; i < 2; ++i)
    events::subscribe("new image bench", [&](const events::Event& e) { seen += e.args[0].asArray()->nbytes(); });
  for (auto _ : state) events::publish("new image bench", {Value(image), 1.0});
  benchmark::DoNotOptimize(seen);
  state.counters["images/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  events::resetBus();
}
BENCHMARK(BM_PublishImageToTwoSubscribers)->Arg(512)->Arg(2048);

BENCHMARK_MAIN();
