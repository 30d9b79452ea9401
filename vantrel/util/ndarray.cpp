/*
 * Gives element types their sizes and names, and creates zero-filled arrays that own their memory.
 * The sizes feed the byte counts and offsets of the MRC reading and writing code.
 */
#include "vantrel/util/ndarray.h"

#include <limits>
#include <stdexcept>

namespace vantrel {

size_t dtypeSize(DType t) {
  switch (t) {
    case DType::Bool:
    case DType::Int8:
    case DType::UInt8: return 1;
    case DType::Int16:
    case DType::UInt16: return 2;
    case DType::Int32:
    case DType::UInt32:
    case DType::Float32: return 4;
    case DType::Int64:
    case DType::UInt64:
    case DType::Float64:
    case DType::Complex64: return 8;
    case DType::Complex128: return 16;
  }
  // Reached for a value outside the enumeration, such as one cast from a bad integer.
  throw std::invalid_argument("unknown array element type");
}

const char* dtypeName(DType t) {
  switch (t) {
    case DType::Bool: return "bool";
    case DType::Int8: return "int8";
    case DType::UInt8: return "uint8";
    case DType::Int16: return "int16";
    case DType::UInt16: return "uint16";
    case DType::Int32: return "int32";
    case DType::UInt32: return "uint32";
    case DType::Int64: return "int64";
    case DType::UInt64: return "uint64";
    case DType::Float32: return "float32";
    case DType::Float64: return "float64";
    case DType::Complex64: return "complex64";
    case DType::Complex128: return "complex128";
  }
  throw std::invalid_argument("unknown array element type");
}

// An empty shape counts as one element. The product is not checked here; `zeros` checks its own.
size_t NdArray::count() const {
  size_t n = 1;
  for (int64_t d : shape) n *= static_cast<size_t>(d);
  return n;
}

// `data` points to const bytes, so `writable` is how a caller gets to fill the new array; the
// pointer stays valid as long as some copy of `owner` lives.
std::shared_ptr<NdArray> NdArray::zeros(DType t, std::vector<int64_t> shape, std::byte** writable) {
  size_t n = 1;
  for (int64_t d : shape) {
    if (d < 0) throw std::invalid_argument("negative array dimension");
    // Dividing the limit finds an overflow before it happens; a zero size is skipped, as it cannot
    // be a divisor.
    if (d != 0 && n > std::numeric_limits<size_t>::max() / static_cast<size_t>(d))
      throw std::length_error("array too large");
    n *= static_cast<size_t>(d);
  }
  size_t elem = dtypeSize(t);
  if (n > std::numeric_limits<size_t>::max() / elem) throw std::length_error("array too large");
  size_t bytes = n * elem;
  // value-initialised: zero-filled; at least one byte so that data is never null.
  std::shared_ptr<std::byte[]> buffer(new std::byte[bytes ? bytes : 1]());
  auto a = std::make_shared<NdArray>();
  a->dtype = t;
  a->shape = std::move(shape);
  a->data = buffer.get();
  a->owner = buffer;
  if (writable) *writable = buffer.get();
  return a;
}

}  // namespace vantrel
