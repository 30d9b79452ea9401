// What hostile or careless peers cost our daemon (the data server's, with its default limits):
//
// - a compressed call of about 1 MB that inflates to 1 GiB: the time until it is refused, and
//   the process's peak resident memory (VmHWM) after it;
// - a real client's wait (connect, handshake, one call, on a new connection) while 0 or 100
//   connections are open that never send anything.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/remote/compressedPickle.h"
#include "vantrel/remote/daemon.h"
#include "vantrel/remote/message.h"
#include "vantrel/remote/messageIo.h"
#include "vantrel/remote/pickledObject.h"
#include "vantrel/remote/proxy.h"

using namespace vantrel;
using namespace vantrel::remote;

namespace {

// Peak resident memory of this process so far, in MiB.
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

RemoteObject receiver() {
  RemoteObject object;
  object.methods["receiveData"] = [](const Value::List&, const Value::Map&) { return Value(); };
  return object;
}

void BM_InflationBombRefused(benchmark::State& state) {
  const std::string bomb = test::compressedReceiveData("kel", (1u << 30) - 64);
  Daemon daemon;
  daemon.registerObject("kel", receiver());
  daemon.start();
  double before = peakResidentMiB();
  for (auto _ : state) {
    TcpSocket socket = TcpSocket::connect("127.0.0.1", daemon.port(), deadlineIn(60));
    MessageReader reader(socket);
    writeMessage(socket, makeMessage(MessageType::Connect, 0, 0, Value::map({{"handshake", "hello"}})), deadlineIn(60));
    reader.read(deadlineIn(60));
    EncodedPickle call;
    call.parts.push_back(SharedBytes{nullptr, reinterpret_cast<const std::byte*>(bomb.data()), bomb.size()});
    auto start = std::chrono::steady_clock::now();
    writeMessage(socket, makeMessage(MessageType::Invoke, flags::COMPRESSED, 1, std::move(call)), deadlineIn(60));
    Message reply = reader.read(deadlineIn(60));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!reply.hasFlag(flags::EXCEPTION)) state.SkipWithError("the bomb was accepted");
  }
  state.counters["compressed_MB"] = static_cast<double>(bomb.size()) / 1e6;
  state.counters["peak_MiB_before"] = before;
  state.counters["peak_MiB_after"] = peakResidentMiB();
}

void BM_ClientCallWithSilentConnectionsOpen(benchmark::State& state) {
  Daemon daemon;
  daemon.registerObject("kel", receiver());
  daemon.start();
  std::vector<TcpSocket> silent;
  for (int64_t i = 0; i < state.range(0); ++i)
    silent.push_back(TcpSocket::connect("127.0.0.1", daemon.port(), deadlineIn(10)));
  for (auto _ : state) {
    Proxy proxy(daemon.uriFor("kel"), 10);
    proxy.call("receiveData", {1});
  }
}

}  // namespace

BENCHMARK(BM_InflationBombRefused)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientCallWithSilentConnectionsOpen)->Arg(0)->Arg(100)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
