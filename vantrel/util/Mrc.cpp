/*
 * Opens MRC files by mapping them into memory and describing the mapped bytes as arrays. The
 * constructor reads the header, detects the byte order, has the layout computed, maps the file and
 * then sets up the views over it. Those views share ownership of the mapping, so an array copied
 * out of Mrc stays valid after close(). data() gives pixels in native order, copying them on first
 * use if the file's bytes cannot be used directly. loadHeader is a separate path that reads just
 * the headers and maps nothing.
 */
#include "vantrel/util/Mrc.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "vantrel/util/posixFile.h"

namespace vantrel {

namespace {

// Unmaps in its destructor, which runs when the last shared_ptr to it goes. MAP_FAILED marks
// "nothing mapped", because mmap does not report failure with a null pointer.
struct Mapping {
  void* base = MAP_FAILED;
  size_t length = 0;
  ~Mapping() {
    if (base != MAP_FAILED) ::munmap(base, length);
  }
};

[[noreturn]] void failMapping(const std::filesystem::path& path, int error) {
  throw MrcError(path, fmt::format("cannot map the file: {}", std::strerror(error)));
}

// Maps the file, followed by zero pages up to `needed` bytes when the file is shorter.
std::shared_ptr<Mapping> mapFile(const PosixFile& file, uint64_t fileSize, uint64_t needed, bool writable) {
  const int prot = PROT_READ | (writable ? PROT_WRITE : 0);
  // With MAP_SHARED, writes to the mapped pages reach the file.
  const int share = writable ? MAP_SHARED : MAP_PRIVATE;
  auto m = std::make_shared<Mapping>();
  if (needed <= fileSize) {
    m->base = ::mmap(nullptr, fileSize, prot, share, file.fd(), 0);
    if (m->base == MAP_FAILED) failMapping(file.path(), errno);
    m->length = fileSize;
    return m;
  }
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: 10000 needed bytes with 4096-byte pages give 14095 / 4096 = 3 pages,
  // or 12288 bytes.
  const uint64_t total = (needed + page - 1) / page * page;
  // Reserving the full range first gives MAP_FIXED below a place where it replaces just these
  // pages and no other mapping. Pages after the file's last one stay anonymous: they read as zero
  // and are not backed by the file.
  m->base = ::mmap(nullptr, total, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m->base == MAP_FAILED) failMapping(file.path(), errno);
  // Set before the second mmap, so that if it fails the destructor releases the whole range.
  m->length = total;
  // The file over the start of the zero region; the rest of its last page reads as zero too.
  if (::mmap(m->base, fileSize, prot, share | MAP_FIXED, file.fd(), 0) == MAP_FAILED) failMapping(file.path(), errno);
  return m;
}

NdArray nativeCopy(const NdArray& source) {
  std::byte* out = nullptr;
  NdArray copy = *NdArray::zeros(source.dtype, source.shape, &out);
  std::memcpy(out, source.data, source.nbytes());
  if (source.bigEndian != NATIVE_IS_BIG) swapElements(out, source.count(), source.dtype);
  copy.bigEndian = NATIVE_IS_BIG;
  return copy;
}

// Copies `count` records' integer or float part (`values` words at word `first` of each record).
NdArray recordColumns(const std::byte* records, uint64_t count, uint64_t recordBytes, int first, int values,
                      DType type, bool swapped) {
  std::byte* out = nullptr;
  NdArray a = *NdArray::zeros(type, {static_cast<int64_t>(count), values}, &out);
  // Gathers one part of the interleaved records into a dense table of 4-byte values. With records
  // of 160 bytes, first = 8 and values = 32, record 2 is read from byte 2 * 160 + 8 * 4 = 352 and
  // written to byte 2 * 32 * 4 = 256.
  for (uint64_t r = 0; r < count; ++r)
    std::memcpy(out + r * values * 4, records + r * recordBytes + first * 4, values * 4);
  if (swapped) swapWords(out, a.count(), 4);
  a.bigEndian = NATIVE_IS_BIG;
  return a;
}

std::array<std::byte, MRC_HEADER_SIZE> readHeaderBytes(const PosixFile& file, uint64_t fileSize) {
  if (fileSize < MRC_HEADER_SIZE)
    throw MrcError(file.path(), fmt::format("file too short for an MRC header: {} bytes", fileSize));
  std::array<std::byte, MRC_HEADER_SIZE> bytes{};
  // The size was checked above, but another process may shorten the file before the read, so the
  // count is checked as well.
  if (file.readAt(0, bytes) != MRC_HEADER_SIZE)
    throw MrcError(file.path(), "file too short for an MRC header: it shrank while being read");
  return bytes;
}

}  // namespace

Mrc::Mrc(const std::filesystem::path& path, std::string_view mode) {
  std::error_code ec;
  // An absolute path keeps later error messages right if the working directory changes. If it
  // cannot be formed, the path is kept as given.
  path_ = std::filesystem::absolute(path, ec);
  if (ec) path_ = path;
  if (mode != "r" && mode != "r+") throw MrcError(path_, fmt::format("unknown open mode '{}' (r or r+)", mode));
  writable_ = mode == "r+";
  PosixFile file(path_, writable_ ? O_RDWR : O_RDONLY);
  const uint64_t fileSize = file.regularFileSize();
  auto headerBytes = readHeaderBytes(file, fileSize);
  swapped_ = detectSwapped(headerBytes);
  // Layout errors are raised without knowing the file, so they are thrown again with the path
  // added.
  try {
    layout_ = describeLayout(makeHdrArray(headerBytes, swappedOrder(swapped_)), fileSize);
  } catch (const MrcError& e) {
    throw MrcError(path_, e.problem());
  }

  auto mapping = mapFile(file, fileSize, layout_.dataOffset + layout_.dataBytes(), writable_);
  // A mapping outlives the descriptor it was made from, so the file can be closed here.
  file.close();
  base_ = static_cast<std::byte*>(mapping->base);
  mapping_ = mapping;
  hdr_ = MrcHeader::view(base_, mapping_, swapped_, writable_);

  e_.dtype = DType::UInt8;
  e_.shape = {static_cast<int64_t>(layout_.extendedBytes)};
  e_.data = base_ + MRC_HEADER_SIZE;
  e_.owner = mapping_;

  fileData_.dtype = layout_.dtype;
  fileData_.shape = layout_.shape;
  fileData_.data = base_ + layout_.dataOffset;
  fileData_.owner = mapping_;
  // The file is big-endian when exactly one of the two flags holds: on a little-endian machine
  // (false) a swapped file (true) gives true.
  fileData_.bigEndian = NATIVE_IS_BIG != swapped_;

  // The record tables are native-order copies, so changing them does not change the file. Without
  // records both optionals stay empty.
  if (layout_.recordBytes) {
    const std::byte* records = base_ + MRC_HEADER_SIZE;
    extInts_ = recordColumns(records, layout_.recordCount, layout_.recordBytes, 0, layout_.numIntegers, DType::Int32,
                             swapped_);
    extFloats_ = recordColumns(records, layout_.recordCount, layout_.recordBytes, layout_.numIntegers,
                               layout_.numFloats, DType::Float32, swapped_);
  }

  if (layout_.truncated())
    fmt::print(stdout, "** WARNING **: file truncated - shape from header: {}. Expected to get {} pixels but got {} pixels\n",
               formatShape(layout_.headerShape), layout_.headerPixels, layout_.presentPixels);
}

// mapping_ doubles as the open flag: close() resets it, and the accessors call this first.
void Mrc::checkOpen() const {
  if (!mapping_) throw MrcError(path_, "the file is closed");
}

MrcHeader& Mrc::hdr() {
  checkOpen();
  return *hdr_;
}

const MrcHeader& Mrc::hdr() const {
  checkOpen();
  return *hdr_;
}

const NdArray& Mrc::e() const {
  checkOpen();
  return e_;
}

const NdArray& Mrc::fileData() const {
  checkOpen();
  return fileData_;
}

const NdArray& Mrc::data() const {
  checkOpen();
  std::lock_guard lock(dataLock_);
  if (!data_) {
    // The mapped pixels are handed out directly if they are in native order and start at a
    // multiple of the element size. With 4-byte elements an offset of 1114 leaves a remainder of
    // 2, so the pixels are copied. The lock keeps two threads from both making that copy.
    const bool aligned = layout_.dataOffset % dtypeSize(layout_.dtype) == 0;
    data_ = (!swapped_ && aligned) ? fileData_ : nativeCopy(fileData_);
  }
  return *data_;
}

const std::optional<NdArray>& Mrc::extInts() const {
  checkOpen();
  return extInts_;
}

const std::optional<NdArray>& Mrc::extFloats() const {
  checkOpen();
  return extFloats_;
}

std::string Mrc::axisOrderStr() const { return vantrel::axisOrderStr(hdr()); }

// Points at the file's own bytes, so pixels have to be written in the file's byte order. If data()
// had to make a copy, that copy does not show these writes.
std::byte* Mrc::writablePixels() {
  checkOpen();
  if (!writable_) throw MrcError(path_, "opened read-only");
  return base_ + layout_.dataOffset;
}

// Drops this object's views and its share of the mapping; the memory is unmapped once no copied
// array holds it either. References obtained from the accessors end here. A second call finds
// everything empty and changes nothing.
void Mrc::close() {
  std::lock_guard lock(dataLock_);
  hdr_.reset();
  e_ = NdArray{};
  fileData_ = NdArray{};
  data_.reset();
  extInts_.reset();
  extFloats_.reset();
  base_ = nullptr;
  mapping_.reset();
}

BoundImage bindFile(const std::filesystem::path& path, bool writable) {
  auto mrc = std::make_shared<Mrc>(path, writable ? "r+" : "r");
  // The Mrc is returned along with its pixels, which keeps the document open for as long as the
  // caller holds the result.
  return {mrc->data(), mrc};
}

MrcFileHeader loadHeader(const std::filesystem::path& path) {
  PosixFile file(path, O_RDONLY);
  const uint64_t fileSize = file.regularFileSize();
  // The default MrcHeader is a placeholder, replaced on the next line once the byte order can be
  // detected from the raw bytes.
  MrcFileHeader out{.hdr = MrcHeader(), .raw = readHeaderBytes(file, fileSize), .extInts = {}, .extFloats = {}};
  out.hdr = makeHdrArray(out.raw, swappedOrder(detectSwapped(out.raw)));
  try {
    int64_t next = out.hdr.extendedBytes();
    if (next < 0) throw MrcError(fmt::format("negative extended header size: next = {}", next));
    // readHeaderBytes has ensured that fileSize is at least the header size, so the subtraction
    // cannot wrap. The negative case is refused first, since the cast would turn it into a huge
    // number.
    if (static_cast<uint64_t>(next) > fileSize - MRC_HEADER_SIZE)
      throw MrcError(fmt::format("extended header of {} bytes runs past the end of the file ({} bytes)", next, fileSize));
    std::vector<std::byte> ext(static_cast<size_t>(next));
    if (file.readAt(MRC_HEADER_SIZE, ext) != ext.size())
      throw MrcError("the extended header shrank while being read");
    std::tie(out.extInts, out.extFloats) = getExtendedHeader(ext, out.hdr);
  } catch (const MrcError& e) {
    // An error that already names its file passes unchanged; the ones raised above carry no path
    // and get it here.
    if (!e.path().empty()) throw;
    throw MrcError(file.path(), e.problem());
  }
  return out;
}

}  // namespace vantrel
