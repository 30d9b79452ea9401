#pragma once
// Small helpers for MRC tests: arrays filled from a formula, element access, a scratch directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vantrel/util/byteOrder.h"
#include "vantrel/util/ndarray.h"

namespace vantrel::testsupport {

template <class T>
constexpr DType dtypeOf();
template <> constexpr DType dtypeOf<uint8_t>() { return DType::UInt8; }
template <> constexpr DType dtypeOf<int16_t>() { return DType::Int16; }
template <> constexpr DType dtypeOf<uint16_t>() { return DType::UInt16; }
template <> constexpr DType dtypeOf<int32_t>() { return DType::Int32; }
template <> constexpr DType dtypeOf<float>() { return DType::Float32; }

// An array whose element i (C order) is fill(i).
template <class T>
NdArray makeArray(std::vector<int64_t> shape, const std::function<T(size_t)>& fill) {
  std::byte* out = nullptr;
  NdArray a = *NdArray::zeros(dtypeOf<T>(), std::move(shape), &out);
  for (size_t i = 0; i < a.count(); ++i) {
    T v = fill(i);
    std::memcpy(out + i * sizeof(T), &v, sizeof(T));
  }
  return a;
}

// Element i (C order) in native order, whatever the array's byte order.
template <class T>
T at(const NdArray& a, size_t i) {
  std::byte bytes[sizeof(T)];
  std::memcpy(bytes, a.data + i * sizeof(T), sizeof(T));
  if (a.bigEndian != NATIVE_IS_BIG) swapWords(bytes, 1, sizeof(T));
  T v;
  std::memcpy(&v, bytes, sizeof(T));
  return v;
}

// Flat index of (w, t, z, y, x) in a C-order array of `shape`.
inline size_t flatIndex(const std::vector<int64_t>& shape, std::initializer_list<int64_t> index) {
  size_t flat = 0;
  size_t axis = 0;
  for (int64_t i : index) flat = flat * static_cast<size_t>(shape[axis++]) + static_cast<size_t>(i);
  return flat;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-mrc-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vantrel::testsupport
