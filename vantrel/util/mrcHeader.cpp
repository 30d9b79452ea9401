/*
 * Keeps a 1024-byte MRC header as raw bytes and reads or changes it by field name. FIELDS says
 * where each field lies; get and writeElement look there and swap bytes on the way when swapped_
 * is set, so the buffer itself stays in its own byte order. Callers' changes pass through
 * mutableBytes, which refuses them on a read-only header. On top of this, detectSwapped works out
 * the order of raw bytes, init_simple and makeHeaderForShape fill in a header, and headerCounts
 * supplies shapeFromHdr and sectionIndex with the sizes they turn into axes and section positions.
 */
#include "vantrel/util/mrcHeader.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>


namespace vantrel {

namespace {

using K = MrcFieldKind;

// Each entry is the name, byte offset, number of elements, kind and bytes per element. Element i
// starts at offset + i * elementSize, so element 2 of "wave" is at 198 + 2 * 2 = 202.
constexpr std::array<MrcField, 35> FIELDS{{
    {"Num", 0, 3, K::Int32, 4},          {"PixelType", 12, 1, K::Int32, 4}, {"mst", 16, 3, K::Int32, 4},
    {"m", 28, 3, K::Int32, 4},           {"d", 40, 3, K::Float32, 4},       {"angle", 52, 3, K::Float32, 4},
    {"axis", 64, 3, K::Int32, 4},        {"mmm1", 76, 3, K::Float32, 4},    {"type", 88, 1, K::Int16, 2},
    {"nspg", 90, 1, K::Int16, 2},        {"next", 92, 1, K::Int32, 4},      {"dvid", 96, 1, K::Int16, 2},
    {"blank", 98, 30, K::Int8, 1},       {"NumIntegers", 128, 1, K::Int16, 2}, {"NumFloats", 130, 1, K::Int16, 2},
    {"sub", 132, 1, K::Int16, 2},        {"zfac", 134, 1, K::Int16, 2},     {"mm2", 136, 2, K::Float32, 4},
    {"mm3", 144, 2, K::Float32, 4},      {"mm4", 152, 2, K::Float32, 4},    {"ImageType", 160, 1, K::Int16, 2},
    {"LensNum", 162, 1, K::Int16, 2},    {"n1", 164, 1, K::Int16, 2},       {"n2", 166, 1, K::Int16, 2},
    {"v1", 168, 1, K::Int16, 2},         {"v2", 170, 1, K::Int16, 2},       {"mm5", 172, 2, K::Float32, 4},
    {"NumTimes", 180, 1, K::Int16, 2},   {"ImgSequence", 182, 1, K::Int16, 2}, {"tilt", 184, 3, K::Float32, 4},
    {"NumWaves", 196, 1, K::Int16, 2},   {"wave", 198, 5, K::Int16, 2},     {"zxy0", 208, 3, K::Float32, 4},
    {"NumTitles", 220, 1, K::Int32, 4},  {"title", 224, 10, K::Text, 80},
}};

// The fields must tile the 1024 bytes without gaps.
constexpr bool fieldsTile() {
  // Each offset must equal the end of the field before: "Num" ends at 0 + 3 * 4 = 12, where
  // "PixelType" starts, and "title" ends at 224 + 10 * 80 = 1024.
  int next = 0;
  for (const MrcField& f : FIELDS) {
    if (f.offset != next) return false;
    next += f.count * f.elementSize;
  }
  return next == static_cast<int>(MRC_HEADER_SIZE);
}
// Checked while compiling, so a wrong offset, count or size in the table stops the build.
static_assert(fieldsTile());

const MrcField& checkedElement(std::string_view name, int index) {
  const MrcField& f = mrcField(name);
  if (index < 0 || index >= f.count)
    throw MrcError(fmt::format("header field {} has {} elements, not an element {}", name, f.count, index));
  return f;
}

// The bounds run from the signed minimum to the unsigned maximum, -32768 to 65535 for Int16, so a
// bit pattern can be given in either form. get reads it back as signed: 40000 is stored and
// returns as -25536.
int64_t integerRange(const MrcField& f, bool upper) {
  int bits = f.elementSize * 8;
  return upper ? (int64_t{1} << bits) - 1 : -(int64_t{1} << (bits - 1));
}

}  // namespace

std::span<const MrcField> mrcFields() { return FIELDS; }

const MrcField& mrcField(std::string_view name) {
  for (const MrcField& f : FIELDS)
    if (f.name == name) return f;
  throw MrcError(fmt::format("no MRC header field '{}'", name));
}

MrcHeader::MrcHeader(ByteOrder order) {
  auto buffer = std::make_shared<std::array<std::byte, MRC_HEADER_SIZE>>();
  buffer->fill(std::byte{0});
  bytes_ = buffer->data();
  // Shares ownership of the buffer, so that bytes_ stays valid after this constructor returns.
  owner_ = buffer;
  swapped_ = vantrel::isSwapped(order);
}

MrcHeader::MrcHeader(std::byte* bytes, std::shared_ptr<const void> owner, bool swapped, bool writable)
    : bytes_(bytes), owner_(std::move(owner)), swapped_(swapped), writable_(writable) {}

// Copies nothing: the header works directly on the given bytes, so a setter on a writable view
// changes them in place. Holding owner keeps the memory alive for as long as the header needs it.
MrcHeader MrcHeader::view(std::byte* bytes, std::shared_ptr<const void> owner, bool swapped, bool writable) {
  return MrcHeader(bytes, std::move(owner), swapped, writable);
}

// A copy gets its own buffer, even when the source is a view. The bytes are taken over
// unconverted, so the new header must be created with the same swapped state.
MrcHeader::MrcHeader(const MrcHeader& other) : MrcHeader(swappedOrder(other.swapped_)) {
  std::memcpy(bytes_, other.bytes_, MRC_HEADER_SIZE);
}

MrcHeader& MrcHeader::operator=(const MrcHeader& other) {
  if (this != &other) *this = MrcHeader(other);
  return *this;
}

// The one gate for changes through setters and rawMutable. The text in why completes the message,
// as in "cannot set a header field: the header is read-only".
std::byte* MrcHeader::mutableBytes(const char* why) {
  if (!writable_) throw MrcError(fmt::format("cannot {}: the header is read-only", why));
  return bytes_;
}

std::span<std::byte, MRC_HEADER_SIZE> MrcHeader::rawMutable() {
  return std::span<std::byte, MRC_HEADER_SIZE>(mutableBytes("change the raw header"), MRC_HEADER_SIZE);
}

double MrcHeader::get(std::string_view name, int index) const {
  const MrcField& f = checkedElement(name, index);
  const std::byte* p = bytes_ + f.offset + index * f.elementSize;
  // Elements are copied out with memcpy because the buffer need not be aligned for their type.
  // Swapping is done on the unsigned bits, and only then are they read as signed or float. A
  // double holds each of these kinds exactly.
  switch (f.kind) {
    case K::Int8: return static_cast<double>(static_cast<int8_t>(*p));
    case K::Int16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      if (swapped_) v = byteSwap16(v);
      return static_cast<int16_t>(v);
    }
    case K::Int32: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      if (swapped_) v = byteSwap32(v);
      return static_cast<int32_t>(v);
    }
    case K::Float32: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      if (swapped_) v = byteSwap32(v);
      return std::bit_cast<float>(v);
    }
    case K::Text: break;
  }
  throw MrcError(fmt::format("header field {} is text, not a number", name));
}

