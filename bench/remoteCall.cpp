// Round-trip time of a small remote call (ret_int() -> 42) to the same Python device server
// (the real remote-object library, tests/interop/remotePeer.py): our proxy against the library's
// own proxy, plus our proxy against our daemon for the C++-only figure. Prints the ratios.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "tests/interop/pythonPeer.h"
#include "vantrel/remote/daemon.h"
#include "vantrel/remote/proxy.h"

using namespace vantrel;
using namespace vantrel::remote;

namespace {

constexpr int PYTHON_CALLS = 3000;
double ourSeconds = 0, pythonSeconds = 0, cppSeconds = 0;

test::PythonPeer& server() {
  static test::PythonPeer peer({"serve"});
  return peer;
}

void BM_OurProxyToPythonDaemon(benchmark::State& state) {
  Proxy device(server().uri(), 10);
  device.call("ret_int");  // connects
  for (auto _ : state) benchmark::DoNotOptimize(device.call("ret_int"));
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The library's proxy runs in its own process and times its own calls.
void BM_PythonProxyToPythonDaemon(benchmark::State& state) {
  for (auto _ : state) {
    test::PythonPeer client({"ping", server().uri(), "ret_int", std::to_string(PYTHON_CALLS)}, false);
    std::string line = client.readLine(120);
    double seconds = std::stod(line.substr(line.find(' ') + 1));
    state.SetIterationTime(seconds / PYTHON_CALLS);
  }
}

void BM_OurProxyToOurDaemon(benchmark::State& state) {
  Daemon daemon;
  RemoteObject object;
  object.methods["ret_int"] = [](const Value::List&, const Value::Map&) { return Value(42); };
  daemon.registerObject("device", object);
  daemon.start();
  Proxy device(daemon.uriFor("device"), 10);
  device.call("ret_int");
  for (auto _ : state) benchmark::DoNotOptimize(device.call("ret_int"));
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      double perCall = r.GetAdjustedRealTime() / 1e9;  // time unit: ns
      if (r.benchmark_name().find("OurProxyToPython") != std::string::npos) ourSeconds = perCall;
      if (r.benchmark_name().find("OurProxyToOur") != std::string::npos) cppSeconds = perCall;
      if (r.benchmark_name().find("PythonProxy") != std::string::npos) pythonSeconds = perCall;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_OurProxyToPythonDaemon)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PythonProxyToPythonDaemon)->UseManualTime()->Iterations(5);
BENCHMARK(BM_OurProxyToOurDaemon)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (ourSeconds > 0 && pythonSeconds > 0) {
    fmt::print("\nround trip of ret_int() to the Python device server:\n");
    fmt::print("  our proxy          {:8.1f} us\n", ourSeconds * 1e6);
    fmt::print("  the library proxy  {:8.1f} us\n", pythonSeconds * 1e6);
    fmt::print("  library / ours     {:8.2f}\n", pythonSeconds / ourSeconds);
  }
  if (cppSeconds > 0) fmt::print("  our proxy to our daemon {:8.1f} us (C++ on both ends)\n", cppSeconds * 1e6);
  return 0;
}
