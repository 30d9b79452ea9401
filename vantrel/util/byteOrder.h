#pragma once
// Byte order of binary files, and swapping of element buffers between orders.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vantrel/util/ndarray.h"

namespace vantrel {

enum class ByteOrder { Native, Little, Big };

constexpr bool NATIVE_IS_BIG = std::endian::native == std::endian::big;

// True when values stored in `order` must be swapped to read them on this machine.
constexpr bool isSwapped(ByteOrder order) {
  return order == ByteOrder::Native ? false : (order == ByteOrder::Big) != NATIVE_IS_BIG;
}
constexpr ByteOrder swappedOrder(bool swapped) {
  return (swapped != NATIVE_IS_BIG) ? ByteOrder::Big : ByteOrder::Little;
}

inline uint16_t byteSwap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t byteSwap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t byteSwap64(uint64_t v) { return __builtin_bswap64(v); }

// Reverses each `unit`-byte word of `count` words in place (unit 1, 2, 4 or 8).
void swapWords(std::byte* bytes, size_t count, size_t unit);

// The size of the words that are swapped for an element type: the element itself, or each half
// of a complex number.
size_t swapUnit(DType type);

// Swaps `count` elements of `type` in place.
inline void swapElements(std::byte* bytes, size_t count, DType type) {
  size_t unit = swapUnit(type);
  swapWords(bytes, count * (dtypeSize(type) / unit), unit);
}

}  // namespace vantrel
