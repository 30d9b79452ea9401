#pragma once
// An n-dimensional numeric array sharing its pixel buffer: decoding a message or reading a file
// hands out views of the buffer, never copies of it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

enum class DType { Bool, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float32, Float64, Complex64, Complex128 };

size_t dtypeSize(DType t);
const char* dtypeName(DType t);  // numpy's names: "uint16", "float32", ...

struct NdArray {
  DType dtype = DType::UInt8;
  std::vector<int64_t> shape;        // rows first (C order)
  std::shared_ptr<const void> owner;  // keeps the buffer alive
  const std::byte* data = nullptr;
  bool bigEndian = false;            // element byte order of `data`
  double timestamp = 0;              // seconds; images carry the time they were taken

  size_t count() const;   // product of shape
  size_t nbytes() const { return count() * dtypeSize(dtype); }
  template <class T>
  const T* as() const { return reinterpret_cast<const T*>(data); }

  // A new zero-filled array owning its buffer, and a writable pointer to that buffer.
  static std::shared_ptr<NdArray> zeros(DType t, std::vector<int64_t> shape, std::byte** writable = nullptr);
};

}  // namespace vantrel
