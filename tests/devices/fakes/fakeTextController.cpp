/*
 * Runs a TCP server on a background thread that serves one client at a time and answers through a
 * callback given by the test. The constructor has the port listening before it starts the thread,
 * so a test can connect as soon as the object exists. The thread cuts the incoming bytes into
 * lines and passes each to handleLine(), which records it, applies a pending fault and sends the
 * reply. The record and the fault are shared with the test's threads under one mutex. The
 * destructor ends the thread with a flag and a byte in a pipe that the thread's polls watch.
 */
#include "devices/fakes/fakeTextController.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vantrel::testsupport {

namespace {

void sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

}  // namespace

FakeTextController::FakeTextController(Responder responder, std::string greeting)
    : responder_(std::move(responder)), greeting_(std::move(greeting)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so the system picks a free one, which getsockname() reads back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 4) != 0)
    throw std::runtime_error("the fake controller cannot listen");
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe(wakeFd_) != 0) throw std::runtime_error("the fake controller has no pipe");
  thread_ = std::thread([this] { serve(); });
}

FakeTextController::~FakeTextController() {
  // The flag is set before the byte is written, so a poll woken by the byte finds it. The byte is
  // not read, so later polls return at once too.
  stop_ = true;
  char byte = 0;
  [[maybe_unused]] auto n = ::write(wakeFd_[1], &byte, 1);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_[0]);
  ::close(wakeFd_[1]);
}

void FakeTextController::setFault(Fault fault, int count) {
  std::lock_guard l(mutex_);
  fault_ = fault;
  faultCount_ = count;
}

std::vector<std::string> FakeTextController::received() const {
  std::lock_guard l(mutex_);
  return received_;
}

void FakeTextController::clearReceived() {
  std::lock_guard l(mutex_);
  received_.clear();
}

bool FakeTextController::waitFor(const std::function<bool(const std::vector<std::string>&)>& predicate,
                                 double timeout) {
  std::unique_lock l(mutex_);
  // The predicate runs with mutex_ held: it must use the list it is given, as calling received()
  // would deadlock.
  return changed_.wait_for(l, std::chrono::duration<double>(timeout), [&] { return predicate(received_); });
}

void FakeTextController::handleLine(int client, const std::string& line, bool& dropped) {
  Fault fault;
  {
    std::lock_guard l(mutex_);
    received_.push_back(line);
    // A count of 2 hits the next two lines and then stops at 0. A negative count is not counted
    // down, so it lasts until setFault() is called again.
    fault = faultCount_ != 0 ? fault_ : Fault::NONE;
    if (faultCount_ > 0) --faultCount_;
  }
  changed_.notify_all();
  // Called without mutex_ held, and for faulted lines too, so the responder's own state advances
  // even when its reply is withheld.
  std::optional<std::string> reply = responder_(line);
  switch (fault) {
    case Fault::NONE:
      break;
    case Fault::SILENT:
      return;
    case Fault::DROP:
      dropped = true;
      return;
    case Fault::GARBAGE:
      if (reply) reply = "\x7f?garbage\n";
      break;
    case Fault::LATE: {
      // Late, but still answering: the wait is interrupted only by the fake's end.
      auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(lateBy_.load());
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        pollfd wake{wakeFd_[0], POLLIN, 0};
        ::poll(&wake, 1, 10);
      }
      break;
    }
  }
  if (reply) sendAll(client, *reply);
}

void FakeTextController::serve() {
  while (!stop_) {
    pollfd waiting[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(waiting, 2, -1) <= 0 || stop_) continue;
    if (!(waiting[0].revents & POLLIN)) continue;
    int client = ::accept(listenFd_, nullptr, nullptr);
    if (client < 0) continue;
    ++connections_;
    if (!greeting_.empty()) sendAll(client, greeting_);
    std::string buffer;
    bool dropped = false;
    while (!stop_ && !dropped) {
      pollfd both[3] = {{client, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
      if (::poll(both, 3, -1) <= 0) continue;
      if (stop_) break;
      // A driver that reconnects leaves this connection: once it is read to the end, the new
      // one is served instead.
      if (!(both[0].revents & (POLLIN | POLLHUP))) {
        if (both[2].revents & POLLIN) break;
        continue;
      }
      char chunk[1024];
      ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, size_t(n));
      // One read may hold several commands or part of one: "A\nB\nC" handles A and B and keeps C
      // until its line feed arrives. After a drop the remaining lines are not recorded.
      for (size_t end; !dropped && (end = buffer.find('\n')) != std::string::npos;) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        handleLine(client, line, dropped);
      }
    }
    ::close(client);
  }
}

}  // namespace vantrel::testsupport
