// Camera frames per second that the same Python sender (the real remote-object library,
// tests/interop/remotePeer.py "send") delivers with receiveData(frame, timestamp), one
// 2048 x 2048 uint16 frame (8 MiB) per call, to:
//   - our daemon (frames decoded into arrays over the received buffer),
//   - the library's own daemon,
//   - a bare socket reader that answers the handshake and each call but only counts bytes:
//     the limit set by the sender and the loopback connection.
// For comparison, the same frames sent by our proxy to the bare reader and to our daemon show
// what the receiving side takes when the sender is not the limit. Prints every figure and the
// ratios.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bareReader.h"
#include "tests/interop/pythonPeer.h"
#include "vantrel/remote/daemon.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/message.h"
#include "vantrel/remote/messageIo.h"
#include "vantrel/remote/proxy.h"

using namespace vantrel;
using namespace vantrel::remote;

namespace {

int frameCount() {
  const char* n = std::getenv("VANTREL_BENCH_FRAMES");
  return n ? std::atoi(n) : 100;
}

constexpr double FRAME_BYTES = 2048.0 * 2048.0 * 2.0;
std::map<std::string, std::vector<double>> framesPerSecond;  // one figure per repetition

// Runs the sender against `uri` and returns its seconds for frameCount() frames.
double send(const std::string& uri) {
  test::PythonPeer sender({"send", uri, std::to_string(frameCount())}, false);
  std::string line = sender.readLine(600);
  return std::stod(line.substr(line.find(' ') + 1));
}

void report(benchmark::State& state, const std::string& name, double seconds) {
  state.SetIterationTime(seconds);
  double fps = frameCount() / seconds;
  framesPerSecond[name].push_back(fps);
  state.counters["frames/s"] = fps;
  state.counters["MiB/s"] = fps * FRAME_BYTES / (1 << 20);
}

void BM_PythonSenderToOurDaemon(benchmark::State& state) {
  Daemon daemon;
  std::atomic<size_t> pixels{0};
  RemoteObject listener;
  listener.methods["receiveData"] = [&](const Value::List& args, const Value::Map&) {
    pixels += args.at(0).asArray()->count();
    return Value();
  };
  daemon.registerObject("listener", listener);
  daemon.start();
  for (auto _ : state) report(state, "our daemon", send(daemon.uriFor("listener")));
  benchmark::DoNotOptimize(pixels.load());
}

void BM_PythonSenderToPythonDaemon(benchmark::State& state) {
  test::PythonPeer receiver({"listen"});
  for (auto _ : state) report(state, "library daemon", send(receiver.uri("listener")));
}

using bench::BareReader;

void BM_PythonSenderToBareSocketReader(benchmark::State& state) {
  BareReader reader;
  for (auto _ : state) report(state, "bare socket reader", send(reader.uri()));
  state.counters["bytes read"] = static_cast<double>(reader.bytes());
}

// The same frames sent by our proxy: what the receiving side can take when the sender is fast.
void ourSender(benchmark::State& state, const std::string& name, const std::string& uri) {
  std::byte* data = nullptr;
  auto frame = NdArray::zeros(DType::UInt16, {2048, 2048}, &data);
  for (size_t i = 0; i < frame->nbytes(); ++i) data[i] = static_cast<std::byte>(i * 7 + 3);
  Value image{std::shared_ptr<const NdArray>(frame)};
  Proxy proxy(uri, 60);
  proxy.call("receiveData", {image, 0.0});
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < frameCount(); ++n) proxy.call("receiveData", {image, static_cast<double>(n)});
    report(state, name, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_OurSenderToBareSocketReader(benchmark::State& state) {
  BareReader reader;
  ourSender(state, "C++ sender -> bare reader", reader.uri());
}

void BM_OurSenderToOurDaemon(benchmark::State& state) {
  Daemon daemon;
  RemoteObject listener;
  listener.methods["receiveData"] = [](const Value::List& args, const Value::Map&) {
    benchmark::DoNotOptimize(args.at(0).asArray()->data);
    return Value();
  };
  daemon.registerObject("listener", listener);
  daemon.start();
  ourSender(state, "C++ sender -> our daemon", daemon.uriFor("listener"));
}

}  // namespace

// Each run is one sender process timing its own frames; three runs each, as the figures vary.
BENCHMARK(BM_PythonSenderToBareSocketReader)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonSenderToOurDaemon)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonSenderToPythonDaemon)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurSenderToBareSocketReader)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurSenderToOurDaemon)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fmt::print("\n2048 x 2048 uint16 frames, {} per run, median of the runs:\n", frameCount());
  std::map<std::string, double> fps;
  for (const auto& [name, runs] : framesPerSecond) {
    fps[name] = median(runs);
    fmt::print("  {:28} {:7.1f} frames/s  {:7.1f} MiB/s  (runs: {:.1f})\n", name, fps[name],
               fps[name] * FRAME_BYTES / (1 << 20), fmt::join(runs, ", "));
  }
  auto ratio = [&](const char* label, const char* a, const char* b) {
    if (fps[a] > 0 && fps[b] > 0) fmt::print("  {:44} {:5.2f}\n", label, fps[a] / fps[b]);
  };
  ratio("Python sender: our daemon / bare reader", "our daemon", "bare socket reader");
  ratio("Python sender: our daemon / library daemon", "our daemon", "library daemon");
  ratio("C++ sender: our daemon / bare reader", "C++ sender -> our daemon", "C++ sender -> bare reader");
  return 0;
}
