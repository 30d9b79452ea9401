#pragma once
// A read-only view of bytes together with whatever keeps them alive. Received payloads travel
// this way so that values decoded from them (array pixel data in particular) can point into
// the receive buffer instead of copying it.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel::remote {

struct SharedBytes {
  std::shared_ptr<const void> owner;
  const std::byte* data = nullptr;
  size_t size = 0;

  std::string_view view() const { return {reinterpret_cast<const char*>(data), size}; }
  SharedBytes slice(size_t offset, size_t length) const { return {owner, data + offset, length}; }

  static SharedBytes copyOf(std::string_view bytes) {
    auto buffer = std::make_shared<std::string>(bytes);
    return {buffer, reinterpret_cast<const std::byte*>(buffer->data()), buffer->size()};
  }
  static SharedBytes adopt(std::string bytes) {
    auto buffer = std::make_shared<std::string>(std::move(bytes));
    return {buffer, reinterpret_cast<const std::byte*>(buffer->data()), buffer->size()};
  }
};

}  // namespace vantrel::remote
