/*
 * Maps numpy type codes to element types and turns raw bytes into arrays or single values.
 * parseDType yields the type and byte order that makeArray and scalarValue take. makeArray uses
 * the received memory in place where alignment and layout allow, and otherwise copies. Arrays keep
 * their stored byte order and record it in bigEndian, while scalars are converted to the machine's
 * order at once.
 */
#include "vantrel/remote/numpyArrays.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vantrel::remote {

namespace {

struct CodeEntry {
  const char* code;
  DType dtype;
};
// Codes give the size in bytes, so c8 is a pair of 4-byte floats. parseDType and dtypeCode both
// search this table, which keeps them inverse to each other.
constexpr CodeEntry CODES[] = {
    {"b1", DType::Bool},     {"i1", DType::Int8},    {"u1", DType::UInt8},    {"i2", DType::Int16},
    {"u2", DType::UInt16},   {"i4", DType::Int32},   {"u4", DType::UInt32},   {"i8", DType::Int64},
    {"u8", DType::UInt64},   {"f4", DType::Float32}, {"f8", DType::Float64},  {"c8", DType::Complex64},
    {"c16", DType::Complex128},
};

// Element bytes in the machine's order.
void loadNative(const std::byte* from, size_t size, bool swap, std::byte* to) {
  std::memcpy(to, from, size);
  if (swap) std::reverse(to, to + size);
}

}  // namespace

DTypeInfo parseDType(std::string_view code, std::string_view byteOrder) {
  for (const auto& e : CODES) {
    if (code != e.code) continue;
    DTypeInfo info{e.dtype, false};
    if (byteOrder == ">")
      info.bigEndian = true;
    else if (byteOrder == "=")
      info.bigEndian = std::endian::native == std::endian::big;
    else if (byteOrder != "<" && byteOrder != "|")
      throw std::invalid_argument(fmt::format("unknown array byte order '{}'", byteOrder));
    // Byte order means nothing for one-byte elements, so it is normalised whatever was given.
    if (dtypeSize(e.dtype) == 1) info.bigEndian = false;
    return info;
  }
  throw std::invalid_argument(fmt::format("unsupported array element type '{}'", code));
}

std::string dtypeCode(DType t) {
  for (const auto& e : CODES)
    if (e.dtype == t) return e.code;
  throw std::invalid_argument("unknown array element type");
}

// The counterpart of parseDType's byte order; "=" is never produced, since it would depend on the
// machine reading it.
std::string byteOrderText(DType t, bool bigEndian) {
  if (dtypeSize(t) == 1) return "|";
  return bigEndian ? ">" : "<";
}

