#pragma once
// Reading and writing whole messages on a socket.
#include <cstddef>
#include <vector>

#include "vantrel/remote/message.h"
#include "vantrel/remote/tcpSocket.h"

namespace vantrel::remote {

// Reads the messages of one connection. Small messages come through a read buffer (one system
// call for header, annotations and payload, and pipelined messages kept for the next read).
// A payload holding a large buffer (an image) is read straight into memory of its own, placed
// so that the buffer's data is 16-byte aligned, which lets arrays decoded from it use it in
// place. Memory grows with the bytes that actually arrive, so a header announcing a huge
// payload costs nothing until the data comes.
// Throws ProtocolError for a malformed header, ConnectionLostError when the peer closes
// mid-message, CallTimeoutError at the deadline.
class MessageReader {
 public:
  explicit MessageReader(TcpSocket& socket) : socket_(socket), buffer_(BUFFER_SIZE) {}
  Message read(Deadline deadline, size_t maxPayload = MAX_PAYLOAD_SIZE);
  // Whether a message has begun: bytes are buffered, or the socket is readable before the
  // deadline (the peer's close counts, so that read() reports it).
  bool waitForData(Deadline deadline) { return buffered() > 0 || socket_.waitReadable(deadline); }
  // Forgets buffered bytes (after a reconnection).
  void reset() { begin_ = end_ = 0; }

  // Holds the largest header and annotations (24 + 65535 bytes) with room to spare.
  static constexpr size_t BUFFER_SIZE = 128 * 1024;

 private:
  size_t buffered() const { return end_ - begin_; }
  // Reads until at least `n` bytes are buffered (n <= BUFFER_SIZE).
  void fill(size_t n, Deadline deadline);

  TcpSocket& socket_;
  std::vector<std::byte> buffer_;
  size_t begin_ = 0, end_ = 0;
};

void writeMessage(TcpSocket& socket, const OutgoingMessage& message, Deadline deadline);

}  // namespace vantrel::remote
