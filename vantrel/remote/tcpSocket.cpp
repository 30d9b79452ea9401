/*
 * Opens, accepts and drives TCP connections, turning failed system calls into exceptions and
 * keeping waits within a deadline. connect() and listen() walk the addresses from resolve() and
 * return the first socket that works, while accept() and acceptWaiting() pass new descriptors to
 * accepted(). Traffic then runs through loops over blocking calls in sendAll() and receive();
 * before each call, arm() compares the kernel time-out in force with the time left. The remembered
 * time-outs must match the descriptor's real options, so they move and reset together with it.
 */
#include "vantrel/remote/tcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "vantrel/remote/errors.h"

namespace vantrel::remote {

namespace {

std::string errnoText(int e) { return std::strerror(e); }

// Reads the status flags first so that only O_NONBLOCK changes; if they cannot be read, the
// descriptor stays as it was.
void setBlocking(int fd, bool blocking) {
  int f = fcntl(fd, F_GETFL, 0);
  if (f >= 0) fcntl(fd, F_SETFL, blocking ? (f & ~O_NONBLOCK) : (f | O_NONBLOCK));
}

// Without this, a small request could be held back until the peer acknowledges earlier data.
void setNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// An empty host becomes a null node: the wildcard addresses when passive, loopback otherwise.
// AF_UNSPEC allows both IPv4 and IPv6 results, so callers must try the whole list.
AddrInfoPtr resolve(const std::string& host, uint16_t port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* result = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &result);
  if (rc != 0) throw ConnectionLostError(fmt::format("cannot resolve {}: {}", host, gai_strerror(rc)));
  return AddrInfoPtr(result);
}

// Gives poll() its milliseconds: -1 without a deadline, 0 once it has passed. With 2.4 ms left the
// cast truncates to 2 and the result is 3; under 1 ms it is 0, and waitFor() polls again until the
// deadline. The cap keeps the value within an int.
int pollTimeout(Deadline deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // Round up so that a wait never ends just before its deadline.
  return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

}  // namespace

Deadline deadlineIn(double seconds) {
  // Written as a negation so that NaN, too, means no deadline.
  if (!(seconds > 0)) return std::nullopt;
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// Takes ownership of the descriptor. Blocking mode is required: on a non-blocking one the EAGAIN
// retries in sendAll() and receive() would spin instead of waiting.
TcpSocket::TcpSocket(int fd) : fd_(fd) {
  if (fd_ >= 0) setBlocking(fd_, true);
}
TcpSocket::~TcpSocket() { close(); }
// The armed values describe the descriptor, so they go with it; the source is left invalid and its
// destructor closes nothing.
TcpSocket::TcpSocket(TcpSocket&& o) noexcept : fd_(o.fd_), recvArmed_(o.recvArmed_), sendArmed_(o.sendArmed_) {
  o.fd_ = -1;
}
TcpSocket& TcpSocket::operator=(TcpSocket&& o) noexcept {
  // On self-assignment, close() would destroy the very descriptor about to be taken over.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    recvArmed_ = o.recvArmed_;
    sendArmed_ = o.sendArmed_;
    o.fd_ = -1;
  }
  return *this;
}

void TcpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A new descriptor starts without time-outs; a stale value here would make arm() skip setting
  // one.
  recvArmed_ = sendArmed_ = Micros{0};
}

// Keeps the descriptor open, so its number cannot be reused while another thread is still blocked
// on it. Releasing it is left to close().
void TcpSocket::shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool TcpSocket::waitFor(short events, Deadline deadline) {
  while (true) {
    pollfd p{fd_, events, 0};
    int rc = ::poll(&p, 1, pollTimeout(deadline));
    // Also true for an error or hang-up, which poll() reports unasked; the caller must find out
    // which it was.
    if (rc > 0) return true;
    if (rc == 0) {
      if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
      continue;
    }
    if (errno != EINTR) throw ConnectionLostError(fmt::format("poll failed: {}", errnoText(errno)));
  }
}

