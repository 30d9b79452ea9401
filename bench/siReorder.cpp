// The structured-illumination reorder of a run's file: 3 angles x 5 phases x 100 slices from two
// 512 x 512 uint16 cameras (1.5 GiB), streamed into (angle, Z, phase) order through a replacement
// file. Side by side, a plain sequential copy of the same bytes into a file beside it, flushed and
// renamed over the original as the reorder does: the limit of the page cache and disk. Prints
// both rates and their ratio, then the reorder's peak memory for a 20- and a 100-slice file. The
// directory is VANTREL_BENCH_DIR, or the system's temporary directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rateReporter.h"
#include "vantrel/experiment/dataSaver.h"
#include "vantrel/experiment/siFileReorder.h"
#include "vantrel/util/mrcHeader.h"
#include "vantrel/util/mrcWrite.h"
#include "vantrel/util/posixFile.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr int SIDE = 512, CAMERAS = 2, ANGLES = 3, PHASES = 5, SLICES = 100;
constexpr int64_t PLANE_BYTES = int64_t{SIDE} * SIDE * 2;

fs::path benchFile(const std::string& name) {
  const char* dir = std::getenv("VANTREL_BENCH_DIR");
  return (dir ? fs::path(dir) : fs::temp_directory_path()) / fmt::format("vantrel-bench-{}-{}.mrc", name, ::getpid());
}

// A run's file in collection order (Z, angle, phase), written as the saver lays it out.
int64_t writeRun(const fs::path& path, int slices) {
  const int64_t planes = int64_t{ANGLES} * PHASES * slices;
  const int64_t shape[] = {CAMERAS, 1, planes, SIDE, SIDE};
  MrcHeader hdr = makeHeaderForShape(shape, DType::UInt16, 0.1, 0.1, {525, 600});
  hdr.set("ImgSequence", MRC_SEQUENCE_WZT);
  hdr.set("NumIntegers", SAVER_RECORD_INTS);
  hdr.set("NumFloats", SAVER_RECORD_FLOATS);
  hdr.set("next", static_cast<double>(CAMERAS * planes * SAVER_RECORD_BYTES));
  MrcWriter writer(path, hdr);
  std::byte* raw = nullptr;
  NdArray plane = *NdArray::zeros(DType::UInt16, {SIDE, SIDE}, &raw);
  auto* px = reinterpret_cast<uint16_t*>(raw);
  for (int64_t s = 0; s < CAMERAS * planes; ++s) {
    px[0] = static_cast<uint16_t>(s);
    writer.writeSection(s, plane);
  }
  writer.close();
  return MRC_HEADER_SIZE + CAMERAS * planes * (SAVER_RECORD_BYTES + PLANE_BYTES);
}

fs::path sharedRun() {
  static const fs::path path = [] {
    fs::path p = benchFile("sim");
    writeRun(p, SLICES);
    return p;
  }();
  return path;
}

void BM_SIReorder(benchmark::State& state) {
  const fs::path path = sharedRun();
  // Each pass leaves a file of the same sizes, so the next one reorders it again.
  for (auto _ : state) reorderSIFile(path, "zap", {SLICES, ANGLES, PHASES});
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
}

void BM_PlainCopy(benchmark::State& state) {
  const fs::path path = sharedRun();
  const fs::path beside = path.string() + ".copy";
  std::vector<std::byte> buffer(PLANE_BYTES);
  for (auto _ : state) {
    PosixFile in(path, O_RDONLY);
    PosixFile out(beside, O_RDWR | O_CREAT | O_TRUNC);
    uint64_t offset = 0;
    for (size_t got; (got = in.readAt(offset, buffer)) > 0; offset += got)
      out.writeAt(offset, std::span(buffer).first(got));
    if (::fsync(out.fd()) != 0) state.SkipWithError("fsync failed");
    fs::rename(beside, path);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
}

BENCHMARK(BM_SIReorder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->Repetitions(7);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->Repetitions(7);

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::string(field).size() + 1, nullptr, 10);
  return -1;
}

struct Peak {
  long before, peak;  // KiB resident before the reorder, and the most during it
};

// Resident memory around one reorder: the high-water mark is reset just before it.
Peak reorderPeak(int slices) {
  const fs::path path = benchFile(fmt::format("sim-mem-{}", slices));
  writeRun(path, slices);
  std::ofstream("/proc/self/clear_refs") << "5";
  Peak p{statusKiB("VmRSS:"), 0};
  reorderSIFile(path, "zap", {slices, ANGLES, PHASES});
  p.peak = statusKiB("VmHWM:");
  fs::remove(path);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  // Memory first, in a process that has not yet held a plane: nothing is reused from earlier runs.
  constexpr double MIB = 1024.0 * 1024.0;
  std::vector<std::string> memory;
  for (int slices : {20, SLICES}) {
    Peak p = reorderPeak(slices);
    memory.push_back(fmt::format("  reorder of {:3d} slices ({:5.0f} MiB file): resident {} KiB before, peak {} KiB (+{} KiB)\n",
                                 slices,
                                 (MRC_HEADER_SIZE + double{CAMERAS} * ANGLES * PHASES * slices * (SAVER_RECORD_BYTES + PLANE_BYTES)) / MIB,
                                 p.before, p.peak, p.peak - p.before));
  }
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove(benchFile("sim"), ec);
  const double reorder = reporter.rate("BM_SIReorder", "median"), plain = reporter.rate("BM_PlainCopy", "median");
  fmt::print("\nMedians; {} x {} x {} planes from {} cameras of {} x {} uint16, in {}\n", ANGLES, PHASES, SLICES, CAMERAS,
             SIDE, SIDE, benchFile("x").parent_path().string());
  fmt::print("  reorder      {:8.1f} MiB/s\n  plain copy   {:8.1f} MiB/s\n", reorder / MIB, plain / MIB);
  if (plain > 0) fmt::print("  reorder / copy = {:.2f}\n", reorder / plain);
  fmt::print("Peak memory (a plane is {} KiB):\n", PLANE_BYTES / 1024);
  for (const auto& line : memory) fmt::print("{}", line);
  return 0;
}