// Float fields are refused rather than cut to a whole number. Passing through get's double is
// exact, since no integer field is wider than 32 bits.
int64_t MrcHeader::getInt(std::string_view name, int index) const {
  const MrcField& f = mrcField(name);
  if (f.kind == K::Float32 || f.kind == K::Text)
    throw MrcError(fmt::format("header field {} does not hold integers", name));
  return static_cast<int64_t>(get(name, index));
}

std::vector<double> MrcHeader::getVector(std::string_view name) const {
  const MrcField& f = mrcField(name);
  std::vector<double> out;
  for (int i = 0; i < f.count; ++i) out.push_back(get(name, i));
  return out;
}

void MrcHeader::writeElement(const MrcField& f, int index, double value) {
  std::byte* p = mutableBytes("set a header field") + f.offset + index * f.elementSize;
  if (f.kind == K::Text) throw MrcError(fmt::format("header field {} is text; use setTitle", f.name));
  // Floats skip the whole-number and range test below; the value is narrowed to float, so 0.1
  // reads back as the float nearest to it.
  if (f.kind == K::Float32) {
    uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(value));
    if (swapped_) bits = byteSwap32(bits);
    std::memcpy(p, &bits, 4);
    return;
  }
  // NaN and infinity, fractions such as 2.5, and values outside integerRange all throw before a
  // byte is changed. The test also keeps the cast to int64_t below defined.
  if (!std::isfinite(value) || value != std::floor(value) || value < static_cast<double>(integerRange(f, false)) ||
      value > static_cast<double>(integerRange(f, true)))
    throw MrcError(fmt::format("value {} does not fit header field {}", value, f.name));
  auto v = static_cast<int64_t>(value);
  if (f.kind == K::Int8) {
    *p = static_cast<std::byte>(static_cast<uint8_t>(v));
  } else if (f.kind == K::Int16) {
    uint16_t bits = static_cast<uint16_t>(v);
    if (swapped_) bits = byteSwap16(bits);
    std::memcpy(p, &bits, 2);
  } else {
    uint32_t bits = static_cast<uint32_t>(v);
    if (swapped_) bits = byteSwap32(bits);
    std::memcpy(p, &bits, 4);
  }
}

