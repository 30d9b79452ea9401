#pragma once
// A small TCP socket over POSIX calls. Connected sockets do blocking I/O bounded by the
// socket's own receive and send time-outs, which are set from each operation's deadline only
// when the one in force does not fit it: a call and its reply cost one system call each, where
// waiting in poll() first would double that. Listening sockets wait in poll() so that another
// thread can wake them. Failures throw ConnectionLostError (peer closed or unreachable) or
// CallTimeoutError (deadline passed).
#include <poll.h>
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

// A socket time-out is changed only when it would end a wait further from the deadline than
// this, or than 1/64 of the time left when that is more (the kernel counts these time-outs in
// clock ticks anyway).
inline constexpr std::chrono::milliseconds TIMEOUT_SLACK{1};

class TcpSocket {
 public:
  TcpSocket() = default;
  // Takes over a connected socket in blocking mode.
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
  // Takes a connection that is already waiting on this listener (after poll() said so); an
  // invalid socket when there is none or the system is out of descriptors.
  TcpSocket acceptWaiting();

  void sendAll(const iovec* parts, size_t count, Deadline deadline);
  void sendAll(const void* data, size_t size, Deadline deadline);
  // Reads exactly `size` bytes, in as few system calls as the arriving data allows.
  void recvExact(void* data, size_t size, Deadline deadline);
  // Waits for data and reads what is there, at most `size` bytes (at least one).
  size_t recvSome(void* data, size_t size, Deadline deadline);
  // Waits until data (or the peer's close) can be read; false at the deadline.
  bool waitReadable(Deadline deadline) { return waitFor(POLLIN, deadline); }

  // Ends every blocked or later operation on this socket, from any thread.
  void shutdown();
  void close();
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint16_t localPort() const;
  std::string peerName() const;

 private:
  // A socket for a descriptor that accept4 gave.
  static TcpSocket accepted(int fd);
  using Micros = std::chrono::microseconds;
  // Waits for `events`; false when the deadline passed.
  bool waitFor(short events, Deadline deadline);
  // Makes the socket time-out `option` (SO_RCVTIMEO / SO_SNDTIMEO) end a blocking wait at the
  // deadline, give or take the slack; false when the deadline has passed.
  bool arm(int option, Micros& armed, Deadline deadline);
  // One blocking recv() with `flags`, repeated when the socket time-out ends it before the
  // deadline; at least one byte.
  size_t receive(void* data, size_t size, int flags, Deadline deadline);

  int fd_ = -1;
  Micros recvArmed_{0}, sendArmed_{0};  // time-outs in force; 0 waits for ever
};

}  // namespace vantrel::remote
