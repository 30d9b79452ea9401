#include "vantrel/util/streamCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "vantrel/util/threads.h"

namespace vantrel {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

int duplicate(int fd) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) fail("cannot duplicate a standard descriptor");
  return copy;
}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed terminal must not stop the capture
    data += n;
    size -= size_t(n);
  }
}

void flushStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

}  // namespace

StreamCapture::StreamCapture(Sink sink) : sink_(std::move(sink)) {
  // A process started with a standard descriptor closed still runs, its copies going nowhere;
  // filling the slot first also keeps the pipes below from landing in it.
  for (int fd : {STDOUT_FILENO, STDERR_FILENO})
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  int out[2], err[2], wake[2];
  if (pipe2(out, O_CLOEXEC) != 0) fail("cannot make the standard output pipe");
  if (pipe2(err, O_CLOEXEC) != 0) fail("cannot make the standard error pipe");
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) fail("cannot make the wake-up pipe");
  for (int fd : {out[0], err[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  outPipe_ = out[0];
  errPipe_ = err[0];
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  savedOut_ = duplicate(STDOUT_FILENO);
  savedErr_ = duplicate(STDERR_FILENO);
  flushStreams();
  // Standard output to a pipe is fully buffered by default: line buffering keeps a driver's
  // message and the program's reaction to it in order in the window.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0) fail("cannot redirect a standard descriptor");
  close(out[1]);
  close(err[1]);
  reader_ = startThread("StreamCapture-reader", [this] { readLoop(); });
}

StreamCapture::~StreamCapture() {
  try {
    stop();
  } catch (...) {
    reportCurrentException("stopping the stream capture");
  }
  for (int fd : {outPipe_, errPipe_, wakeRead_, wakeWrite_, savedOut_, savedErr_})
    if (fd >= 0) close(fd);
}

void StreamCapture::stop() {
  if (stopped_) return;
  stopped_ = true;
  flushStreams();
  // Once the originals are back nothing new enters the pipes; a child process that inherited the
  // pipe ends cannot keep the reader waiting, since it stops at the first empty read.
  dup2(savedOut_, STDOUT_FILENO);
  dup2(savedErr_, STDERR_FILENO);
  char byte = 1;
  writeAll(wakeWrite_, &byte, 1);
  if (reader_.joinable()) reader_.join();
}

void StreamCapture::readLoop() {
  char buffer[4096];
  // Reads what is in `fd` now; false when it is empty or closed.
  auto drainOnce = [&](int fd, StreamTarget target, int copyTo) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    writeAll(copyTo, buffer, size_t(n));
    try {
      sink_(target, std::string(buffer, size_t(n)));
    } catch (...) {
      // Reporting writes to standard error, which is this very pipe: keep it out of the loop.
      std::string text = "stream capture: " + currentExceptionText() + "\n";
      writeAll(savedErr_, text.data(), text.size());
    }
    return true;
  };
  bool stopping = false;
  while (!stopping) {
    pollfd fds[3] = {{outPipe_, POLLIN, 0}, {errPipe_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents) stopping = true;
    if (fds[0].revents) drainOnce(outPipe_, StreamTarget::OUT, savedOut_);
    if (fds[1].revents) drainOnce(errPipe_, StreamTarget::ERR, savedErr_);
  }
  // Everything written before stop() is in the pipes by now.
  while (drainOnce(outPipe_, StreamTarget::OUT, savedOut_)) {
  }
  while (drainOnce(errPipe_, StreamTarget::ERR, savedErr_)) {
  }
}

}  // namespace vantrel
