/*
 * Moves whole messages between a socket and memory. read() takes header and annotations from the
 * read buffer, then either copies a small payload out of it or starts a separate block with the
 * bytes already buffered and receives the rest there directly. begin_ and end_ bound the unread
 * bytes, which may already belong to the next message, so one reader must serve the connection
 * throughout.
 */
#include "vantrel/remote/messageIo.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstring>

#include "vantrel/remote/growingBuffer.h"

namespace vantrel::remote {

namespace {

// Payloads at least this large are read into memory of their own, their big buffer aligned.
constexpr size_t LARGE = 64 * 1024;
// How much of a large payload is examined to find its big buffer.
constexpr size_t PREFIX = 4096;
constexpr size_t ALIGNMENT = 16;
// Memory reserved before the bulk of a large payload has arrived.
constexpr size_t FIRST_RESERVE = 16u << 20;

}  // namespace

// Unread bytes move to the front when n would not fit behind begin_; with n at most BUFFER_SIZE
// they then do. Each receive may take more than n, up to the free space.
void MessageReader::fill(size_t n, Deadline deadline) {
  if (buffered() >= n) return;
  if (begin_ + n > buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, buffered());
    end_ -= begin_;
    begin_ = 0;
  }
  while (buffered() < n) end_ += socket_.recvSome(buffer_.data() + end_, buffer_.size() - end_, deadline);
}

Message MessageReader::read(Deadline deadline, size_t maxPayload) {
  fill(HEADER_SIZE, deadline);
  MessageHeader h = decodeHeader(buffer_.data() + begin_, maxPayload);
  Message m;
  m.type = h.type;
  m.flags = h.flags;
  m.seq = h.seq;
  m.serializerId = h.serializerId;
  size_t size = h.payloadSize;
  fill(HEADER_SIZE + h.annotationsSize, deadline);
  // The annotations are copied into strings, so a later fill() may shift the buffer.
  m.annotations = decodeAnnotations(buffer_.data() + begin_ + HEADER_SIZE, h.annotationsSize);
  begin_ += HEADER_SIZE + h.annotationsSize;

  // The payload gets its own copy because the next read reuses the buffer. Size 0 works: nothing
  // is read.
  if (size < LARGE) {
    fill(size, deadline);
    GrowingBuffer own(size);
    std::memcpy(own.data(), buffer_.data() + begin_, size);
    begin_ += size;
    m.payload = SharedBytes{own.release(), nullptr, size};
    m.payload.data = static_cast<const std::byte*>(m.payload.owner.get());
    return m;
  }

  GrowingBuffer payload(std::min(size, FIRST_RESERVE) + ALIGNMENT);
  size_t shift = 0;
  // Compressed bytes are not a pickle yet, so there is no buffer to find in them.
  if (!(h.flags & flags::COMPRESSED)) {
    fill(PREFIX, deadline);
    size_t offset = findLargeBufferOffset(buffer_.data() + begin_, std::min(buffered(), size), LARGE);
    // Shifts the whole payload so that the big buffer lands on a multiple of 16. With the block at
    // such an address and offset 37, shift is 11, and 11 + 37 = 48.
    if (offset != std::string_view::npos)
      shift = (ALIGNMENT - (reinterpret_cast<uintptr_t>(payload.data()) + offset) % ALIGNMENT) % ALIGNMENT;
  }
  size_t have = std::min(buffered(), size);
  std::memcpy(payload.data() + shift, buffer_.data() + begin_, have);
  begin_ += have;
  while (have < size) {
    // shift is at most 15 and have is below size, so a full block is still smaller than size +
    // ALIGNMENT and this always grows it.
    if (shift + have == payload.capacity()) payload.reserve(std::min(payload.capacity() * 2, size + ALIGNMENT));
    size_t chunk = std::min(size - have, payload.capacity() - shift - have);
    socket_.recvExact(payload.data() + shift + have, chunk, deadline);
    have += chunk;
  }
  std::byte* start = payload.data() + shift;
  m.payload = SharedBytes{payload.release(), start, size};
  return m;
}

// The parts point into `message`, which must stay unchanged until sendAll returns; nothing is
// joined or copied.
void writeMessage(TcpSocket& socket, const OutgoingMessage& message, Deadline deadline) {
  std::vector<iovec> parts;
  parts.reserve(message.payload.parts.size() + 1);
  parts.push_back({const_cast<char*>(message.head.data()), message.head.size()});
  for (const auto& p : message.payload.parts) parts.push_back({const_cast<std::byte*>(p.data), p.size});
  socket.sendAll(parts.data(), parts.size(), deadline);
}

}  // namespace vantrel::remote
