/*
 * Reverses the bytes of buffer elements in place: a word width picked at run time selects a loop
 * compiled for that width, and swapUnit derives the width from the element type.
 */
#include "vantrel/util/byteOrder.h"

#include <stdexcept>

namespace vantrel {

namespace {
template <class T, T (*swap)(T)>
void swapAll(std::byte* bytes, size_t count) {
  // memcpy keeps unaligned buffers (file mappings at odd offsets) well defined.
  for (size_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
    v = swap(v);
    std::memcpy(bytes + i * sizeof(T), &v, sizeof(T));
  }
}
}  // namespace

void swapWords(std::byte* bytes, size_t count, size_t unit) {
  switch (unit) {
    case 1: return;
    case 2: return swapAll<uint16_t, byteSwap16>(bytes, count);
    case 4: return swapAll<uint32_t, byteSwap32>(bytes, count);
    case 8: return swapAll<uint64_t, byteSwap64>(bytes, count);
  }
  throw std::invalid_argument("byte swap of an unsupported word size");
}

size_t swapUnit(DType type) {
  size_t size = dtypeSize(type);
  // An 8-byte Complex64 gives 4, so its real and imaginary parts are reversed separately;
  // reversing all 8 bytes would also exchange them.
  return (type == DType::Complex64 || type == DType::Complex128) ? size / 2 : size;
}

}  // namespace vantrel
