/*
 * Wraps a descriptor so that exactly one object closes it, and turns failed system calls into
 * MrcError. A descriptor of -1 means that nothing is owned; moves and close() leave that value
 * behind, and the destructor then does nothing. The transfer methods loop until the whole span is
 * done, restarting calls that a signal interrupted. readAt and writeAt take explicit offsets and
 * leave the file position alone, while writeAll advances it.
 */
#include "vantrel/util/posixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "vantrel/util/mrcHeader.h"

namespace vantrel {

namespace {
[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what, int error) {
  throw MrcError(path, fmt::format("{}: {}", what, std::strerror(error)));
}
}  // namespace

PosixFile::PosixFile(const std::filesystem::path& path, int flags, int mode) : path_(path) {
  do {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fail(path, "cannot open", errno);
}

// An error from this close goes unreported; callers that must know whether it succeeded call
// close() first.
PosixFile::~PosixFile() {
  if (fd_ >= 0) ::close(fd_);
}

PosixFile::PosixFile(PosixFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it is about to
  // keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

uint64_t PosixFile::regularFileSize() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail(path_, "cannot read the file's status", errno);
  // Checked because st_size gives a content length only for regular files, not for pipes or
  // devices.
  if (!S_ISREG(st.st_mode)) throw MrcError(path_, "not a regular file");
  return static_cast<uint64_t>(st.st_size);
}

size_t PosixFile::readAt(uint64_t offset, std::span<std::byte> bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path_, fmt::format("cannot read {} bytes at offset {}", bytes.size(), offset), errno);
    // Zero bytes means the end of the file, so the count returned is short instead of an error.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void PosixFile::writeAt(uint64_t offset, std::span<const std::byte> bytes) const {
  // Compared by subtraction because offset + bytes.size() could wrap around and pass the test.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - bytes.size())
    throw MrcError(path_, fmt::format("offset {} is beyond the largest file", offset));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path_, fmt::format("cannot write {} bytes at offset {}", bytes.size(), offset), errno);
    done += static_cast<size_t>(n);
  }
}

void PosixFile::writeAll(std::span<const std::byte> bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path_, fmt::format("cannot write {} bytes", bytes.size()), errno);
    done += static_cast<size_t>(n);
  }
}

void PosixFile::close() {
  if (fd_ < 0) return;
  // Given up before the call, so that even after a failed close the destructor does not close the
  // same number again, which may by then belong to another file.
  int fd = std::exchange(fd_, -1);
  // A failed close can mean lost data on network file systems: report it.
  if (::close(fd) != 0 && errno != EINTR) fail(path_, "cannot close", errno);
}

}  // namespace vantrel