// Gives every element the same value: set("d", 1) fills all three.
void MrcHeader::set(std::string_view name, double value) {
  const MrcField& f = mrcField(name);
  for (int i = 0; i < f.count; ++i) writeElement(f, i, value);
}

void MrcHeader::set(std::string_view name, std::initializer_list<double> values) {
  setVector(name, std::span<const double>(values.begin(), values.size()));
}

void MrcHeader::setVector(std::string_view name, std::span<const double> values) {
  const MrcField& f = mrcField(name);
  if (static_cast<int>(values.size()) != f.count)
    throw MrcError(fmt::format("header field {} has {} elements, {} given", name, f.count, values.size()));
  // Each value is checked as it is written, so if the third does not fit, the first two already
  // hold their new values.
  for (int i = 0; i < f.count; ++i) writeElement(f, i, values[i]);
}

void MrcHeader::setAt(std::string_view name, int index, double value) {
  writeElement(checkedElement(name, index), index, value);
}

std::string MrcHeader::title(int index) const {
  const MrcField& f = checkedElement("title", index);
  const char* p = reinterpret_cast<const char*>(bytes_ + f.offset + index * f.elementSize);
  // A title that fills all 80 bytes has no closing zero, so the length is limited to the element
  // size.
  return std::string(p, strnlen(p, f.elementSize));
}

// The result has its own buffer in either case, so changing it leaves this header alone.
MrcHeader MrcHeader::inByteOrder(ByteOrder order) const {
  MrcHeader out(order);
  std::memcpy(out.bytes_, bytes_, MRC_HEADER_SIZE);  // byte and text fields carry over as they are
  if (out.swapped_ == swapped_) return out;
  // Reversing the bytes of each element keeps every value bit for bit (NaN payloads included).
  for (const MrcField& f : FIELDS)
    if (f.kind != K::Text && f.kind != K::Int8) swapWords(out.bytes_ + f.offset, f.count, f.elementSize);
  return out;
}

MrcHeader makeHdrArray(ByteOrder order) { return MrcHeader(order); }

// Uses the first 1024 bytes and ignores what follows. order states how those bytes are already
// laid out; nothing is converted.
MrcHeader makeHdrArray(std::span<const std::byte> buffer, ByteOrder order) {
  if (buffer.size() < MRC_HEADER_SIZE)
    throw MrcError(fmt::format("an MRC header needs {} bytes, {} given", MRC_HEADER_SIZE, buffer.size()));
  MrcHeader hdr(order);
  std::memcpy(hdr.rawMutable().data(), buffer.data(), MRC_HEADER_SIZE);
  return hdr;
}

