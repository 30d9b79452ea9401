/*
 * Turns a numeric image into one grey byte per texel on the CPU. tileHistogramScale settles the
 * two ends of the scale, and greyTexels takes them, checks type and size, and picks a conversion
 * by element type. 8- and 16-bit data go through a lookup table, wider types through arithmetic
 * per pixel, and both paths use grey, so their rounding and clamping agree. The functions keep no
 * state between calls.
 */
#include "vantrel/util/greyTexels.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "vantrel/util/byteOrder.h"
#include "vantrel/util/imageMath.h"

namespace vantrel {
namespace {

// Copies through memcpy, so p needs no alignment. The bytes are swapped in an unsigned integer of
// the same size, which lets floats share the path; one-byte types come back unchanged.
template <class T>
T element(const std::byte* p, bool swap) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if (!swap) return v;
  if constexpr (sizeof(T) == 2) {
    uint16_t u;
    std::memcpy(&u, &v, 2);
    u = byteSwap16(u);
    std::memcpy(&v, &u, 2);
  } else if constexpr (sizeof(T) == 4) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u = byteSwap32(u);
    std::memcpy(&v, &u, 4);
  } else if constexpr (sizeof(T) == 8) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    u = byteSwap64(u);
    std::memcpy(&v, &u, 8);
  }
  return v;
}

uint8_t grey(double v, double minVal, double k) {
  if (std::isnan(v)) return 0;
  double t = (v - minVal) * k;
  // Written as a negation so that a NaN product, such as 0 times an infinite k, also ends as
  // black.
  if (!(t > 0)) return 0;
  if (t >= 1) return 255;
  return static_cast<uint8_t>(std::lround(t * 255));
}

// Source elements are read as one packed run, while output rows start texWidth bytes apart, so
// texels right of the image keep their 0.
template <class T>
void convert(const NdArray& a, int64_t rows, int64_t cols, double minVal, double k, uint8_t* out, int texWidth) {
  bool swap = a.bigEndian != NATIVE_IS_BIG;
  const std::byte* p = a.data;
  for (int64_t r = 0; r < rows; ++r) {
    uint8_t* row = out + r * texWidth;
    for (int64_t c = 0; c < cols; ++c, p += sizeof(T)) row[c] = grey(static_cast<double>(element<T>(p, swap)), minVal, k);
  }
}

// 8- and 16-bit images: one table entry per possible value instead of arithmetic per pixel.
template <class T>
void convertByTable(const NdArray& a, int64_t rows, int64_t cols, double minVal, double k, uint8_t* out,
                    int texWidth) {
  constexpr int64_t N = int64_t(1) << (8 * sizeof(T));
  // Shifts signed values to table index 0 and up: for int16_t, -32768 uses entry 0 and -5 uses
  // entry 32763.
  constexpr int64_t LOWEST = std::is_signed_v<T> ? -(N / 2) : 0;
  std::vector<uint8_t> table(N);
  for (int64_t v = 0; v < N; ++v) table[v] = grey(double(v + LOWEST), minVal, k);
  bool swap = a.bigEndian != NATIVE_IS_BIG;
  const std::byte* p = a.data;
  for (int64_t r = 0; r < rows; ++r) {
    uint8_t* row = out + r * texWidth;
    for (int64_t c = 0; c < cols; ++c, p += sizeof(T)) row[c] = table[int64_t(element<T>(p, swap)) - LOWEST];
  }
}

}  // namespace

bool isTileType(DType type) {
  switch (type) {
    case DType::UInt8:
    case DType::UInt16:
    case DType::Int16:
    case DType::Float32:
    case DType::Float64:
    case DType::Int32:
    case DType::UInt32:
      return true;
    default:
      return false;
  }
}

void checkTileType(DType type) {
  if (!isTileType(type)) throw std::invalid_argument(std::string("Unsupported data mode ") + dtypeName(type));
}

std::pair<double, double> tileHistogramScale(const NdArray& image, std::optional<double> minVal,
                                             std::optional<double> maxVal) {
  // The data is scanned only when an end is missing, so passing both ends avoids a pass over the
  // image.
  if (!minVal || !maxVal) {
    imageMath::Range r = imageMath::dataRange(image);
    if (!minVal) minVal = r.min;
    if (!maxVal) maxVal = r.max;
  }
  double lo = *minVal, hi = *maxVal;
  // Keeps the divisor in greyTexels from being zero for a constant image.
  if (lo == hi) hi = lo + 1;
  return {lo, hi};
}

std::vector<uint8_t> greyTexels(const NdArray& image, double minVal, double maxVal, int texWidth, int texHeight) {
  checkTileType(image.dtype);
  auto [rows, cols] = imageMath::imageSize(image);
  // The converters write without bounds checks, so this test is what keeps them inside the buffer.
  if (rows > texHeight || cols > texWidth) throw std::invalid_argument("image larger than its texture");
  std::vector<uint8_t> out(size_t(texWidth) * size_t(texHeight), 0);
  // An inverted scale (maximum below minimum) inverts the greys, as the division would.
  double k = 1.0 / (maxVal - minVal);
  switch (image.dtype) {
    case DType::UInt8: convertByTable<uint8_t>(image, rows, cols, minVal, k, out.data(), texWidth); break;
    case DType::UInt16: convertByTable<uint16_t>(image, rows, cols, minVal, k, out.data(), texWidth); break;
    case DType::Int16: convertByTable<int16_t>(image, rows, cols, minVal, k, out.data(), texWidth); break;
    case DType::Float32: convert<float>(image, rows, cols, minVal, k, out.data(), texWidth); break;
    case DType::Float64: convert<double>(image, rows, cols, minVal, k, out.data(), texWidth); break;
    case DType::Int32: convert<int32_t>(image, rows, cols, minVal, k, out.data(), texWidth); break;
    case DType::UInt32: convert<uint32_t>(image, rows, cols, minVal, k, out.data(), texWidth); break;
    // Not reached, since checkTileType has already thrown for the remaining types.
    default: break;
  }
  return out;
}

// Doubles from 2 until n fits: 300 gives 512, 512 stays 512, and 0 gives 2.
int texEdgeFor(int64_t n) {
  int64_t e = 2;
  while (e < n) e *= 2;
  return static_cast<int>(e);
}

}  // namespace vantrel
