// The FPGA board driver against the fake board on loopback.
// - Done latency: from the fake sending the status datagram that says "done" to the driver's
//   run returning; the median should stay under 60 ms and the worst under 110 ms. The receiver
//   pauses 0.05 s after each datagram. With "done" in the 0.1 s heartbeat (argument 0) it never
//   arrives within a pause; sent at once when the run ends (argument 1) it may come just after a
//   heartbeat and wait out the rest of the pause. Reported as the iteration time, with the
//   median and the worst of the run as counters.
// - Conversion: a compiled list of 100,000 states (four analogue lines) into the board's
//   tables and the text of their commands, which should stay under 50 ms; the copy of the same
//   number of bytes is shown beside it as the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "devices/fakes/fakeFpgaBoard.h"
#include "vantrel/devices/fpgaCommand.h"
#include "vantrel/devices/fpgaTables.h"
#include "vantrel/devices/nicRIO.h"

using namespace vantrel;
using testsupport::FakeFpgaBoard;

namespace {

constexpr size_t STATES = 100000;

CompiledStateList longList() {
  CompiledStateList states;
  states.reserve(STATES);
  for (size_t i = 0; i < STATES; ++i) {
    std::vector<double> levels{double(i / 10 % 1000), 0, double(i / 100 % 7) * -100, 32768};
    // 0.05 ms apart: five ticks each.
    states.push_back({Decimal(mpz_class(long(i * 5)), -2), OutputState{uint64_t(i % 16), levels}});
  }
  return states;
}

void BM_DoneLatency(benchmark::State& state) {
  const uint16_t statusPort = FakeFpgaBoard::freeUdpPort();
  FakeFpgaBoard board(statusPort);
  board.sendDoneAtOnce(state.range(0) == 1);
  DeviceConfigMap c;
  c.set("ipaddress", Value("127.0.0.1"));
  c.set("sendport", Value(std::to_string(board.commandPort())));
  c.set("receiveport", Value(std::to_string(statusPort)));
  c.set("localaddress", Value("127.0.0.1"));
  auto device = std::make_shared<NIcRIO>("bench fpga", c);
  device->initialize();
  auto executor = device->executor();
  CompiledStateList states{{Decimal(0), OutputState{1, std::vector<double>(4, 0)}},
                           {Decimal(1), OutputState{0, std::vector<double>(4, 0)}}};
  std::vector<double> latencies;
  std::mt19937 random(7);
  for (auto _ : state) {
    // Runs start at any moment of the heartbeat, and not so often that the datagrams queue up
    // behind the receiver's pauses (a run every few milliseconds would measure that queue).
    state.PauseTiming();
    board.waitForDatagrams(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 99)(random)));
    state.ResumeTiming();
    executor->executorCallbacks().executeTable(states, 0, states.size(), 1, std::nullopt);
    auto returned = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(returned - *board.lastDoneSent()).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2] * 1000;
  state.counters["worst_ms"] = latencies.back() * 1000;
}
BENCHMARK(BM_DoneLatency)->Arg(0)->Arg(1)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_Convert100k(benchmark::State& state) {
  const CompiledStateList states = longList();
  size_t bytes = 0;
  for (auto _ : state) {
    FpgaProfile p = fpgaProfile(actions_from_table(states, 0, states.size()), 4);
    std::string digital = fpga::arguments(p.digital);
    bytes = digital.size();
    for (const auto& table : p.analog) bytes += fpga::arguments(table).size();
    benchmark::DoNotOptimize(digital.data());
  }
  state.counters["states"] = double(STATES);
  state.counters["bytes_sent"] = double(bytes);
}
BENCHMARK(BM_Convert100k)->Unit(benchmark::kMillisecond);

// The floor: copying as many bytes as the conversion writes.
void BM_CopySameBytes(benchmark::State& state) {
  std::string from(STATES * 2 * fpga::MESSAGE_LENGTH, '0'), to(from.size(), ' ');
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
}
BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
