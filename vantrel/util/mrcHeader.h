#pragma once
// The 1024-byte header of MRC image files (the microscopy variant that carries wavelengths, time
// points and a section order, identified by 0xC0A0 in `dvid`). Fields are read and written one by
// one at their byte offsets, in the byte order of the file the header belongs to.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/util/byteOrder.h"
#include "vantrel/util/ndarray.h"

namespace vantrel {

// Every failure of MRC reading and writing. When a file is involved its path leads the message.
class MrcError : public std::runtime_error {
 public:
  explicit MrcError(const std::string& problem) : std::runtime_error(problem), problem_(problem) {}
  MrcError(const std::filesystem::path& path, const std::string& problem)
      : std::runtime_error(path.string() + ": " + problem), path_(path), problem_(problem) {}
  const std::filesystem::path& path() const { return path_; }
  const std::string& problem() const { return problem_; }

 private:
  std::filesystem::path path_;
  std::string problem_;
};

constexpr size_t MRC_HEADER_SIZE = 1024;
constexpr int MRC_DVID = 0xC0A0;
constexpr int MRC_MAX_TITLES = 10;
constexpr int MRC_TITLE_LENGTH = 80;
// Section orders (`ImgSequence`): the first letter varies fastest.
constexpr int MRC_SEQUENCE_ZTW = 0;
constexpr int MRC_SEQUENCE_WZT = 1;
constexpr int MRC_SEQUENCE_ZWT = 2;

enum class MrcFieldKind { Int8, Int16, Int32, Float32, Text };

struct MrcField {
  std::string_view name;
  int offset;
  int count;        // elements (titles: 10)
  MrcFieldKind kind;
  int elementSize;  // bytes per element (titles: 80)
};

// The 35 fields in file order.
std::span<const MrcField> mrcFields();
// Throws MrcError for an unknown name.
const MrcField& mrcField(std::string_view name);

class MrcHeader {
 public:
  // A zero-filled header of its own, in the given byte order.
  explicit MrcHeader(ByteOrder order = ByteOrder::Native);
  // A view over 1024 bytes kept alive by `owner` (a file mapping): writing a field writes there.
  static MrcHeader view(std::byte* bytes, std::shared_ptr<const void> owner, bool swapped, bool writable);

  // Copies always own their bytes, so a copy never writes into a file.
  MrcHeader(const MrcHeader& other);
  MrcHeader& operator=(const MrcHeader& other);
  MrcHeader(MrcHeader&&) noexcept = default;
  MrcHeader& operator=(MrcHeader&&) noexcept = default;

  // Numeric fields, element `index` (integers come back exactly as doubles).
  double get(std::string_view name, int index = 0) const;
  int64_t getInt(std::string_view name, int index = 0) const;  // integer fields only
  std::vector<double> getVector(std::string_view name) const;
  // Sets every element of a field to `value`, or a whole field from a list of its length.
  // Integer fields take whole numbers from the signed minimum to the unsigned maximum of their
  // width (so 0xC0A0 goes into the 16-bit `dvid`); anything else fails.
  void set(std::string_view name, double value);
  void set(std::string_view name, std::initializer_list<double> values);
  void setVector(std::string_view name, std::span<const double> values);
  void setAt(std::string_view name, int index, double value);

  // Title `index` up to its first zero byte.
  std::string title(int index) const;

  std::span<const std::byte, MRC_HEADER_SIZE> raw() const { return std::span<const std::byte, MRC_HEADER_SIZE>(bytes_, MRC_HEADER_SIZE); }
  // Writable raw bytes; fails for a read-only view.
  std::span<std::byte, MRC_HEADER_SIZE> rawMutable();

  bool isSwapped() const { return swapped_; }
  ByteOrder byteOrder() const { return swappedOrder(swapped_); }
  bool isWritable() const { return writable_; }
  // A copy with every field re-encoded in `order`.
  MrcHeader inByteOrder(ByteOrder order) const;

  // Shortcuts for the fields every reader needs.
  int64_t nx() const { return getInt("Num", 0); }
  int64_t ny() const { return getInt("Num", 1); }
  int64_t sections() const { return getInt("Num", 2); }
  int64_t pixelType() const { return getInt("PixelType"); }
  int64_t extendedBytes() const { return getInt("next"); }

 private:
  MrcHeader(std::byte* bytes, std::shared_ptr<const void> owner, bool swapped, bool writable);
  void writeElement(const MrcField& f, int index, double value);
  std::byte* mutableBytes(const char* why);

  std::byte* bytes_ = nullptr;
  std::shared_ptr<const void> owner_;
  bool swapped_ = false;
  bool writable_ = true;
};

// A header in the given byte order holding a copy of `buffer` (at least 1024 bytes), or a new
// zero-filled one.
MrcHeader makeHdrArray(ByteOrder order = ByteOrder::Native);
MrcHeader makeHdrArray(std::span<const std::byte> buffer, ByteOrder order = ByteOrder::Native);
// A header over a copy of an existing raw record.
MrcHeader implement_hdr(std::span<const std::byte, MRC_HEADER_SIZE> rawRecord, ByteOrder order = ByteOrder::Native);

// Whether the header bytes are in the other byte order. A native `nx` that is negative or above
// 10000 means the other order, unless something surer decides first: an order in which the pixel
// type is a valid code and the sizes are not negative wins over one in which they are not, and
// then `dvid` (0xC0A0) names the order where it is set. So files wider than 10000 pixels open.
bool detectSwapped(std::span<const std::byte> header);

// Sets every field for a new file of `mode` pixels: (ny, nx) is one section, (n, ny, nx) n
// sections, and more axes multiply into the section count.
void init_simple(MrcHeader& hdr, int mode, std::span<const int64_t> shape);
void init_simple(MrcHeader& hdr, int mode, int64_t nx, int64_t ny, int64_t nz);

// Pixel type codes 0 to 7 (3 is read as 4-byte floats, 5 as signed 16-bit).
DType MrcMode2dtype(int64_t code);
int dtype2MrcMode(DType pixelType);

// `NumTimes` and `NumWaves`, where 0 counts as 1 (other writers leave them 0).
int64_t headerTimes(const MrcHeader& hdr);
int64_t headerWaves(const MrcHeader& hdr);
// The array shape the sections form, slowest axis first.
std::vector<int64_t> shapeFromHdr(const MrcHeader& hdr);
// The letters of those axes ("zyx", "wzyx", "twzyx", ...), or "[t,w,z,y,x]" when !onlyLetters.
std::string axisOrderStr(const MrcHeader& hdr, bool onlyLetters = true);
// The section that holds plane (w, t, z) under the header's section order.
int64_t sectionIndex(const MrcHeader& hdr, int64_t w, int64_t t, int64_t z);

// Sets title `index` (-1: after the last valid one), zero-padded to 80 bytes.
void setTitle(MrcHeader& hdr, std::string_view text, int index = -1);

// A header for a (w, t, z, y, x) array: `ImgSequence` 2, `d` = (xySize, xySize, zSize), one `wave`
// entry per given wavelength (0 for none; at most five are kept).
MrcHeader makeHeaderForShape(std::span<const int64_t> shape, DType pixelType, double xySize, double zSize,
                             const std::vector<int>& wavelengths = {}, ByteOrder order = ByteOrder::Native);

// "(2, 3, 4)", "(27,)": how shapes appear in messages.
std::string formatShape(std::span<const int64_t> shape);

}  // namespace vantrel
