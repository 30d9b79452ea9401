// Images reaching a Python script: one 2048 x 2048 16-bit camera image published on the bus to a
// C++ subscriber, and the same image to a Python subscriber of the embedded interpreter, which
// gets it as a numpy array. The difference is what Python adds per image (interpreter lock,
// conversion to a read-only array view); the bytes copied on the way are counted (the goal is
// none: the array views the camera's buffer). Also: the time from starting
// `vantrel --no-config-files --script` to the script's first statement.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testPaths.h"
#include "vantrel/devices/dummyCamera.h"
#include "vantrel/events.h"
#include "vantrel/scripting/interpreter.h"

extern char** environ;

using namespace vantrel;

namespace {

constexpr const char* EVENT = "new image bench";

std::string evaluate(const std::string& expression) { return scripting::Interpreter::instance().evaluate(expression); }

void run(const std::string& statement) { scripting::Interpreter::instance().runStatement(statement, {}, {}); }

}  // namespace

static void BM_ImageToCppSubscriber(benchmark::State& state) {
  events::resetBus();
  std::shared_ptr<const NdArray> image = makeTestPattern(2048, 2048, 30);
  size_t copied = 0;
  events::subscribe(EVENT, [&](const events::Event& e) {
    const auto& received = e.args[0].asArray();
    if (received->data != image->data) copied += received->nbytes();
    benchmark::DoNotOptimize(received->data[0]);
  });
  for (auto _ : state) events::publish(EVENT, {Value(image), 1.0});
  state.counters["bytesCopiedPerImage"] = static_cast<double>(copied) / static_cast<double>(state.iterations());
  events::resetBus();
}
BENCHMARK(BM_ImageToCppSubscriber)->Unit(benchmark::kMicrosecond);

static void BM_ImageToPythonSubscriberAsNumpy(benchmark::State& state) {
  events::resetBus();
  std::shared_ptr<const NdArray> image = makeTestPattern(2048, 2048, 30);
  run("import numpy");
  run("slot = [None]");
  run("def onImage(img, timestamp):\n    slot[0] = img\n\n");
  run("connection = vantrel.events.connect('new image bench', onImage)");
  for (auto _ : state) events::publish(EVENT, {Value(image), 1.0});
  // The array the script was handed views the camera's buffer, or else holds a copy of it.
  const auto address = std::stoull(evaluate("slot[0].__array_interface__['data'][0]"));
  const bool shared = address == reinterpret_cast<uintptr_t>(image->data);
  state.counters["bytesCopiedPerImage"] = shared ? 0.0 : static_cast<double>(image->nbytes());
  state.counters["readOnly"] = evaluate("slot[0].flags.writeable") == "False" ? 1 : 0;
  run("connection.disconnect()");
  run("slot[0] = None");
  events::resetBus();
}
BENCHMARK(BM_ImageToPythonSubscriberAsNumpy)->Unit(benchmark::kMicrosecond);

// The same from a device's own thread, as cameras deliver: the Python subscriber must take the
// interpreter lock from a thread that Python has never seen. Timed on that thread.
static void deviceThreadImages(benchmark::State& state, bool toPython) {
  events::resetBus();
  std::shared_ptr<const NdArray> image = makeTestPattern(2048, 2048, 30);
  if (toPython) {
    run("slot = [None]");
    run("def onImage(img, timestamp):\n    slot[0] = img\n\n");
    run("connection = vantrel.events.connect('new image bench', onImage)");
  } else {
    events::subscribe(EVENT, [](const events::Event& e) { benchmark::DoNotOptimize(e.args[0].asArray()->data[0]); });
  }
  const int64_t images = state.range(0);
  double total = 0;
  for (auto _ : state) {
    double seconds = 0;
    std::thread device([&] {
      auto start = std::chrono::steady_clock::now();
      for (int64_t i = 0; i < images; ++i) events::publish(EVENT, {Value(image), 1.0});
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    device.join();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.counters["usPerImage"] =
      total * 1e6 / static_cast<double>(images) / static_cast<double>(state.iterations());
  if (toPython) {
    const auto address = std::stoull(evaluate("slot[0].__array_interface__['data'][0]"));
    state.counters["bytesCopiedPerImage"] =
        address == reinterpret_cast<uintptr_t>(image->data) ? 0.0 : static_cast<double>(image->nbytes());
    run("connection.disconnect()");
    run("slot[0] = None");
  }
  events::resetBus();
}
static void BM_DeviceThreadImageToCpp(benchmark::State& state) { deviceThreadImages(state, false); }
static void BM_DeviceThreadImageToPythonAsNumpy(benchmark::State& state) { deviceThreadImages(state, true); }
BENCHMARK(BM_DeviceThreadImageToCpp)->Arg(10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceThreadImageToPythonAsNumpy)->Arg(10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Wall-clock seconds from spawning the program to the first statement of its script.
static void BM_ScriptStartToFirstStatement(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("vantrel-bench-script-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto script = dir / "first.py", out = dir / "out.txt";
  std::ofstream(script) << "import time; print(repr(time.time()))\n";
  std::string program = testsupport::programPath("vantrel");
  std::vector<std::string> args = {program, "--no-config-files", "--script", script.string()};
  std::vector<std::string> env = {"HOME=" + dir.string(), "LOGNAME=bench"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  double total = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const double started =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      state.SkipWithError("cannot start the program");
      break;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(out);
    std::string line, last;
    while (std::getline(in, line)) last = line;  // the program's own lines come first
    total += std::stod(last) - started;
  }
  state.counters["secondsToFirstStatement"] = total / static_cast<double>(state.iterations());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ScriptStartToFirstStatement)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