// Throws std::invalid_argument unless the shape accounts for exactly raw.size bytes. An empty
// shape counts as one element, and a zero dimension as none.
std::shared_ptr<const NdArray> makeArray(DTypeInfo type, std::vector<int64_t> shape, bool fortranOrder,
                                         const SharedBytes& raw) {
  size_t count = 1;
  for (int64_t d : shape) {
    if (d < 0) throw std::invalid_argument("negative array dimension");
    // Tests by division before multiplying, so count cannot wrap; zero is left out because it
    // would be the divisor.
    if (d != 0 && count > std::numeric_limits<size_t>::max() / static_cast<size_t>(d))
      throw std::invalid_argument("array too large");
    count *= static_cast<size_t>(d);
  }
  size_t element = dtypeSize(type.dtype);
  // The first comparison keeps count * element from overflowing in the second.
  if (count > raw.size / element || count * element != raw.size)
    throw std::invalid_argument(
        fmt::format("array data of {} bytes does not match its shape ({} elements of {} bytes)", raw.size, count, element));
  // A complex number is a pair of floats, so 16-byte elements need no more than the alignment of a
  // double.
  size_t alignment = std::min<size_t>(element, alignof(double));
  bool aligned = reinterpret_cast<uintptr_t>(raw.data) % alignment == 0;
  // With at most one dimension above 1, row and column order are the same: (1, 5, 1) needs no
  // reordering, (2, 3) does.
  bool multiDim = std::count_if(shape.begin(), shape.end(), [](int64_t d) { return d > 1; }) > 1;

  if (aligned && (!fortranOrder || !multiDim)) {
    // Gives an empty array a valid data pointer when raw has none.
    static const std::byte EMPTY[16] = {};
    auto a = std::make_shared<NdArray>();
    a->dtype = type.dtype;
    a->shape = std::move(shape);
    a->bigEndian = type.bigEndian;
    // Shares ownership of the received memory, so the whole message payload may stay allocated as
    // long as the array lives.
    a->owner = raw.owner;
    a->data = raw.data ? raw.data : EMPTY;
    return a;
  }
  std::byte* out = nullptr;
  auto a = NdArray::zeros(type.dtype, shape, &out);
  a->bigEndian = type.bigEndian;
  if (!fortranOrder || !multiDim) {
    std::memcpy(out, raw.data, raw.size);
    return a;
  }
  // Column-major to row-major: walk the C-order index and find each element's F-order offset.
  size_t n = shape.size();
  // For shape (2, 3) the strides are 1 and 2. Index (0, 1) is output element 1 and comes from
  // input element 2; index (1, 0) is output element 3 and comes from input element 1.
  std::vector<size_t> fStride(n);
  size_t stride = 1;
  for (size_t k = 0; k < n; ++k) {
    fStride[k] = stride;
    stride *= static_cast<size_t>(shape[k]);
  }
  std::vector<int64_t> index(n, 0);
  for (size_t c = 0; c < count; ++c) {
    size_t f = 0;
    for (size_t k = 0; k < n; ++k) f += static_cast<size_t>(index[k]) * fStride[k];
    std::memcpy(out + c * element, raw.data + f * element, element);
    // Counts up like an odometer, last dimension fastest: an index that reaches its dimension
    // returns to 0 and carries to the one before.
    for (size_t k = n; k-- > 0;) {
      if (++index[k] < shape[k]) break;
      index[k] = 0;
    }
  }
  return a;
}

// raw must hold a full element, since no length is passed to check against. It may be unaligned,
// because multi-byte values are copied into b first.
ScalarValue scalarValue(DTypeInfo type, const std::byte* raw) {
  bool swap = type.bigEndian != (std::endian::native == std::endian::big);
  std::byte b[8];
  ScalarValue s;
  auto load = [&](size_t size) { loadNative(raw, size, swap, b); };
  // The argument serves just to name the type T; its value is ignored.
  auto get = [&]<class T>(T) {
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
  };
  switch (type.dtype) {
    case DType::Bool: s.value = Value(raw[0] != std::byte{0}); break;
    case DType::Int8: s.value = Value(static_cast<int64_t>(static_cast<int8_t>(raw[0]))); break;
    case DType::UInt8: s.value = Value(static_cast<int64_t>(static_cast<uint8_t>(raw[0]))); break;
    case DType::Int16: load(2); s.value = Value(static_cast<int64_t>(get(int16_t{}))); break;
    case DType::UInt16: load(2); s.value = Value(static_cast<int64_t>(get(uint16_t{}))); break;
    case DType::Int32: load(4); s.value = Value(static_cast<int64_t>(get(int32_t{}))); break;
    case DType::UInt32: load(4); s.value = Value(static_cast<int64_t>(get(uint32_t{}))); break;
    case DType::Int64: load(8); s.value = Value(get(int64_t{})); break;
    case DType::UInt64: {
      load(8);
      uint64_t v = get(uint64_t{});
      // Values above 9223372036854775807 do not fit int64_t and become a Decimal instead of
      // turning negative.
      s.value = v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? Value(Decimal(v))
                                                                                 : Value(static_cast<int64_t>(v));
      break;
    }
    case DType::Float32: load(4); s.value = Value(static_cast<double>(get(float{}))); break;
    case DType::Float64: load(8); s.value = Value(get(double{})); break;
    case DType::Complex64:
      s.isComplex = true;
      load(4);
      s.real = get(float{});
      // The halves are loaded and swapped separately, since reversing all the bytes at once would
      // exchange the real and imaginary parts. The real part is already out of b, which this
      // overwrites.
      loadNative(raw + 4, 4, swap, b);
      s.imag = get(float{});
      break;
    case DType::Complex128:
      s.isComplex = true;
      load(8);
      s.real = get(double{});
      loadNative(raw + 8, 8, swap, b);
      s.imag = get(double{});
      break;
  }
  return s;
}

}  // namespace vantrel::remote
