// Writing 2048 x 2048 16-bit planes into an MRC file through MrcWriter (each plane placed at its
// section's offset, as an experiment saves images), against plain sequential write() of the same
// bytes into the same directory: the physical limit of the page cache and disk. Prints both rates
// and their ratio. The directory is VANTREL_BENCH_DIR, or the system's temporary directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "rateReporter.h"
#include "vantrel/util/Mrc.h"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

constexpr int64_t SIDE = 2048;
constexpr int64_t PLANES_PER_FILE = 32;  // 256 MiB; writing wraps to the first plane after that
// Two bytes per uint16 pixel: 2048 * 2048 * 2 = 8,388,608 bytes, or 8 MiB a plane.
constexpr int64_t PLANE_BYTES = SIDE * SIDE * 2;

// The process id keeps simultaneous runs apart, and the name keeps the two benchmarks' files
// apart.
fs::path benchFile(const char* name) {
  const char* dir = std::getenv("VANTREL_BENCH_DIR");
  return (dir ? fs::path(dir) : fs::temp_directory_path()) / fmt::format("vantrel-bench-{}-{}.mrc", name, ::getpid());
}

std::shared_ptr<NdArray> plane() {
  std::byte* out = nullptr;
  auto p = NdArray::zeros(DType::UInt16, {SIDE, SIDE}, &out);
  // The cast keeps the low 16 bits, so the ramp wraps: pixel 9363 gives 65541, stored as 5.
  for (int64_t i = 0; i < SIDE * SIDE; ++i) reinterpret_cast<uint16_t*>(out)[i] = static_cast<uint16_t>(i * 7);
  return p;
}

void writerPlanes(benchmark::State& state, ByteOrder order) {
  const fs::path path = benchFile("writer");
  const int64_t shape[] = {1, 1, PLANES_PER_FILE, SIDE, SIDE};
  auto image = plane();
  {
    // The writer's scope ends before the file is removed below. Both its construction and close()
    // fall outside the timed loop.
    MrcWriter writer(path, makeHeaderForShape(shape, DType::UInt16, 0.1, 0.2, {}, order));
    int64_t section = 0;
    for (auto _ : state) {
      writer.writeSection(section, *image);
      section = (section + 1) % PLANES_PER_FILE;
    }
    writer.close();
  }
  // This yields the bytes_per_second counter, which the reporter must find to keep a rate for the
  // summary.
  state.SetBytesProcessed(state.iterations() * PLANE_BYTES);
  fs::remove(path);
}

void BM_MrcWriterPlanes(benchmark::State& state) { writerPlanes(state, ByteOrder::Native); }
void BM_MrcWriterPlanesSwapped(benchmark::State& state) {
  // Picks whichever order is foreign to the host: Big on a little-endian machine, Little on a
  // big-endian one.
  writerPlanes(state, isSwapped(ByteOrder::Big) ? ByteOrder::Big : ByteOrder::Little);
}

void BM_PlainWritePlanes(benchmark::State& state) {
  const fs::path path = benchFile("plain");
  auto image = plane();
  PosixFile file(path, O_WRONLY | O_CREAT | O_TRUNC);
  // A blank header of the MRC size puts the first plane after a header, as in a real file.
  std::vector<std::byte> header(MRC_HEADER_SIZE);
  file.writeAll(header);
  int64_t written = 0;
  for (auto _ : state) {
    // After 32 planes, go back to just behind the header, so that later passes overwrite the same
    // range as the writer's wrapping section number does.
    if (written == PLANES_PER_FILE) {
      ::lseek(file.fd(), MRC_HEADER_SIZE, SEEK_SET);
      written = 0;
    }
    ssize_t n = ::write(file.fd(), image->data, PLANE_BYTES);
    // A failed write returns -1 and is caught here too; the reporter keeps no rate for a run with
    // an error.
    if (n != PLANE_BYTES) state.SkipWithError("short write");
    ++written;
  }
  file.close();
  state.SetBytesProcessed(state.iterations() * PLANE_BYTES);
  fs::remove(path);
}

BENCHMARK(BM_MrcWriterPlanes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainWritePlanes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MrcWriterPlanesSwapped)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Rates are looked up by bare function name, without the min_time suffix. A benchmark that was
  // filtered out or failed reads as 0.
  auto rate = [&](const char* name) { return reporter.rate(name); };
  const double ours = rate("BM_MrcWriterPlanes"), plain = rate("BM_PlainWritePlanes"),
               swapped = rate("BM_MrcWriterPlanesSwapped");
  constexpr double MIB = 1024.0 * 1024.0;
  fmt::print("\n2048 x 2048 uint16 planes into {}\n", benchFile("x").parent_path().string());
  // Rates are in bytes per second: 838,860,800 prints as 800 MiB/s and 100 planes/s.
  fmt::print("  MrcWriter, native order   {:8.1f} MiB/s  {:6.1f} planes/s\n", ours / MIB, ours / PLANE_BYTES);
  fmt::print("  plain write()             {:8.1f} MiB/s  {:6.1f} planes/s\n", plain / MIB, plain / PLANE_BYTES);
  fmt::print("  MrcWriter, swapped order  {:8.1f} MiB/s  {:6.1f} planes/s\n", swapped / MIB, swapped / PLANE_BYTES);
  // Without a plain rate there is nothing to divide by, so the ratio is left out.
  if (plain > 0) fmt::print("  MrcWriter / write() = {:.2f}\n", ours / plain);
  return 0;
}
