// Two remote cameras pushing 2048 x 2048 uint16 frames as fast as their Python device servers
// can, against two bare socket readers each fed by its own Python sender at the same time.
//
// The program's path: two MicroscopeCamera devices built by the depot against two camera test
// servers (tests/interop/labServers/camera.py "stream"), each in a serve.py process of its own so
// that the senders do not share an interpreter; their frames come through the data server, are
// published as "new image <camera>", saved by a DataSaver into an MRC file and, when built with
// the GUI library and run with a display, shown in the camera views. Each camera's server is
// switched off from the image subscriber on its last frame, so that exactly VANTREL_BENCH_FRAMES
// frames per camera are sent.
//
// Prints frames per second per camera and per bare reader, their ratio, the CPU time of this
// process per frame, whether every frame received is a plane of the file (read back), and the
// largest number of frames received but not yet written at any moment.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/bareReader.h"
#include "tests/interop/pythonPeer.h"
#include "tests/testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/experiment/dataSaver.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/userConfig.h"

#ifdef VANTREL_BENCH_VIEWS
#include <wx/app.h>
#include <wx/init.h>
#include <wx/utils.h>

#include "vantrel/gui/camera/viewPanel.h"
#include "vantrel/gui/camera/window.h"
#include "vantrel/gui/imageViewer/viewCanvas.h"
#include "vantrel/util/threads.h"
#endif

using namespace vantrel;

namespace {

constexpr int WIDTH = 2048, HEIGHT = 2048;
constexpr int CAMERAS = 2;
// Longest wait for a run's frames before it is given up as failed.
constexpr double RUN_LIMIT_SECONDS = 300;

int frameCount() {
  const char* n = std::getenv("VANTREL_BENCH_FRAMES");
  int count = n ? std::atoi(n) : 40;
  return std::max(count, 2);
}

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double secondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Frames per second between the first and the last frame received: the first frame's time
// holds the connection and start-up, which are not the rate.
double rate(int frames, double span) { return frames > 1 && span > 0 ? (frames - 1) / span : 0.0; }

// What the summary prints, filled by the benchmarks.
struct Figures {
  std::vector<double> baselineFps;
  double baselineCpuPerFrame = 0;
  std::vector<double> cameraFps;
  double cameraCpuPerFrame = 0;
  double saveSeconds = 0;
  std::vector<int64_t> received, written;
  int planesChecked = 0, planesRight = 0;
  int64_t maxBacklog = 0;
  // The backlog when a quarter, half, three quarters and all of the frames had been received:
  // a bounded queue levels off, one that cannot keep up grows along the run.
  std::array<int64_t, 4> backlogAt{};
  std::vector<std::string> problems;
  std::string views = "not shown: built without the GUI library";
  std::vector<uint64_t> framesShown;
};
Figures figures;

// ---- Baseline: two bare readers, each fed by its own Python sender at the same time ----

void BM_TwoBareReaders(benchmark::State& state) {
  const int n = frameCount();
  for (auto _ : state) {
    bench::BareReader a, b;
    double cpu0 = cpuSeconds();
    auto start = std::chrono::steady_clock::now();
    {
      test::PythonPeer senderA({"send", a.uri(), std::to_string(n)}, false);
      test::PythonPeer senderB({"send", b.uri(), std::to_string(n)}, false);
      senderA.readLine(RUN_LIMIT_SECONDS);
      senderB.readLine(RUN_LIMIT_SECONDS);
    }
    double cpu = cpuSeconds() - cpu0;
    state.SetIterationTime(secondsBetween(start, std::chrono::steady_clock::now()));
    figures.baselineFps.clear();
    for (const bench::BareReader* r : {&a, &b}) {
      auto [first, last] = r->callSpan();
      figures.baselineFps.push_back(rate(static_cast<int>(r->calls()), secondsBetween(first, last)));
      // The sender's first call connects and warms up; the rate is taken from its end.
      if (r->calls() != static_cast<size_t>(n) + 1)
        state.SkipWithError(fmt::format("a bare reader got {} calls for {} frames and the warm-up", r->calls(), n).c_str());
    }
    figures.baselineCpuPerFrame = cpu / (CAMERAS * n);
    state.counters["reader 1 frames/s"] = figures.baselineFps[0];
    state.counters["reader 2 frames/s"] = figures.baselineFps[1];
    state.counters["CPU ms/frame"] = figures.baselineCpuPerFrame * 1e3;
  }
}

// ---- The program's path ----

// One camera's count of frames, and the proxy that switches its server off on the last one.
struct CameraTally {
  std::string name;
  std::shared_ptr<CameraHandler> handler;
  std::unique_ptr<remote::Proxy> stopper;
  int received = 0;
  std::chrono::steady_clock::time_point first, last;
  events::SubscriptionId subscription = 0;
};

// Reads section `index` of the saved file: its first and last pixel.
std::pair<uint16_t, uint16_t> planeEnds(std::ifstream& file, int64_t dataOffset, int64_t index) {
  const int64_t planeBytes = int64_t(WIDTH) * HEIGHT * 2;
  uint16_t first = 0, last = 0;
  file.seekg(dataOffset + index * planeBytes);
  file.read(reinterpret_cast<char*>(&first), 2);
  file.seekg(dataOffset + (index + 1) * planeBytes - 2);
  file.read(reinterpret_cast<char*>(&last), 2);
  if (!file) throw std::runtime_error(fmt::format("the saved file ends before section {}", index));
  return {first, last};
}

// Checks each section (repeat t, camera c) against the frame camera.py sends as its t-th: pixel
// i of frame t is (i + t) mod 65536.
void checkFile(const std::filesystem::path& path, int frames) {
  std::ifstream file(path, std::ios::binary);
  std::array<int32_t, 24> words{};
  file.read(reinterpret_cast<char*>(words.data()), sizeof words);
  if (!file) throw std::runtime_error("the saved file has no header");
  if (words[0] != WIDTH || words[1] != HEIGHT)
    throw std::runtime_error(fmt::format("the saved file's sections are {} x {}", words[0], words[1]));
  const int64_t dataOffset = 1024 + words[23];  // the extended header's length
  figures.planesChecked = figures.planesRight = 0;
  for (int t = 0; t < frames; ++t)
    for (int c = 0; c < CAMERAS; ++c) {
      auto [first, last] = planeEnds(file, dataOffset, int64_t(t) * CAMERAS + c);
      ++figures.planesChecked;
      if (first == t % 65536 && last == (WIDTH * HEIGHT - 1 + t) % 65536) ++figures.planesRight;
    }
}

#ifdef VANTREL_BENCH_VIEWS
bool gViews = false;
#endif

// Runs `wait` to its end while the toolkit goes on drawing, when the views are shown.
void waitWhileShowing(const std::function<void()>& wait) {
#ifdef VANTREL_BENCH_VIEWS
  if (gViews) {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
      try {
        wait();
      } catch (...) {
        failure = std::current_exception();
      }
      done = true;
    });
    while (!done) {
      wxTheApp->ProcessPendingEvents();
      wxYield();
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return;
  }
#endif
  wait();
}