// The addresses share one deadline: a refused address leads to the next, but running out of time
// ends the whole attempt.
TcpSocket TcpSocket::connect(const std::string& host, uint16_t port, Deadline deadline) {
  AddrInfoPtr addresses = resolve(host, port, false);
  std::string lastError = "no address";
  for (addrinfo* a = addresses.get(); a; a = a->ai_next) {
    TcpSocket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.valid()) {
      lastError = errnoText(errno);
      continue;
    }
    // Connecting is non-blocking so that it can end at the deadline.
    setBlocking(s.fd_, false);
    if (::connect(s.fd_, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        lastError = errnoText(errno);
        continue;
      }
      if (!s.waitFor(POLLOUT, deadline))
        throw CallTimeoutError(fmt::format("timed out connecting to {}:{}", host, port));
      // Writable only means that the attempt has ended. SO_ERROR tells how, for instance with
      // ECONNREFUSED.
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(s.fd_, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        lastError = errnoText(error);
        continue;
      }
    }
    setNoDelay(s.fd_);
    // Later sends and receives rely on SO_SNDTIMEO and SO_RCVTIMEO to end a blocking wait.
    setBlocking(s.fd_, true);
    return s;
  }
  throw ConnectionLostError(fmt::format("cannot connect to {}:{}: {}", host, port, lastError));
}

TcpSocket TcpSocket::listen(const std::string& host, uint16_t port, int backlog) {
  AddrInfoPtr addresses;
  try {
    addresses = resolve(host, port, true);
  } catch (const CommunicationError& e) {
    // resolve() throws ConnectionLostError, which would mislead here as no connection existed yet.
    throw CommunicationError(e.what());
  }
  std::string lastError = "no address";
  for (addrinfo* a = addresses.get(); a; a = a->ai_next) {
    TcpSocket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.valid()) {
      lastError = errnoText(errno);
      continue;
    }
    // Lets a restarted server bind its port while old connections linger in TIME_WAIT.
    int one = 1;
    setsockopt(s.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(s.fd_, a->ai_addr, a->ai_addrlen) != 0 || ::listen(s.fd_, backlog) != 0) {
      lastError = errnoText(errno);
      continue;
    }
    // A connection can vanish between poll() and accept4(); a blocking listener would then hang
    // there, deaf to wakeFd.
    setBlocking(s.fd_, false);
    return s;
  }
  throw CommunicationError(fmt::format("cannot listen on {}:{}: {}", host, port, lastError));
}

// Skips the constructor's fcntl calls, since accept4 without SOCK_NONBLOCK already gives a
// blocking descriptor.
TcpSocket TcpSocket::accepted(int fd) {
  setNoDelay(fd);
  TcpSocket s;
  s.fd_ = fd;
  return s;
}

TcpSocket TcpSocket::accept(int wakeFd) {
  while (true) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int rc = ::poll(p, wakeFd >= 0 ? 2 : 1, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return TcpSocket();
    // Checked before the listener, so a wake-up wins over a connection that is waiting too.
    if (wakeFd >= 0 && p[1].revents) return TcpSocket();
    if (p[0].revents & (POLLERR | POLLNVAL)) return TcpSocket();
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);  // blocking, whatever the listener is
    if (fd >= 0) return accepted(fd);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
    // A shut-down listener reports EINVAL; resource shortages are passed over.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      ::poll(nullptr, 0, 50);
      // The connection is still queued, so poll() would return at once; the pause keeps this loop
      // from spinning.
      continue;
    }
    return TcpSocket();
  }
}

// Unlike accept(), this does not wait for a connection: EAGAIN from the non-blocking listener
// gives an invalid socket, and so does a shortage after its pause.
TcpSocket TcpSocket::acceptWaiting() {
  while (true) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);  // blocking, whatever the listener is
    if (fd >= 0) return accepted(fd);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // Out of descriptors: the connection stays queued; pause so that the caller does not spin.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) ::poll(nullptr, 0, 50);
    return TcpSocket();
  }
}

