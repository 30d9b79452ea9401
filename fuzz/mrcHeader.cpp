// Fuzzes MRC reading: the bytes are parsed as a header and extended header, then opened as a
// file (an in-memory file reached by path) through the mapping, and every pixel handed out is
// read. Anything but an MrcError, or any read outside the data, is a finding.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vantrel/util/Mrc.h"
#include "vantrel/util/datadoc.h"

using namespace vantrel;

namespace {

int memoryFile = -1;
std::string memoryPath;

// The extended-header arrays follow the header's section count, not the input's size (records
// the file lacks read as zero), so a 1 KB input may ask for gigabytes; that path is covered by a
// unit test. Here they are built only when small, to keep within the fuzzer's memory limit.
bool smallRecordArrays(const MrcHeader& hdr) {
  __int128 planes = hdr.sections();
  __int128 values = static_cast<__int128>(hdr.getInt("NumIntegers")) + hdr.getInt("NumFloats");
  return planes >= 0 && values >= 0 && planes * values * 4 <= (1 << 20);
}

unsigned touch(const NdArray& a) {
  unsigned sum = 0;
  for (size_t i = 0; i < a.nbytes(); ++i) sum += static_cast<unsigned>(a.data[i]);
  return sum;
}

void parse(std::span<const std::byte> bytes) {
  MrcHeader hdr = makeHdrArray(bytes, swappedOrder(detectSwapped(bytes)));
  for (const MrcField& f : mrcFields())
    if (f.kind != MrcFieldKind::Text) hdr.getVector(f.name);
  for (int i = 0; i < MRC_MAX_TITLES; ++i) hdr.title(i);
  MrcLayout layout = describeLayout(hdr, bytes.size());
  axisOrderStr(hdr, false);
  if (smallRecordArrays(hdr))
    getExtendedHeader(bytes.subspan(MRC_HEADER_SIZE, layout.extendedBytes), hdr);
}

volatile unsigned sink;

void open(size_t size) {
  Mrc mrc(memoryPath);
  sink = touch(mrc.fileData()) + touch(mrc.data()) + touch(mrc.e());
  if (mrc.extInts()) sink = touch(*mrc.extInts()) + touch(*mrc.extFloats());
  if (!smallRecordArrays(mrc.hdr())) return;
  DataDoc doc(memoryPath);
  sink = touch(doc.imageArray) + touch(doc.extendedHeaderFloats) + static_cast<unsigned>(doc.averages.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memoryFile = memfd_create("mrc-fuzz", MFD_CLOEXEC);
  if (memoryFile < 0) return perror("memfd_create"), 1;
  memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
  // Truncated files print a warning on standard output; keep the fuzzer's output readable.
  int devNull = ::open("/dev/null", O_WRONLY);
  if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  if (size >= MRC_HEADER_SIZE) {
    try {
      parse(bytes);
    } catch (const MrcError&) {
    }
  }
  if (::ftruncate(memoryFile, 0) != 0 || ::pwrite(memoryFile, data, size, 0) != static_cast<ssize_t>(size)) abort();
  try {
    open(size);
  } catch (const MrcError&) {
  }
  return 0;
}
