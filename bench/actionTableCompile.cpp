// A long structured-illumination run as an action table of about 100,000 entries: per Z slice
// an analogue Z step, then 3 angles x 5 phases, each phase a camera exposure with three light
// pulses centred in it. Times are exact decimals (12.5 ms exposures, 0.1 ms toggles, 33.3 ms
// readout). The table is generated light by light, as experiments do, so the sort has real work.
// Measured: generation, the sort, compilation into the board's state list, and the whole path
// an experiment takes (generate, sort, shift to 0, ask for the runnable lines, compile), with
// the time per action. The whole path should stay well under 0.1 s.
#include <benchmark/benchmark.h>

#include "vantrel/experiment/actionTable.h"
#include "vantrel/handlers/executor.h"

using namespace vantrel;

namespace {

struct Rig {
  std::shared_ptr<AnalogDigitalExecutorHandler> executor;
  HandlerPtr camera;
  std::vector<HandlerPtr> lights;
  HandlerPtr zStage;

  Rig() {
    ExecutorHandler::Callbacks cb;
    cb.examineActions = [](ActionTable&) {};
    cb.executeTable = [](const CompiledStateList&, size_t, size_t, int, const std::optional<Decimal>&) {
      return Value();
    };
    cb.readDigital = [] { return uint64_t{0}; };
    cb.writeDigital = [](uint64_t) {};
    cb.getAnalog = [](int) { return 0.0; };
    cb.setAnalog = [](int, double) {};
    executor = AnalogDigitalExecutorHandler::create("bench board", "executor", cb, 16, 4);
    auto plain = [](const std::string& name) {
      return std::make_shared<DeviceHandler>(name, "bench", true, DeviceHandler::Callbacks{}, "generic device");
    };
    camera = plain("camera");
    executor->registerDigital(camera, 0);
    for (int i = 0; i < 3; ++i) {
      lights.push_back(plain("light " + std::to_string(i)));
      executor->registerDigital(lights.back(), i + 1);
    }
    zStage = plain("z piezo");
    executor->registerAnalog(zStage, 0, 0, 100);
  }
};

constexpr int SLICES = 826;
constexpr int PHASES = 15;  // 3 angles x 5 phases
// Per slice: 1 Z step + per phase a camera toggle (2) and three light pulses (6).
constexpr int ACTIONS = SLICES * (1 + PHASES * 8);

ActionTable generate(const Rig& rig) {
  const Decimal exposure("12.5"), readout("33.3"), settle("1.05"), zStep("0.125");
  const Decimal phaseLength = exposure + readout;
  const Decimal sliceLength = settle + phaseLength * Decimal(PHASES);
  ActionTable t;
  t.actions.reserve(ACTIONS);
  // Z steps and camera triggers first ...
  Decimal sliceStart(0);
  Decimal z(0);
  for (int s = 0; s < SLICES; ++s) {
    t.addAction(sliceStart, rig.zStage, Value(z.toDouble()));
    Decimal at = sliceStart + settle;
    for (int p = 0; p < PHASES; ++p) {
      t.addToggle(at, rig.camera);
      at += phaseLength;
    }
    sliceStart += sliceLength;
    z += zStep;
  }
  // ... then each light's pulses over the whole run, centred in the exposures.
  const Decimal pulses[] = {Decimal("2.5"), Decimal("5"), Decimal("7.5")};
  for (size_t l = 0; l < rig.lights.size(); ++l) {
    Decimal slack = (exposure - pulses[l]) * Decimal("0.5");
    for (int s = 0; s < SLICES; ++s) {
      Decimal at = Decimal(s) * sliceLength + settle;
      for (int p = 0; p < PHASES; ++p) {
        t.addAction(at + slack, rig.lights[l], true);
        t.addAction(at + slack + pulses[l], rig.lights[l], false);
        at += phaseLength;
      }
    }
  }
  return t;
}

void setPerAction(benchmark::State& state) {
  state.counters["actions"] = ACTIONS;
  state.counters["per_action"] =
      benchmark::Counter(ACTIONS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Generate(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) benchmark::DoNotOptimize(generate(rig));
  setPerAction(state);
}
BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond);

void BM_Sort(benchmark::State& state) {
  Rig rig;
  const ActionTable generated = generate(rig);
  for (auto _ : state) {
    state.PauseTiming();
    ActionTable t = generated;
    state.ResumeTiming();
    t.sort();
    benchmark::DoNotOptimize(t.actions.data());
  }
  setPerAction(state);
}
BENCHMARK(BM_Sort)->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State& state) {
  Rig rig;
  ActionTable t = generate(rig);
  t.sort();
  t.enforcePositiveTimepoints();
  size_t states = 0;
  for (auto _ : state) {
    CompiledStateList list = rig.executor->compile(t, 0, t.size());
    states = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["states"] = static_cast<double>(states);
  setPerAction(state);
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond);

// What an experiment does before the board starts: everything above, once.
void BM_WholePath(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    ActionTable t = generate(rig);
    t.sort();
    t.enforcePositiveTimepoints();
    size_t runnable = rig.executor->getNumRunnableLines(t, 0);
    if (runnable != t.size()) state.SkipWithError("the board should run the whole table");
    CompiledStateList list = rig.executor->compile(t, 0, runnable);
    benchmark::DoNotOptimize(list.data());
  }
  setPerAction(state);
}
BENCHMARK(BM_WholePath)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