void BM_TwoRemoteCamerasSavedAndShown(benchmark::State& state) {
  const int n = frameCount();
  for (auto _ : state) {
    std::vector<std::unique_ptr<test::PythonPeer>> servers;
    std::string depotText;
    for (int c = 1; c <= CAMERAS; ++c) {
      std::string name = fmt::format("cam{}", c);
      servers.push_back(test::PythonPeer::labServers({fmt::format("camera:{}:stream,size={}x{}", name, WIDTH, HEIGHT)}));
      depotText += fmt::format("[{}]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = {}\n", name,
                               servers.back()->uri(name));
    }
    // The bus is left as it is: the camera views listen on it.
    resetDepot();
    testsupport::buildDepot(depotText);
#ifdef VANTREL_BENCH_VIEWS
    // As at start-up, the window is made once the depot knows its cameras: a view for each.
    if (gViews && !gui::window()) gui::makeWindow(nullptr)->Show();
#endif

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CameraTally> tallies(CAMERAS);
    std::vector<std::shared_ptr<CameraHandler>> handlers;
    for (int c = 0; c < CAMERAS; ++c) {
      CameraTally& t = tallies[c];
      t.name = fmt::format("cam{}", c + 1);
      t.handler = std::dynamic_pointer_cast<CameraHandler>(depot().getHandlerWithName(t.name));
      if (!t.handler) throw std::runtime_error("the depot built no camera " + t.name);
      t.stopper = std::make_unique<remote::Proxy>(servers[c]->uri(t.name), 10);
      handlers.push_back(t.handler);
    }

    auto path = std::filesystem::temp_directory_path() / fmt::format("vantrel-remoteCameras-{}.mrc", getpid());
    std::map<std::string, int> perRepeat;
    for (auto& t : tallies) perRepeat[t.name] = 1;
    auto allReceived = [&] {
      return std::all_of(tallies.begin(), tallies.end(), [n](const CameraTally& t) { return t.received >= n; });
    };
    // The run lasts until every camera has sent its frames.
    auto runThread = [&] {
      std::unique_lock lock(mutex);
      if (!changed.wait_for(lock, std::chrono::duration<double>(RUN_LIMIT_SECONDS), allReceived))
        throw std::runtime_error("the cameras did not send their frames in time");
    };
    DataSaver saver(handlers, n, perRepeat, {}, runThread, path, 1.0, {"remote cameras benchmark"}, {});

    for (auto& t : tallies) {
      t.subscription = events::subscribe(events::named(events::NEW_IMAGE, t.name), [&, tally = &t](const events::Event&) {
        int64_t received = 0;
        {
          std::lock_guard lock(mutex);
          auto now = std::chrono::steady_clock::now();
          if (tally->received++ == 0) tally->first = now;
          tally->last = now;
          for (auto& other : tallies) received += other.received;
        }
        auto written = saver.writtenCounts();
        int64_t backlog = received - std::accumulate(written.begin(), written.end(), int64_t(0));
        bool last = false;
        {
          std::lock_guard lock(mutex);
          figures.maxBacklog = std::max(figures.maxBacklog, backlog);
          for (int q = 0; q < 4; ++q)
            if (received == int64_t(CAMERAS) * n * (q + 1) / 4) figures.backlogAt[q] = backlog;
          last = tally->received == n;
        }
        // The server's push waits for this call to return, so no frame follows the last one.
        if (last) tally->stopper->call("disable");
        changed.notify_all();
      });
    }
    saver.startCollecting();

    figures.maxBacklog = 0;
    figures.backlogAt = {};
    double cpu0 = cpuSeconds();
    auto start = std::chrono::steady_clock::now();
    for (auto& t : tallies) t.handler->setEnabled(true);
    std::string failure;
    waitWhileShowing([&] {
      try {
        saver.executeAndSave();
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    auto end = std::chrono::steady_clock::now();
    double cpu = cpuSeconds() - cpu0;
    state.SetIterationTime(secondsBetween(start, end));

    for (auto& t : tallies) events::unsubscribe(events::named(events::NEW_IMAGE, t.name), t.subscription);
    figures.cameraFps.clear();
    figures.received.clear();
    for (auto& t : tallies) {
      std::lock_guard lock(mutex);
      figures.cameraFps.push_back(rate(t.received, secondsBetween(t.first, t.last)));
      figures.received.push_back(t.received);
    }
    figures.written = saver.writtenCounts();
    figures.problems = saver.problems();
    if (!failure.empty()) figures.problems.push_back(failure);
    figures.cameraCpuPerFrame = cpu / (CAMERAS * n);
    figures.saveSeconds = secondsBetween(start, end);
#ifdef VANTREL_BENCH_VIEWS
    if (gViews) {
      figures.framesShown.clear();
      for (auto& t : tallies) {
        auto* view = gui::window()->viewFor(t.handler);
        figures.framesShown.push_back(view && view->canvas() ? view->canvas()->framesShown() : 0);
      }
    }
#endif
    for (auto& t : tallies) t.handler->setEnabled(false);
    try {
      checkFile(path, n);
    } catch (const std::exception& e) {
      figures.problems.push_back(e.what());
    }
    std::filesystem::remove(path);

    state.counters["cam1 frames/s"] = figures.cameraFps[0];
    state.counters["cam2 frames/s"] = figures.cameraFps[1];
    state.counters["CPU ms/frame"] = figures.cameraCpuPerFrame * 1e3;
    state.counters["max backlog"] = static_cast<double>(figures.maxBacklog);
    if (!figures.problems.empty()) state.SkipWithError(figures.problems.front().c_str());
    // The devices go before their servers, so that nothing calls a server that is gone.
    resetDepot();
  }
}

BENCHMARK(BM_TwoBareReaders)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoRemoteCamerasSavedAndShown)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void printSummary() {
  const int n = frameCount();
  fmt::print("\n{} x {} uint16 frames, {} per camera (VANTREL_BENCH_FRAMES), rates between first and last frame:\n",
             WIDTH, HEIGHT, n);
  fmt::print("  camera views: {}\n", figures.views);
  for (size_t i = 0; i < figures.baselineFps.size(); ++i)
    fmt::print("  bare socket reader {}          {:7.2f} frames/s\n", i + 1, figures.baselineFps[i]);
  const double baseline = std::accumulate(figures.baselineFps.begin(), figures.baselineFps.end(), 0.0);
  const double cameras = std::accumulate(figures.cameraFps.begin(), figures.cameraFps.end(), 0.0);
  const double baselineMean = figures.baselineFps.empty() ? 0 : baseline / figures.baselineFps.size();
  for (size_t i = 0; i < figures.cameraFps.size(); ++i)
    fmt::print("  camera cam{} (received, saved)  {:7.2f} frames/s  ratio to the bare readers' mean: {:.2f}\n", i + 1,
               figures.cameraFps[i], baselineMean > 0 ? figures.cameraFps[i] / baselineMean : 0.0);
  fmt::print("  both cameras / both bare readers: {:.2f} / {:.2f} frames/s, ratio {:.2f}\n", cameras, baseline,
             baseline > 0 ? cameras / baseline : 0.0);
  fmt::print("  CPU of this process per frame: bare readers {:.1f} ms, program's path {:.1f} ms\n",
             figures.baselineCpuPerFrame * 1e3, figures.cameraCpuPerFrame * 1e3);
  for (size_t i = 0; i < figures.received.size(); ++i)
    fmt::print("  cam{}: frames received {}, planes written {}{}\n", i + 1, figures.received[i],
               i < figures.written.size() ? figures.written[i] : -1,
               i < figures.framesShown.size() ? fmt::format(", frames shown {}", figures.framesShown[i]) : "");
  bool complete = figures.received.size() == figures.written.size() &&
                  std::equal(figures.received.begin(), figures.received.end(), figures.written.begin()) &&
                  figures.planesChecked > 0 && figures.planesRight == figures.planesChecked;
  fmt::print("  file read back: {} of {} sections hold the frame expected there\n", figures.planesRight,
             figures.planesChecked);
  fmt::print("  no plane missing: {}\n", complete ? "yes" : "NO");
  fmt::print("  largest backlog (frames received, not yet written): {} (of {} frames)\n", figures.maxBacklog,
             CAMERAS * n);
  fmt::print("  backlog at 1/4, 1/2, 3/4 and all of the frames received: {}, {}, {}, {}\n", figures.backlogAt[0],
             figures.backlogAt[1], figures.backlogAt[2], figures.backlogAt[3]);
  fmt::print("  (each view keeps only the newest frame; each camera server makes a new frame per push, the\n"
             "   bare readers' senders resend one)\n");
  for (const auto& p : figures.problems) fmt::print("  problem: {}\n", p);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The cameras read the user's stored settings: a fresh, empty store of this run's own.
  auto configDir = std::filesystem::temp_directory_path() / fmt::format("vantrel-remoteCameras-config-{}", getpid());
  std::filesystem::create_directories(configDir);
  userConfig::initialize(configDir);
#ifdef VANTREL_BENCH_VIEWS
  bool toolkit = false;
  if (std::getenv("DISPLAY")) {
    int toolkitArgc = 1;
    wxApp::SetInstance(new wxApp());
    toolkit = wxEntryStart(toolkitArgc, argv);
    if (toolkit) {
      wxTheApp->CallOnInit();
      setMainThreadDispatcher([](std::function<void()> job) { wxTheApp->CallAfter(std::move(job)); });
      gViews = true;
      figures.views = "shown (camera views window)";
    } else {
      figures.views = "not shown: the toolkit did not start";
    }
  } else {
    figures.views = "not shown: DISPLAY is unset (run under xvfb-run to show them)";
  }
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  userConfig::reset();
  std::filesystem::remove_all(configDir);
#ifdef VANTREL_BENCH_VIEWS
  if (toolkit) {
    if (gui::window()) gui::window()->Destroy();
    while (!wxTopLevelWindows.empty()) wxYield();
    clearMainThreadDispatcher();
    wxEntryCleanup();
  }
#endif
  return 0;
}