// Each round skips used-up or empty parts, arms the time-out and sends what the kernel takes. The
// caller's array stays untouched because a copy is advanced.
void TcpSocket::sendAll(const iovec* parts, size_t count, Deadline deadline) {
  // Small messages (a call, a reply) fit in the stack; sendmsg advances through a copy.
  constexpr size_t ON_STACK = 8;
  iovec stack[ON_STACK];
  std::vector<iovec> heap;
  iovec* left = stack;
  if (count > ON_STACK) {
    heap.assign(parts, parts + count);
    left = heap.data();
  } else {
    std::copy(parts, parts + count, stack);
  }
  size_t first = 0;
  while (first < count) {
    if (left[first].iov_len == 0) {
      ++first;
      continue;
    }
    if (!arm(SO_SNDTIMEO, sendArmed_, deadline)) throw CallTimeoutError("timed out sending");
    msghdr msg{};
    msg.msg_iov = &left[first];
    // sendmsg refuses more than IOV_MAX parts; the others go out in later rounds.
    msg.msg_iovlen = std::min<size_t>(count - first, IOV_MAX);
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error rather than a SIGPIPE
    // that could end the process.
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      // EAGAIN: the socket time-out ended the wait; arm() tells whether the deadline has passed.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      throw ConnectionLostError(fmt::format("connection lost while sending: {}", errnoText(errno)));
    }
    auto sent = static_cast<size_t>(n);
    // Moves past what was sent. With parts of 10 and 100 bytes and 30 sent, the first is used up
    // and the second advances by 20, leaving 80.
    while (sent > 0 && first < count) {
      size_t step = std::min(sent, left[first].iov_len);
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + step;
      left[first].iov_len -= step;
      sent -= step;
      if (left[first].iov_len == 0) ++first;
    }
  }
}

void TcpSocket::sendAll(const void* data, size_t size, Deadline deadline) {
  iovec part{const_cast<void*>(data), size};
  sendAll(&part, 1, deadline);
}

bool TcpSocket::arm(int option, Micros& armed, Deadline deadline) {
  Micros wanted{0};
  if (deadline) {
    // Rounding up keeps a positive remainder from becoming 0, which the kernel takes as no
    // time-out.
    auto left = std::chrono::ceil<Micros>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Keep the time-out in force when it ends the wait close enough to the deadline: a proxy's
    // calls all have the same time-out, so it is set once, not on every call.
    Micros slack = std::max<Micros>(TIMEOUT_SLACK, left / 64);
    // With 10 s armed and 9.9 s left, the slack is about 155 ms and the setting stays; with 5 s
    // left it is about 78 ms, so 5 s is set. An armed 0 means for ever and must not pass as close
    // to a short deadline.
    if (armed.count() > 0 && armed <= left + slack && armed + slack >= left) return true;
    wanted = left;
  } else if (armed.count() == 0) {
    return true;
  }
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wanted.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(wanted.count() % 1000000);
  if (setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv) != 0)
    throw ConnectionLostError(fmt::format("cannot set the socket time-out: {}", errnoText(errno)));
  // Recorded only after success, so the field never claims a time-out the kernel does not have.
  armed = wanted;
  return true;
}

// The size must be above 0: recv() also returns 0 for an empty buffer, which would be taken for
// the peer's close.
size_t TcpSocket::receive(void* data, size_t size, int flags, Deadline deadline) {
  while (true) {
    if (!arm(SO_RCVTIMEO, recvArmed_, deadline)) throw CallTimeoutError("timed out waiting for the reply");
    ssize_t n = ::recv(fd_, data, size, flags);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) throw ConnectionLostError("connection closed by the peer");
    if (errno == EINTR) continue;
    // The socket time-out ended the wait; arm() tells whether the deadline has passed.
    if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
    throw ConnectionLostError(fmt::format("connection lost: {}", errnoText(errno)));
  }
}

// A size of 0 returns without touching the socket. If this throws partway, the bytes already read
// are gone from the stream, so the message cannot be read again.
void TcpSocket::recvExact(void* data, size_t size, Deadline deadline) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    // MSG_WAITALL: one call for the whole rest unless a time-out or a signal ends it early.
    size_t n = receive(p, size, MSG_WAITALL, deadline);
    p += n;
    size -= n;
  }
}

size_t TcpSocket::recvSome(void* data, size_t size, Deadline deadline) { return receive(data, size, 0, deadline); }

// Asks the kernel, so it gives the port actually chosen after listening on port 0. Returns 0 on
// failure.
uint16_t TcpSocket::localPort() const {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return 0;
}

// Numeric flags avoid a name lookup; "?" stands in when the peer cannot be determined.
std::string TcpSocket::peerName() const {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) return "?";
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&a), length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return a.ss_family == AF_INET6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

}  // namespace vantrel::remote
