/*
 * Writes MRC files piece by piece at offsets computed from the header. The MrcWriter constructor
 * validates the layout, creates the file and writes the header; records and sections can then come
 * in any order, since each has a fixed place, and close ends the run. writeDataAsMrc drives this
 * for a whole array: makeHeaderFor builds the header with its intensity ranges, then the planes go
 * out one by one. Data in the other byte order are swapped in `scratch_`, which records and
 * sections share, so calls on one writer must not overlap.
 */
#include "vantrel/util/mrcWrite.h"

#include <fcntl.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#include "vantrel/util/mrcLayout.h"

namespace vantrel {

void writeMrcHeader(const MrcHeader& header, const PosixFile& file) {
  // The raw bytes are already encoded in the header's own byte order, so nothing is swapped here.
  file.writeAt(0, header.raw());
}

MrcWriter::MrcWriter(const std::filesystem::path& path, const MrcHeader& header) : header_(header) {
  // Check the layout before the file is created, so a bad header leaves no file behind.
  dtype_ = MrcMode2dtype(header.pixelType());
  // Different codes can read as one dtype (3 as float32, 5 as int16), but dtype2MrcMode returns a
  // single code for it. A code that does not survive the round trip is refused.
  if (dtype2MrcMode(dtype_) != header.pixelType())
    throw MrcError(path, fmt::format("pixel type {} can be read but not written", header.pixelType()));
  const int64_t nx = header.nx(), ny = header.ny(), next = header.extendedBytes();
  const int64_t ni = header.getInt("NumIntegers"), nf = header.getInt("NumFloats");
  if (nx < 0 || ny < 0 || header.sections() < 0 || next < 0 || ni < 0 || nf < 0)
    throw MrcError(path, "negative size in the header");
  // The section count comes last so that nx * ny * pixel size is checked even when there are no
  // sections; the product for `sectionBytes_` below therefore cannot wrap.
  const int64_t planeShape[] = {nx, ny, static_cast<int64_t>(dtypeSize(dtype_)), header.sections()};
  checkedCount(planeShape);  // the whole data size must fit 64 bits
  sectionBytes_ = static_cast<uint64_t>(nx) * static_cast<uint64_t>(ny) * dtypeSize(dtype_);
  dataOffset_ = MRC_HEADER_SIZE + static_cast<uint64_t>(next);
  recordBytes_ = 4 * static_cast<uint64_t>(ni + nf);
  file_ = PosixFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  writeMrcHeader(header_, file_);
}

// Offsets of everything already written follow from these fields, and its bytes are in the old
// byte order, so a change in either would make the file read back wrongly. Fields such as the
// intensity ranges may differ.
void MrcWriter::writeHeader(const MrcHeader& header) {
  for (const char* layoutField : {"Num", "PixelType", "next", "NumIntegers", "NumFloats"})
    if (header.getVector(layoutField) != header_.getVector(layoutField) || header.isSwapped() != header_.isSwapped())
      throw MrcError(path(), fmt::format("a rewritten header must keep {} and the byte order", layoutField));
  header_ = header;
  writeMrcHeader(header_, file_);
}

void MrcWriter::checkSection(int64_t section) const {
  if (section < 0 || section >= header_.sections())
    throw MrcError(path(), fmt::format("section {} outside the file's {} sections", section, header_.sections()));
}

void MrcWriter::writeRecord(int64_t section, std::span<const int32_t> ints, std::span<const float> floats) {
  checkSection(section);
  if (static_cast<int64_t>(ints.size()) != header_.getInt("NumIntegers") ||
      static_cast<int64_t>(floats.size()) != header_.getInt("NumFloats"))
    throw MrcError(path(), fmt::format("an extended header record holds {} integers and {} floats, not {} and {}",
                                       header_.getInt("NumIntegers"), header_.getInt("NumFloats"), ints.size(),
                                       floats.size()));
  // With 8 integers and 32 floats a record takes 160 bytes, so section 3 starts at 1024 + 480 =
  // 1504.
  const uint64_t offset = static_cast<uint64_t>(section) * recordBytes_;
  // Keeps a record from running into the pixel data, which start right after the extended header.
  if (offset + recordBytes_ > static_cast<uint64_t>(header_.extendedBytes()))
    throw MrcError(path(), fmt::format("the extended header has no room for the record of section {}", section));
  scratch_.resize(recordBytes_);
  std::memcpy(scratch_.data(), ints.data(), ints.size_bytes());
  std::memcpy(scratch_.data() + ints.size_bytes(), floats.data(), floats.size_bytes());
  // Integers and floats are both 4 bytes wide, so one pass over the copy swaps them all and leaves
  // the caller's values alone.
  if (header_.isSwapped()) swapWords(scratch_.data(), ints.size() + floats.size(), 4);
  file_.writeAt(MRC_HEADER_SIZE + offset, std::span<const std::byte>(scratch_.data(), recordBytes_));
}

// Compares the pixel type and the byte count, not the shape, so the caller must see to it that
// rows come first.
void MrcWriter::writeSection(int64_t section, const NdArray& plane) {
  if (plane.dtype != dtype_ || plane.nbytes() != sectionBytes_)
    throw MrcError(path(), fmt::format("a section is {} x {} {} pixels, not {} {}", header_.ny(), header_.nx(),
                                       dtypeName(dtype_), formatShape(plane.shape), dtypeName(plane.dtype)));
  // The right side is true for a big-endian file: on a little-endian machine a swapped header
  // means big-endian, and a big-endian plane then goes out without a copy.
  if (plane.bigEndian == (NATIVE_IS_BIG != header_.isSwapped()))
    return writeSectionBytes(section, std::span<const std::byte>(plane.data, plane.nbytes()));
  scratch_.assign(plane.data, plane.data + plane.nbytes());
  swapElements(scratch_.data(), plane.count(), dtype_);
  writeSectionBytes(section, scratch_);
}

void MrcWriter::writeSectionBytes(int64_t section, std::span<const std::byte> bytes) {
  checkSection(section);
  if (bytes.size() != sectionBytes_)
    throw MrcError(path(), fmt::format("a section is {} bytes, not {}", sectionBytes_, bytes.size()));
  // Sections are packed without gaps, so the position depends on the index alone.
  file_.writeAt(dataOffset_ + static_cast<uint64_t>(section) * sectionBytes_, bytes);
}

void MrcWriter::close() { file_.close(); }

namespace {

// Missing axes are added in front with length 1: (3, 4) becomes (1, 1, 1, 3, 4).
std::vector<int64_t> padToFive(const NdArray& data) {
  if (data.shape.size() > 5)
    throw MrcError(fmt::format("an MRC file holds at most five axes (w, t, z, y, x), not {}", formatShape(data.shape)));
  std::vector<int64_t> shape(5 - data.shape.size(), 1);
  shape.insert(shape.end(), data.shape.begin(), data.shape.end());
  return shape;
}

template <class T>
double realValue(const std::byte* p) {
  T v;
  // Copying the bytes avoids reading through a pointer that may not be aligned for T.
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::is_same_v<T, std::complex<float>>)
    return v.real();
  else
    return static_cast<double>(v);
}

// Values of `count` elements starting at `p`, as doubles in native order.
std::vector<double> valuesOf(const NdArray& data, size_t first, size_t count) {
  // Works on a copy so that swapping leaves the array's own bytes unchanged.
  std::vector<std::byte> bytes(data.data + first * dtypeSize(data.dtype),
                               data.data + (first + count) * dtypeSize(data.dtype));
  if (data.bigEndian != NATIVE_IS_BIG) swapElements(bytes.data(), count, data.dtype);
  std::vector<double> out(count);
  const size_t item = dtypeSize(data.dtype);
  for (size_t i = 0; i < count; ++i) {
    const std::byte* p = bytes.data() + i * item;
    switch (data.dtype) {
      case DType::UInt8: out[i] = realValue<uint8_t>(p); break;
      case DType::Int16: out[i] = realValue<int16_t>(p); break;
      case DType::UInt16: out[i] = realValue<uint16_t>(p); break;
      case DType::Int32: out[i] = realValue<int32_t>(p); break;
      case DType::Float32: out[i] = realValue<float>(p); break;
      case DType::Complex64: out[i] = realValue<std::complex<float>>(p); break;
      default: dtype2MrcMode(data.dtype);  // throws the unsupported-type message
    }
  }
  return out;
}

struct Stats {
  double min, max, median;
};

// Takes its values by copy because nth_element reorders them. They must not be empty, as the
// iterators are dereferenced; makeHeaderFor returns early in that case.
Stats statsOf(std::vector<double> v) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  // NaN breaks the ordering that minmax_element and nth_element rely on, so it is handled before
  // them.
  if (std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); })) return {NaN, NaN, NaN};
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  Stats s{*lo, *hi, 0};
  // The median of an even count is the mean of the two middle values.
  size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  s.median = v[mid];
  // After nth_element the first `mid` values are no larger than v[mid], so their maximum is the
  // lower middle value: {4, 1, 3, 2} gives (3 + 2) / 2 = 2.5.
  if (v.size() % 2 == 0) s.median = (s.median + *std::max_element(v.begin(), v.begin() + mid)) / 2;
  return s;
}

}  // namespace