MrcHeader implement_hdr(std::span<const std::byte, MRC_HEADER_SIZE> rawRecord, ByteOrder order) {
  return makeHdrArray(std::span<const std::byte>(rawRecord), order);
}

// Tries both readings of the first four integers: three sizes, which must not be negative, and the
// pixel type, which must be 0 to 7. Type 6 read the wrong way round is 100663296, which settles
// it. Type 0 is the same both ways, so the header can fit both readings and the later tests have
// to decide.
bool detectSwapped(std::span<const std::byte> header) {
  if (header.size() < 16) throw MrcError("too few bytes to tell the byte order of an MRC header");
  auto plausible = [&](bool swap) {
    for (int offset : {0, 4, 8, 12}) {
      uint32_t v;
      std::memcpy(&v, header.data() + offset, 4);
      auto value = static_cast<int32_t>(swap ? byteSwap32(v) : v);
      if (value < 0 || (offset == 12 && value > 7)) return false;
    }
    return true;
  };
  bool nativeOk = plausible(false), swappedOk = plausible(true);
  if (nativeOk != swappedOk) return swappedOk;
  if (header.size() >= 98) {
    // The file identifier, where a writer set it, names the order outright.
    uint16_t dvid;
    std::memcpy(&dvid, header.data() + 96, 2);
    if (dvid == MRC_DVID) return false;
    if (byteSwap16(dvid) == MRC_DVID) return true;
  }
  uint32_t nx;
  std::memcpy(&nx, header.data(), 4);
  // Last resort, judged by the width alone: 512 read in the wrong order is 131072, above 10000, so
  // the header is taken as swapped.
  return static_cast<int32_t>(nx) < 0 || static_cast<int32_t>(nx) > 10000;
}

// The last axis is x, the one before it y, and all the others multiply into the section count: (2,
// 3, 5, 256, 512) gives nx 512, ny 256 and nz 30. An empty shape gives 1 x 1 x 1.
void init_simple(MrcHeader& hdr, int mode, std::span<const int64_t> shape) {
  int64_t nx = 1, ny = 1, nz = 1;
  size_t n = shape.size();
  if (n == 1) {
    nx = shape[0];
  } else if (n >= 2) {
    nx = shape[n - 1];
    ny = shape[n - 2];
    for (size_t i = 0; i + 2 < n; ++i) {
      // Divides instead of multiplying first, so the limit is tested before nz could overflow; the
      // zero test keeps the division valid.
      if (shape[i] < 0 || (shape[i] != 0 && nz > std::numeric_limits<int32_t>::max() / shape[i]))
        throw MrcError(fmt::format("shape {} does not fit an MRC header", formatShape(shape)));
      nz *= shape[i];
    }
  }
  init_simple(hdr, mode, nx, ny, nz);
}

void init_simple(MrcHeader& hdr, int mode, int64_t nx, int64_t ny, int64_t nz) {
  for (int64_t v : {nx, ny, nz})
    if (v < 0 || v > std::numeric_limits<int32_t>::max())
      throw MrcError(fmt::format("size {} does not fit an MRC header", v));
  // Wipes the whole header, titles included, so anything else must be set after this call. The
  // sizes were checked first, so a refused size leaves the header untouched.
  std::memset(hdr.rawMutable().data(), 0, MRC_HEADER_SIZE);
  hdr.set("Num", {double(nx), double(ny), double(nz)});
  hdr.set("PixelType", mode);
  hdr.set("mst", 0);
  hdr.set("m", 1);
  hdr.set("d", 1);
  hdr.set("angle", 90);
  hdr.set("axis", {1, 2, 3});
  hdr.set("mmm1", {0, 100000, 5000});
  // detectSwapped looks for this mark at byte 96 when the sizes and pixel type fit both byte
  // orders.
  hdr.set("dvid", MRC_DVID);
  for (const char* mm : {"mm2", "mm3", "mm4", "mm5"}) hdr.set(mm, {0, 10000});
  hdr.set("NumTimes", 1);
  hdr.set("NumWaves", 1);
  hdr.set("wave", {999, 0, 0, 0, 0});
  // Everything else (type, nspg, next, blank, extended header counts, tilt, origin, titles) is 0.
}

