// Reading a configuration text of many keys: the time per key should stay flat as the file
// grows (a repeated-key check that compares each key with every earlier one made 80,000 keys
// take seconds). Keys in one section, and the same count spread over sections of ten keys.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "vantrel/util/ini.h"

using namespace vantrel;

namespace {

std::string makeText(int64_t keys, int64_t keysPerSection) {
  std::string text;
  for (int64_t i = 0; i < keys; ++i) {
    if (i % keysPerSection == 0) text += fmt::format("[device {}]\n", i / keysPerSection);
    text += fmt::format("key{} = value {}\n", i, i);
  }
  return text;
}

void readKeys(benchmark::State& state, int64_t keysPerSection) {
  const int64_t keys = state.range(0);
  const std::string text = makeText(keys, keysPerSection > 0 ? keysPerSection : keys);
  for (auto _ : state) {
    IniStore store(false);
    store.readString(text, "bench.conf");
    benchmark::DoNotOptimize(store);
  }
  state.SetComplexityN(keys);
  // Seconds per key, printed with an SI prefix (for example "95n").
  state.counters["time/key"] = benchmark::Counter(static_cast<double>(keys) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

static void BM_KeysInOneSection(benchmark::State& state) { readKeys(state, 0); }
BENCHMARK(BM_KeysInOneSection)->RangeMultiplier(2)->Range(10000, 80000)->Unit(benchmark::kMillisecond)->Complexity();

static void BM_KeysInSectionsOfTen(benchmark::State& state) { readKeys(state, 10); }
BENCHMARK(BM_KeysInSectionsOfTen)->RangeMultiplier(2)->Range(10000, 80000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
