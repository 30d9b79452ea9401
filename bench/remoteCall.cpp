// Round-trip time of a small remote call (ret_int() -> 42) to the same Python device server
// (the real remote-object library, tests/interop/remotePeer.py, in its default configuration:
// thread-pool server, which both clients share): our proxy against the library's own proxy,
// plus our proxy against our daemon for the C++-only figure.
//
// Then where the time goes, on a second server that times its own work on each request (from
// the moment it has the request's first bytes to the moment its reply is handed to the socket):
// the same two clients, and a bare socket client that sends a ready-made request and only
// counts the reply's bytes - the least any client can do. What a round trip takes beyond the
// daemon's own time is the client and the kernel (system calls, loopback, waking threads).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "tests/interop/pythonPeer.h"
#include "vantrel/remote/daemon.h"
#include "vantrel/remote/message.h"
#include "vantrel/remote/proxy.h"

using namespace vantrel;
using namespace vantrel::remote;

namespace {

constexpr int PYTHON_CALLS = 3000;

struct Figures {
  double roundTrip = 0;  // seconds per call
  // Timed server only, per request: the wall time of the daemon's own work, and the CPU time
  // its process used (the difference is time spent waiting for a CPU).
  double daemon = 0;
  double daemonCpu = 0;
};
std::map<std::string, Figures> figures;

test::PythonPeer& server() {
  static test::PythonPeer peer({"serve"});
  return peer;
}

test::PythonPeer& timedServer() {
  static test::PythonPeer peer({"serve-timed"});
  return peer;
}

// The timed server's own wall and CPU seconds per request since the last reading.
std::pair<double, double> daemonSecondsPerRequest() {
  Proxy device(timedServer().uri(), 10);
  Value reading = device.call("daemon_time");
  double requests = static_cast<double>(reading[0].asInt());
  if (requests <= 0) return {0, 0};
  return {reading[1].asDouble() / requests, reading[2].asDouble() / requests};
}

void ourProxy(benchmark::State& state, const std::string& uri) {
  Proxy device(uri, 10);
  device.call("ret_int");  // connects
  for (auto _ : state) benchmark::DoNotOptimize(device.call("ret_int"));
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The library's proxy runs in its own process and times its own calls.
double pythonProxySeconds(const std::string& uri) {
  test::PythonPeer client({"ping", uri, "ret_int", std::to_string(PYTHON_CALLS)}, false);
  std::string line = client.readLine(120);
  return std::stod(line.substr(line.find(' ') + 1)) / PYTHON_CALLS;
}

void BM_OurProxyToPythonDaemon(benchmark::State& state) { ourProxy(state, server().uri()); }

void BM_PythonProxyToPythonDaemon(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(pythonProxySeconds(server().uri()));
}

void BM_OurProxyToOurDaemon(benchmark::State& state) {
  Daemon daemon;
  RemoteObject object;
  object.methods["ret_int"] = [](const Value::List&, const Value::Map&) { return Value(42); };
  daemon.registerObject("device", object);
  daemon.start();
  ourProxy(state, daemon.uriFor("device"));
}

// ---- on the timed server ----

void BM_Timed_OurProxy(benchmark::State& state) {
  daemonSecondsPerRequest();
  ourProxy(state, timedServer().uri());
  std::tie(figures["our proxy"].daemon, figures["our proxy"].daemonCpu) = daemonSecondsPerRequest();
}

void BM_Timed_PythonProxy(benchmark::State& state) {
  daemonSecondsPerRequest();
  double daemon = 0, cpu = 0;
  for (auto _ : state) {
    state.SetIterationTime(pythonProxySeconds(timedServer().uri()));
    auto [wall, used] = daemonSecondsPerRequest();
    daemon += wall;
    cpu += used;
  }
  figures["library proxy"].daemon = daemon / static_cast<double>(state.iterations());
  figures["library proxy"].daemonCpu = cpu / static_cast<double>(state.iterations());
}

// A ready-made request with only its sequence number changed; the reply's bytes are counted,
// not decoded.
void BM_Timed_BareSocketClient(benchmark::State& state) {
  TcpSocket socket = TcpSocket::connect("127.0.0.1", timedServer().port(), std::nullopt);
  writeMessage(socket, makeMessage(MessageType::Connect, 0, 0, Value::map({{"handshake", "hello"}})), std::nullopt);
  EncodedPickle call = encodePickle(Value::tuple({"device", "ret_int", Value::tuple({}), Value(Value::Map{})}));
  std::string payload = makeMessage(MessageType::Invoke, 0, 0, call).flatten().substr(HEADER_SIZE);
  std::byte reply[4096];
  auto readReply = [&] {
    size_t have = 0;
    while (have < HEADER_SIZE) have += socket.recvSome(reply + have, sizeof reply - have, std::nullopt);
    MessageHeader h = decodeHeader(reply);
    size_t total = HEADER_SIZE + h.annotationsSize + h.payloadSize;
    while (have < total) have += socket.recvSome(reply + have, sizeof reply - have, std::nullopt);
  };
  readReply();  // CONNECTOK
  daemonSecondsPerRequest();
  uint16_t seq = 0;
  for (auto _ : state) {
    MessageHeader h;
    h.type = static_cast<uint16_t>(MessageType::Invoke);
    h.seq = ++seq;
    h.payloadSize = static_cast<uint32_t>(payload.size());
    auto header = encodeHeader(h);
    iovec parts[2] = {{header.data(), header.size()}, {payload.data(), payload.size()}};
    socket.sendAll(parts, 2, std::nullopt);
    readReply();
  }
  std::tie(figures["bare socket client"].daemon, figures["bare socket client"].daemonCpu) = daemonSecondsPerRequest();
}

class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    static const std::map<std::string, std::string> names = {
        {"BM_OurProxyToPythonDaemon", "headline our proxy"},
        {"BM_PythonProxyToPythonDaemon", "headline library proxy"},
        {"BM_OurProxyToOurDaemon", "C++ on both ends"},
        {"BM_Timed_OurProxy", "our proxy"},
        {"BM_Timed_PythonProxy", "library proxy"},
        {"BM_Timed_BareSocketClient", "bare socket client"}};
    for (const auto& r : runs) {
      std::string name = r.benchmark_name();
      auto it = names.find(name.substr(0, name.find('/')));
      if (it != names.end()) figures[it->second].roundTrip = r.GetAdjustedRealTime() / 1e9;  // time unit: ns
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_OurProxyToPythonDaemon)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PythonProxyToPythonDaemon)->UseManualTime()->Iterations(5);
BENCHMARK(BM_OurProxyToOurDaemon)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Timed_OurProxy)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Timed_PythonProxy)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Timed_BareSocketClient)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto us = [](double seconds) { return seconds * 1e6; };
  const Figures& ours = figures["headline our proxy"];
  const Figures& library = figures["headline library proxy"];
  if (ours.roundTrip > 0 && library.roundTrip > 0) {
    fmt::print("\nround trip of ret_int() to the Python device server ({}):\n",
               Proxy(server().uri(), 10).call("daemon_config").str());
    fmt::print("  our proxy          {:8.1f} us\n", us(ours.roundTrip));
    fmt::print("  the library proxy  {:8.1f} us\n", us(library.roundTrip));
    fmt::print("  library / ours     {:8.2f}\n", library.roundTrip / ours.roundTrip);
  }
  if (figures["C++ on both ends"].roundTrip > 0)
    fmt::print("  our proxy to our daemon {:8.1f} us (C++ on both ends)\n", us(figures["C++ on both ends"].roundTrip));
  const Figures& bare = figures["bare socket client"];
  if (bare.roundTrip > 0) {
    fmt::print("\nthe same calls to a server that times its own work per request:\n");
    fmt::print("  {:20} {:>11} {:>11} {:>11} {:>15}\n", "client", "round trip", "daemon", "daemon CPU",
               "client+kernel");
    for (const char* name : {"our proxy", "library proxy", "bare socket client"}) {
      const Figures& f = figures[name];
      if (f.roundTrip > 0)
        fmt::print("  {:20} {:8.1f} us {:8.1f} us {:8.1f} us {:12.1f} us  (daemon {:.0f}% of the round trip)\n",
                   name, us(f.roundTrip), us(f.daemon), us(f.daemonCpu), us(f.roundTrip - f.daemon),
                   100 * f.daemon / f.roundTrip);
    }
    const Figures& lib = figures["library proxy"];
    if (lib.roundTrip > 0)
      fmt::print("  library proxy / bare socket client {:5.2f}: the most any client can gain on this daemon\n",
                 lib.roundTrip / bare.roundTrip);
  }
  return 0;
}
