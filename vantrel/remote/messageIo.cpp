#include "vantrel/remote/messageIo.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace vantrel::remote {

namespace {

// Payloads at least this large are read in two steps so that their big buffer can be aligned.
constexpr size_t ALIGN_FROM = 64 * 1024;
constexpr size_t PREFIX = 4096;
constexpr size_t ALIGNMENT = 16;
// Memory reserved before any payload byte has arrived.
constexpr size_t FIRST_RESERVE = 16u << 20;

// A malloc'd buffer: realloc can grow it without copying (the kernel remaps large blocks).
class GrowingBuffer {
 public:
  explicit GrowingBuffer(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {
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
  std::shared_ptr<const void> release() {
    std::byte* d = data_;
    data_ = nullptr;
    return std::shared_ptr<const void>(d, [](const void* p) { std::free(const_cast<void*>(p)); });
  }

 private:
  std::byte* data_;
  size_t capacity_;
};

}  // namespace

Message readMessage(TcpSocket& socket, Deadline deadline, size_t maxPayload) {
  std::byte header[HEADER_SIZE];
  socket.recvExact(header, HEADER_SIZE, deadline);
  MessageHeader h = decodeHeader(header, maxPayload);
  Message m;
  m.type = h.type;
  m.flags = h.flags;
  m.seq = h.seq;
  m.serializerId = h.serializerId;
  if (h.annotationsSize) {
    std::vector<std::byte> chunks(h.annotationsSize);
    socket.recvExact(chunks.data(), chunks.size(), deadline);
    m.annotations = decodeAnnotations(chunks.data(), chunks.size());
  }
  size_t size = h.payloadSize;
  GrowingBuffer buffer(std::min(size, FIRST_RESERVE) + ALIGNMENT);
  size_t shift = 0;
  size_t have = 0;
  if (size >= ALIGN_FROM && !(h.flags & flags::COMPRESSED)) {
    have = std::min(size, PREFIX);
    socket.recvExact(buffer.data(), have, deadline);
    size_t offset = findLargeBufferOffset(buffer.data(), have, ALIGN_FROM);
    if (offset != std::string_view::npos) {
      shift = (ALIGNMENT - (reinterpret_cast<uintptr_t>(buffer.data()) + offset) % ALIGNMENT) % ALIGNMENT;
      std::memmove(buffer.data() + shift, buffer.data(), have);
    }
  }
  while (have < size) {
    if (shift + have == buffer.capacity()) buffer.reserve(std::min(buffer.capacity() * 2, size + ALIGNMENT));
    size_t chunk = std::min(size - have, buffer.capacity() - shift - have);
    socket.recvExact(buffer.data() + shift + have, chunk, deadline);
    have += chunk;
  }
  std::byte* start = buffer.data() + shift;
  m.payload = SharedBytes{buffer.release(), start, size};
  return m;
}

void writeMessage(TcpSocket& socket, const OutgoingMessage& message, Deadline deadline) {
  std::vector<iovec> parts;
  parts.reserve(message.payload.parts.size() + 1);
  parts.push_back({const_cast<char*>(message.head.data()), message.head.size()});
  for (const auto& p : message.payload.parts) parts.push_back({const_cast<std::byte*>(p.data), p.size});
  socket.sendAll(parts.data(), parts.size(), deadline);
}

}  // namespace vantrel::remote
