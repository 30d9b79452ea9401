/*
 * Brings a camera image of varying pixel type and byte order into one native-order uint16 plane,
 * refusing values that would not survive exactly. preparePlane checks shape, size and type, then
 * either hands back the image's own memory or converts it row by row into the caller's scratch
 * buffer. The conversion path measures the intensity range as it goes; the direct path leaves it
 * unset for pixelRange. Both measurements share rangeOf, which widens a running minimum and
 * maximum.
 */
#include "vantrel/experiment/imagePlane.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vantrel/util/byteOrder.h"

namespace vantrel {
namespace {

// Range of a run of uint16 pixels, widening lo and hi. Written so that the compiler vectorises it
// even for the baseline instruction set, which has signed but no unsigned 16-bit min and max:
// flipping the top bit maps unsigned order onto signed order. A full camera frame costs well under
// its write into the page cache this way, against several times that for a plain loop.
void rangeOf(const uint16_t* p, size_t n, uint16_t& lo, uint16_t& hi) {
  // Each lane keeps its own minimum and maximum, so the inner loop has a fixed length and no
  // dependence between lanes.
  constexpr size_t LANES = 32;
  int16_t mn[LANES], mx[LANES];
  for (size_t j = 0; j < LANES; ++j) {
    // Seeding from the caller's lo and hi lets successive calls accumulate over rows. The starting
    // pair 65535 and 0 becomes 32767 and -32768, the widest inverted range of int16.
    mn[j] = static_cast<int16_t>(lo ^ 0x8000);
    mx[j] = static_cast<int16_t>(hi ^ 0x8000);
  }
  size_t i = 0;
  for (; i + LANES <= n; i += LANES)
    for (size_t j = 0; j < LANES; ++j) {
      // 0 maps to -32768, 32767 to -1 and 40000 to 7232, so signed comparison keeps the unsigned
      // order.
      const auto v = static_cast<int16_t>(p[i + j] ^ 0x8000);
      mn[j] = std::min(mn[j], v);
      mx[j] = std::max(mx[j], v);
    }
  for (size_t j = 0; j < LANES; ++j) {
    lo = std::min(lo, static_cast<uint16_t>(mn[j] ^ 0x8000));
    hi = std::max(hi, static_cast<uint16_t>(mx[j] ^ 0x8000));
  }
  // The last n % 32 pixels are compared as plain unsigned values.
  for (; i < n; ++i) {
    lo = std::min(lo, p[i]);
    hi = std::max(hi, p[i]);
  }
}

template <class T>
void convertRows(const std::byte* src, int64_t rows, int64_t cols, int64_t width, uint16_t* out, uint16_t& lo,
                 uint16_t& hi) {
  for (int64_t r = 0; r < rows; ++r) {
    uint16_t* row = out + r * width;
    for (int64_t c = 0; c < cols; ++c) {
      T v;
      // memcpy reads the pixel without requiring src to be aligned for T.
      std::memcpy(&v, src + (r * cols + c) * sizeof(T), sizeof(T));
      if constexpr (std::is_floating_point_v<T>) {
        // The condition is negated so that NaN, which fails each comparison, is refused too; 12.5
        // fails the trunc test and infinity the upper bound.
        if (!(v >= 0 && v <= 65535 && v == std::trunc(v)))
          throw ImageRefused(fmt::format("pixel value {} cannot be stored as unsigned 16-bit", v));
      } else if constexpr (std::is_signed_v<T>) {
        if (v < 0 || v > 65535)
          throw ImageRefused(fmt::format("pixel value {} cannot be stored as unsigned 16-bit", v));
      } else if constexpr (sizeof(T) > 2) {
        if (v > 65535) throw ImageRefused(fmt::format("pixel value {} cannot be stored as unsigned 16-bit", v));
      }
      row[c] = static_cast<uint16_t>(v);
    }
    // Only the image's columns are measured, so padding zeros to the right never lower the
    // minimum.
    rangeOf(row, static_cast<size_t>(cols), lo, hi);
  }
}

}  // namespace

PreparedPlane preparePlane(const NdArray& image, int64_t width, int64_t height, std::vector<uint16_t>& scratch) {
  if (image.shape.size() != 2)
    throw ImageRefused(fmt::format("an image must have two axes (rows, columns), not {}", image.shape.size()));
  const int64_t rows = image.shape[0], cols = image.shape[1];
  if (rows > height || cols > width)
    throw ImageRefused(fmt::format("an image of {}x{} pixels does not fit the file's {}x{} planes", cols, rows,
                                   width, height));
  if (image.dtype == DType::Bool || image.dtype == DType::Complex64 || image.dtype == DType::Complex128)
    throw ImageRefused(fmt::format("{} pixels cannot be stored as unsigned 16-bit", dtypeName(image.dtype)));

  const size_t count = image.count();
  // Single-byte pixels have no byte order, so their flag is ignored.
  const bool native = image.bigEndian == NATIVE_IS_BIG || dtypeSize(image.dtype) == 1;
  // The returned span points into the image, which must outlive the plane; scratch stays
  // untouched.
  if (usableWhereItLies(image, width, height))
    return {std::span<const std::byte>(image.data, image.nbytes()), std::nullopt};

  const std::byte* src = image.data;
  std::vector<std::byte> swapped;
  if (!native) {
    // Swapping happens in a copy, leaving the caller's image as it was.
    swapped.assign(image.data, image.data + image.nbytes());
    swapElements(swapped.data(), count, image.dtype);
    src = swapped.data();
  }
  // Zeroing the whole plane provides the padding. The result views scratch, so scratch must not be
  // resized or reused while the plane is needed.
  scratch.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  uint16_t* out = scratch.data();
  uint16_t lo = std::numeric_limits<uint16_t>::max(), hi = 0;
  switch (image.dtype) {
    case DType::Int8: convertRows<int8_t>(src, rows, cols, width, out, lo, hi); break;
    case DType::UInt8: convertRows<uint8_t>(src, rows, cols, width, out, lo, hi); break;
    case DType::Int16: convertRows<int16_t>(src, rows, cols, width, out, lo, hi); break;
    case DType::UInt16: convertRows<uint16_t>(src, rows, cols, width, out, lo, hi); break;
    case DType::Int32: convertRows<int32_t>(src, rows, cols, width, out, lo, hi); break;
    case DType::UInt32: convertRows<uint32_t>(src, rows, cols, width, out, lo, hi); break;
    case DType::Int64: convertRows<int64_t>(src, rows, cols, width, out, lo, hi); break;
    case DType::UInt64: convertRows<uint64_t>(src, rows, cols, width, out, lo, hi); break;
    case DType::Float32: convertRows<float>(src, rows, cols, width, out, lo, hi); break;
    case DType::Float64: convertRows<double>(src, rows, cols, width, out, lo, hi); break;
    default: throw ImageRefused(fmt::format("{} pixels cannot be stored as unsigned 16-bit", dtypeName(image.dtype)));
  }
  PixelRange range;
  // An image without pixels keeps the default (+infinity, -infinity) instead of reporting 65535
  // and 0.
  if (count > 0) range = {double(lo), double(hi)};
  return {std::as_bytes(std::span<const uint16_t>(scratch)), range};
}

// Alignment matters because PreparedPlane::pixels() reads these bytes as uint16_t.
bool usableWhereItLies(const NdArray& image, int64_t width, int64_t height) {
  return image.dtype == DType::UInt16 && image.bigEndian == NATIVE_IS_BIG && image.shape.size() == 2 &&
         image.shape[0] == height && image.shape[1] == width &&
         reinterpret_cast<uintptr_t>(image.data) % alignof(uint16_t) == 0;
}

PixelRange pixelRange(std::span<const uint16_t> pixels) {
  if (pixels.empty()) return {};
  uint16_t lo = std::numeric_limits<uint16_t>::max(), hi = 0;
  rangeOf(pixels.data(), pixels.size(), lo, hi);
  return {double(lo), double(hi)};
}

}  // namespace vantrel
