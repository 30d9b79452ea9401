#pragma once
// Where the parts of an MRC file lie, checked against the file's size before anything is mapped,
// and the operations that reshape what was read: truncated shapes, extended-header records and
// the canonical (wavelength, time, Z, Y, X) order.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/util/mrcHeader.h"
#include "vantrel/util/ndarray.h"

namespace vantrel {

struct MrcLayout {
  DType dtype = DType::UInt8;
  uint64_t extendedBytes = 0;   // `next`
  uint64_t dataOffset = 0;      // 1024 + `next`
  std::vector<int64_t> headerShape;  // shapeFromHdr
  uint64_t headerPixels = 0;    // pixels the header declares
  uint64_t presentPixels = 0;   // whole pixels the file holds
  std::vector<int64_t> shape;   // the array handed out: adjusted_data_shape(presentPixels, headerShape)
  uint64_t shapePixels = 0;     // its pixels; beyond presentPixels they are padding
  int numIntegers = 0, numFloats = 0;
  uint64_t recordBytes = 0;     // 4 x (NumIntegers + NumFloats)
  uint64_t recordCount = 0;     // extended-header records: sections, but no more than fit

  bool truncated() const { return presentPixels != headerPixels; }
  uint64_t dataBytes() const { return shapePixels * dtypeSize(dtype); }
};

// Checks a header against the size of its file and describes the file. Fails (MrcError) for a
// file shorter than a header, negative sizes or counts, an unknown pixel type or section order,
// an extended header reaching past the end of the file, sizes whose product overflows 64 bits,
// and more pixels than the header declares.
MrcLayout describeLayout(const MrcHeader& hdr, uint64_t fileSize);

// The smallest shape holding `numel` elements that keeps all but the slowest-varying dimensions.
std::vector<int64_t> adjusted_data_shape(uint64_t numel, std::span<const int64_t> shape);

// The product of `shape`, failing when it is negative or overflows 64 bits.
uint64_t checkedCount(std::span<const int64_t> shape);

// Splits extended-header bytes into records and returns their integers and floats, shaped
// (w, t, z, 1, k) whatever the section order, read in the header's byte order. Records that the
// bytes do not hold read as zero.
std::pair<NdArray, NdArray> getExtendedHeader(std::span<const std::byte> bytes, const MrcHeader& header);

// Brings `data`, whose axes are named by the letters of `sequence` (from axisOrderStr), into the
// order (w, t, z, y, x), given the sizes (w, t, z, y, x). The result is a native-order copy, built
// one row at a time so that a mapped file is read once, in its own order.
NdArray reorderArray(const NdArray& data, const std::array<int64_t, 5>& size, std::string_view sequence);

}  // namespace vantrel