DType MrcMode2dtype(int64_t code) {
  switch (code) {
    case 0: return DType::UInt8;
    case 1: return DType::Int16;
    case 2: return DType::Float32;
    case 3: return DType::Float32;
    case 4: return DType::Complex64;
    case 5: return DType::Int16;
    case 6: return DType::UInt16;
    case 7: return DType::Int32;
  }
  throw MrcError(fmt::format("Priism file supports pixeltype 0 to 7 - {} given", code));
}

// Not a full inverse of MrcMode2dtype: type 5 is read as Int16, which is written as 1.
int dtype2MrcMode(DType pixelType) {
  switch (pixelType) {
    case DType::UInt8: return 0;
    case DType::Int16: return 1;
    case DType::Float32: return 2;
    case DType::Complex64: return 4;
    case DType::UInt16: return 6;
    case DType::Int32: return 7;
    default: break;
  }
  throw MrcError(fmt::format("MRC does not support {} ({})", dtypeName(pixelType), dtypeName(pixelType)));
}

// A count of 0, as in a header where it was not filled in, is taken as 1. headerCounts divides by
// this and by headerWaves, so neither may return 0.
int64_t headerTimes(const MrcHeader& hdr) {
  int64_t n = hdr.getInt("NumTimes");
  if (n < 0) throw MrcError(fmt::format("negative number of time points in the header: {}", n));
  return n == 0 ? 1 : n;
}

int64_t headerWaves(const MrcHeader& hdr) {
  int64_t n = hdr.getInt("NumWaves");
  if (n < 0) throw MrcError(fmt::format("negative number of wavelengths in the header: {}", n));
  return n == 0 ? 1 : n;
}

namespace {
int64_t headerSequence(const MrcHeader& hdr) {
  int64_t s = hdr.getInt("ImgSequence");
  if (s < 0 || s > 2) throw MrcError(fmt::format("unknown section order ImgSequence {} (0 to 2)", s));
  return s;
}

struct Counts {
  int64_t nx, ny, nsec, nt, nw, nz;
};

Counts headerCounts(const MrcHeader& hdr) {
  Counts c{hdr.nx(), hdr.ny(), hdr.sections(), headerTimes(hdr), headerWaves(hdr), 0};
  if (c.nx < 0 || c.ny < 0 || c.nsec < 0)
    throw MrcError(fmt::format("negative size in the header: Num = ({}, {}, {})", c.nx, c.ny, c.nsec));
  // 30 sections with 2 time points and 3 wavelengths give 5 z positions.
  c.nz = c.nsec / c.nt / c.nw;
  return c;
}
}  // namespace

// Axes run from slowest to fastest as the sections lie in the file. With 2 wavelengths, 1 time
// point and 5 z positions, sequence 1 gives (5, 2, ny, nx) and the other two give (2, 5, ny, nx).
// ImgSequence is read, and so checked, only when there is more than one wavelength.
std::vector<int64_t> shapeFromHdr(const MrcHeader& hdr) {
  Counts c = headerCounts(hdr);
  const int64_t nx = c.nx, ny = c.ny, nt = c.nt, nw = c.nw, nz = c.nz;
  if (nw == 1) {
    // One wavelength: the section order cannot matter.
    if (nt == 1) return {c.nsec, ny, nx};
    if (nz == 1) return {nt, ny, nx};
    return {nt, nz, ny, nx};
  }
  int64_t seq = headerSequence(hdr);
  if (nt == 1) return seq == 1 ? std::vector<int64_t>{nz, nw, ny, nx} : std::vector<int64_t>{nw, nz, ny, nx};
  if (seq == 0) return {nw, nt, nz, ny, nx};
  if (seq == 1) return {nt, nz, nw, ny, nx};
  return {nt, nw, nz, ny, nx};
}