MrcHeader makeHeaderFor(const NdArray& data, bool shouldSetMinMax, double xySize, double zSize,
                        const std::vector<int>& wavelengths, ByteOrder order) {
  const std::vector<int64_t> shape = padToFive(data);
  MrcHeader hdr = makeHeaderForShape(shape, data.dtype, xySize, zSize, wavelengths, order);
  // Pixels of one wavelength (t * z * y * x). Wavelengths lie one after another, so wavelength w
  // starts at w * perWave.
  const size_t perWave = checkedCount(std::span<const int64_t>(shape).subspan(1));
  if (!shouldSetMinMax || perWave == 0) return hdr;
  static constexpr const char* RANGES[] = {"mmm1", "mm2", "mm3", "mm4", "mm5"};
  for (int64_t w = 0; w < std::min<int64_t>(shape[0], 5); ++w) {
    Stats s = statsOf(valuesOf(data, static_cast<size_t>(w) * perWave, perWave));
    if (w == 0)
      hdr.set("mmm1", {s.min, s.max, s.median});
    else
      hdr.set(RANGES[w], {s.min, s.max});
  }
  return hdr;
}

void writeDataAsMrc(const NdArray& data, const std::filesystem::path& filename, double xySize, double zSize,
                    const std::vector<int>& wavelengths, ByteOrder order) {
  const std::vector<int64_t> shape = padToFive(data);
  MrcWriter writer(filename, makeHeaderFor(data, true, xySize, zSize, wavelengths, order));
  const int64_t nw = shape[0], nt = shape[1], nz = shape[2];
  const uint64_t planeBytes = writer.sectionBytes();
  // Each plane is a view into `data` that keeps its type and byte order, so writeSection can tell
  // whether to swap.
  NdArray plane = data;
  plane.shape = {shape[3], shape[4]};
  if (planeBytes == 0) return writer.close();
  // This nesting matches ImgSequence 2, so sections are written in ascending order. Source and
  // target differ: with nw = 2, nt = 3, nz = 4, plane (1, 0, 0) is number 12 in the array but
  // section 4 in the file.
  for (int64_t t = 0; t < nt; ++t)
    for (int64_t w = 0; w < nw; ++w)
      for (int64_t z = 0; z < nz; ++z) {
        plane.data = data.data + ((w * nt + t) * nz + z) * planeBytes;
        writer.writeSection(sectionIndex(writer.header(), w, t, z), plane);
      }
  writer.close();
}

}  // namespace vantrel
