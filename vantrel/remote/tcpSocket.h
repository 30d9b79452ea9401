#pragma once
// A small TCP socket over POSIX calls, non-blocking underneath so that every operation can
// end at a deadline. Failures throw ConnectionLostError (peer closed or unreachable) or
// CallTimeoutError (deadline passed).
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::remote {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;
// A deadline `seconds` from now; none for seconds <= 0.
Deadline deadlineIn(double seconds);

class TcpSocket {
 public:
  TcpSocket() = default;
  explicit TcpSocket(int fd);
  ~TcpSocket();
  TcpSocket(TcpSocket&& o) noexcept;
  TcpSocket& operator=(TcpSocket&& o) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  static TcpSocket connect(const std::string& host, uint16_t port, Deadline deadline);
  // Binds to host:port (port 0: any free port) and listens. Throws CommunicationError.
  static TcpSocket listen(const std::string& host, uint16_t port, int backlog = 64);
  // Waits for a connection; an invalid socket when the listener failed or `wakeFd` (when
  // given) became readable.
  TcpSocket accept(int wakeFd = -1);

  void sendAll(const iovec* parts, size_t count, Deadline deadline);
  void sendAll(const void* data, size_t size, Deadline deadline);
  void recvExact(void* data, size_t size, Deadline deadline);
  // Waits for data and reads what is there, at most `size` bytes (at least one).
  size_t recvSome(void* data, size_t size, Deadline deadline);

  // Ends every blocked or later operation on this socket, from any thread.
  void shutdown();
  void close();
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint16_t localPort() const;
  std::string peerName() const;

 private:
  // Waits for `events`; false when the deadline passed.
  bool waitFor(short events, Deadline deadline);
  int fd_ = -1;
};

}  // namespace vantrel::remote