std::string axisOrderStr(const MrcHeader& hdr, bool onlyLetters) {
  const int64_t nt = headerTimes(hdr), nw = headerWaves(hdr);
  std::string letters;
  if (nt == 1 && nw == 1) {
    letters = "zyx";
  } else if (nw == 1) {
    letters = "tzyx";
  } else {
    int64_t seq = headerSequence(hdr);
    if (nt == 1)
      letters = seq == 1 ? "zwyx" : "wzyx";
    else
      letters = seq == 0 ? "wtzyx" : seq == 1 ? "tzwyx" : "twzyx";
  }
  if (onlyLetters) return letters;
  std::string out = "[";
  for (size_t i = 0; i < letters.size(); ++i) {
    if (i) out += ',';
    out += letters[i];
  }
  return out + "]";
}

// Counts sections from 0, with the fastest axis added last. For 2 wavelengths, 3 times and 5 z
// positions, w = 1, t = 0, z = 2 is section (1 * 3 + 0) * 5 + 2 = 17 in sequence 0, (0 * 5 + 2) *
// 2 + 1 = 5 in sequence 1 and (0 * 2 + 1) * 5 + 2 = 7 in sequence 2. The arguments are not checked
// against the counts.
int64_t sectionIndex(const MrcHeader& hdr, int64_t w, int64_t t, int64_t z) {
  Counts c = headerCounts(hdr);
  if (c.nw == 1) return t * c.nz + z;  // every order agrees without wavelengths
  switch (headerSequence(hdr)) {
    case 0: return (w * c.nt + t) * c.nz + z;
    case 1: return (t * c.nz + z) * c.nw + w;
    default: return (t * c.nw + w) * c.nz + z;
  }
}

void setTitle(MrcHeader& hdr, std::string_view text, int index) {
  // -1 means the next free title. With ten titles present this gives index 10, which the next test
  // refuses.
  if (index == -1) index = static_cast<int>(std::max<int64_t>(0, hdr.getInt("NumTitles")));
  if (index < 0 || index >= MRC_MAX_TITLES) throw MrcError("Mrc only support up to 10 titles (0<=i<10)");
  if (text.size() > static_cast<size_t>(MRC_TITLE_LENGTH))
    throw MrcError("Mrc only support title up to 80 characters");
  const MrcField& f = mrcField("title");
  std::byte* p = hdr.rawMutable().data() + f.offset + index * f.elementSize;
  // Clears the old title first, so a shorter text does not keep the end of a longer one.
  std::memset(p, 0, f.elementSize);
  std::memcpy(p, text.data(), text.size());
  // The count only grows: replacing title 0 of 3 leaves 3, while setting title 4 makes it 5.
  if (hdr.getInt("NumTitles") < index + 1) hdr.set("NumTitles", index + 1);
}

MrcHeader makeHeaderForShape(std::span<const int64_t> shape, DType pixelType, double xySize, double zSize,
                             const std::vector<int>& wavelengths, ByteOrder order) {
  if (shape.size() != 5)
    throw MrcError(fmt::format("a header shape has five axes (w, t, z, y, x), not {}", formatShape(shape)));
  const int64_t w = shape[0], t = shape[1];
  // The limit is the signed 32767 because writeElement would also take 40000, which headerTimes
  // would then read as negative and refuse.
  for (int64_t n : {w, t})
    if (n < 0 || n > std::numeric_limits<int16_t>::max())
      throw MrcError(fmt::format("{} wavelengths or time points do not fit an MRC header", n));
  MrcHeader hdr(order);
  // Comes before the other settings because it clears the header. It also stores w * t * z as the
  // number of sections.
  init_simple(hdr, dtype2MrcMode(pixelType), shape);
  hdr.set("NumTimes", static_cast<double>(t));
  hdr.set("NumWaves", static_cast<double>(w));
  for (int i = 0; i < 5; ++i)
    hdr.setAt("wave", i, i < static_cast<int>(wavelengths.size()) ? wavelengths[i] : 0);
  hdr.set("ImgSequence", MRC_SEQUENCE_ZWT);
  hdr.set("d", {xySize, xySize, zSize});
  return hdr;
}

std::string formatShape(std::span<const int64_t> shape) {
  std::string out = "(";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ", ";
    out += fmt::to_string(shape[i]);
  }
  // One axis is written with a closing comma, as "(5,)"; no axes give "()".
  if (shape.size() == 1) out += ",";
  return out + ")";
}

}  // namespace vantrel
