// The data saver end to end: 2048 x 2048 16-bit frames published as "new image" events, queued,
// placed and written with their extended-header records by the saver's writer thread, and the file
// finished. Side by side, plain sequential write() of the same bytes (header, extended header and
// planes) into the same directory: the physical limit of the page cache and disk. Prints both
// rates and their ratio. The directory is VANTREL_BENCH_DIR, or the system's temporary directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "rateReporter.h"
#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/experiment/dataSaver.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/util/posixFile.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr int SIDE = 2048;
constexpr int FRAMES = 32;  // per saved file: 256 MiB
constexpr int64_t PLANE_BYTES = int64_t{SIDE} * SIDE * 2;
constexpr const char* CAMERA_NAME = "bench camera";

fs::path benchFile(const char* name) {
  const char* dir = std::getenv("VANTREL_BENCH_DIR");
  return (dir ? fs::path(dir) : fs::temp_directory_path()) / fmt::format("vantrel-bench-{}-{}.mrc", name, ::getpid());
}

// A few distinct frames, shared as cameras share them with every subscriber.
std::vector<std::shared_ptr<const NdArray>> frames() {
  std::vector<std::shared_ptr<const NdArray>> out;
  for (int f = 0; f < 4; ++f) {
    std::byte* raw = nullptr;
    auto p = NdArray::zeros(DType::UInt16, {SIDE, SIDE}, &raw);
    auto* px = reinterpret_cast<uint16_t*>(raw);
    for (int64_t i = 0; i < int64_t{SIDE} * SIDE; ++i) px[i] = static_cast<uint16_t>(i * 7 + f * 1000);
    out.push_back(p);
  }
  return out;
}

void BM_DataSaverFrames(benchmark::State& state) {
  events::resetBus();
  resetDepot();
  CameraHandler::Callbacks cb;
  cb.setEnabled = [](const std::string&, bool on) { return on; };
  cb.getImageSize = [](const std::string&) { return std::pair{SIDE, SIDE}; };
  auto camera = CameraHandler::create(CAMERA_NAME, "cameras", cb, TRIGGER_BEFORE);
  const auto images = frames();
  const std::string event = events::named(events::NEW_IMAGE, CAMERA_NAME);
  const fs::path path = benchFile("saver");
  for (auto _ : state) {
    {
      // One image per repeat: every frame is a time point of its own.
      DataSaver saver({camera}, FRAMES, {{CAMERA_NAME, 1}}, {}, {}, path, 1, {}, {});
      saver.startCollecting();
      for (int i = 0; i < FRAMES; ++i) events::publish(event, {Value(images[i % images.size()]), 0.01 * i});
      saver.executeAndSave();
    }
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * FRAMES * PLANE_BYTES);
  events::resetBus();
}

void BM_PlainWriteFrames(benchmark::State& state) {
  const auto images = frames();
  const fs::path path = benchFile("plain");
  const std::vector<std::byte> header(MRC_HEADER_SIZE + SAVER_RECORD_BYTES * FRAMES);
  for (auto _ : state) {
    {
      PosixFile file(path, O_WRONLY | O_CREAT | O_TRUNC);
      file.writeAll(header);
      for (int i = 0; i < FRAMES; ++i) {
        const NdArray& image = *images[i % images.size()];
        if (::write(file.fd(), image.data, PLANE_BYTES) != PLANE_BYTES) state.SkipWithError("short write");
      }
      file.close();
    }
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * FRAMES * PLANE_BYTES);
}

// One file per run, many runs, interleaved (see main), so that load from elsewhere on the machine
// falls on both alike. The summary compares medians: on this machine the kernel now and then takes
// several times longer over one file, whoever writes it, and such a run would swamp a mean.
BENCHMARK(BM_DataSaverFrames)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->Repetitions(41);
BENCHMARK(BM_PlainWriteFrames)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->Repetitions(41);

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of the two benchmarks run in random order unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto rate = [&](const char* name) { return reporter.rate(name, "median"); };
  const double saver = rate("BM_DataSaverFrames"), plain = rate("BM_PlainWriteFrames");
  constexpr double MIB = 1024.0 * 1024.0;
  fmt::print("\nMedians; {} frames of 2048 x 2048 uint16 per file, into {}\n", FRAMES, benchFile("x").parent_path().string());
  fmt::print("  DataSaver (events, queue, writer)  {:8.1f} MiB/s  {:6.1f} frames/s\n", saver / MIB,
             saver / PLANE_BYTES);
  fmt::print("  plain write()                      {:8.1f} MiB/s  {:6.1f} frames/s\n", plain / MIB,
             plain / PLANE_BYTES);
  if (plain > 0) fmt::print("  DataSaver / write() = {:.2f}\n", saver / plain);
  auto mean = [&](const char* name) { return reporter.rate(name, "mean"); };
  if (mean("BM_PlainWriteFrames") > 0)
    fmt::print("  (means of the rates: {:.1f} and {:.1f} MiB/s, ratio {:.2f})\n", mean("BM_DataSaverFrames") / MIB,
               mean("BM_PlainWriteFrames") / MIB, mean("BM_DataSaverFrames") / mean("BM_PlainWriteFrames"));
  return 0;
}
