#pragma once
// A malloc'd buffer that grows with realloc: large blocks are mapped memory, which the kernel
// remaps on growth instead of copying, and pages cost nothing until they are written.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace vantrel::remote {

class GrowingBuffer {
 public:
  explicit GrowingBuffer(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {
    data_ = static_cast<std::byte*>(std::malloc(capacity_));
    if (!data_) throw std::bad_alloc();
  }
  ~GrowingBuffer() { std::free(data_); }
  GrowingBuffer(const GrowingBuffer&) = delete;
  GrowingBuffer& operator=(const GrowingBuffer&) = delete;

  std::byte* data() { return data_; }
  size_t capacity() const { return capacity_; }
  void reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    auto* grown = static_cast<std::byte*>(std::realloc(data_, capacity));
    if (!grown) throw std::bad_alloc();
    data_ = grown;
    capacity_ = capacity;
  }
  // Gives up the memory, freed when the last owner goes.
  std::shared_ptr<const void> release() {
    std::byte* d = data_;
    data_ = nullptr;
    return std::shared_ptr<const void>(d, [](const void* p) { std::free(const_cast<void*>(p)); });
  }

 private:
  std::byte* data_;
  size_t capacity_;
};

}  // namespace vantrel::remote
