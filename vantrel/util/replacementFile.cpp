/*
 * Builds a file beside its target and swaps it in by rename. The constructor creates the temporary
 * file, the caller writes through file(), and commit() moves it to the target's name, after which
 * release() may hand the descriptor on. commit() does not flush the contents itself: a caller that
 * needs them on disk calls sync() first. The committed_ flag decides whether the destructor still
 * has a temporary file to remove.
 */
#include "vantrel/util/replacementFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "vantrel/util/mrcHeader.h"

namespace vantrel {

namespace {

std::string randomSuffix() {
  static std::atomic<uint64_t> counter{std::random_device{}()};
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // The atomic step gives each thread its own seed, and the process id separates forked processes
  // that inherited the same counter.
  uint64_t v = std::mt19937_64(counter.fetch_add(0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(::getpid()))();
  std::string out;
  for (int i = 0; i < 6; ++i, v /= 62) out += LETTERS[v % 62];
  return out;
}

}  // namespace

ReplacementFile::ReplacementFile(std::filesystem::path target) : target_(std::move(target)) {
  ignoreFileSizeSignal();
  struct stat old {};
  const bool exists = ::stat(target_.c_str(), &old) == 0;
  const std::string base = target_.string() + ".tmp-";
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path candidate = base + randomSuffix();
    try {
      // O_EXCL makes the open fail when the name is taken, so another writer's temporary file is
      // never opened or truncated.
      file_ = PosixFile(candidate, O_RDWR | O_CREAT | O_EXCL, 0644);
      temporary_ = std::move(candidate);
      break;
    } catch (const MrcError& e) {
      std::error_code ec;
      // Only a taken name is worth another try; a missing directory, say, is reported at once.
      // symlink_status also counts a dangling link as taken.
      if (attempt < 100 && std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) continue;
      throw MrcError(target_, e.problem());
    }
  }
  // The replacement keeps what the user set on the old file.
  if (exists && ::fchmod(file_.fd(), old.st_mode & 07777) != 0) {
    // Saved first, since unlink may overwrite errno. The file is removed by hand because the
    // destructor does not run when a constructor throws.
    const int error = errno;
    ::unlink(temporary_.c_str());
    throw MrcError(target_, fmt::format("cannot set the new file's permissions: {}", std::strerror(error)));
  }
}

ReplacementFile::~ReplacementFile() {
  if (committed_ || temporary_.empty()) return;
  file_ = PosixFile();
  ::unlink(temporary_.c_str());
}

void ReplacementFile::sync() {
  if (::fsync(file_.fd()) != 0)
    throw MrcError(target_, fmt::format("cannot flush the new file to the disk: {}", std::strerror(errno)));
}

void ReplacementFile::commit(bool durable) {
  // A repeated call returns here, so a later commit(true) does not add the directory flush.
  if (committed_) return;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0)
    throw MrcError(target_, fmt::format("cannot put the new file in place: {}", std::strerror(errno)));
  committed_ = true;
  file_.setPath(target_);
  if (!durable) return;
  // Failing here loses nothing already in place.
  const std::filesystem::path dir = target_.parent_path();
  // A bare file name has an empty parent path, which stands for the current directory.
  const int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

PosixFile ReplacementFile::release() {
  if (!committed_) throw std::logic_error("a replacement file is handed over only after its commit");
  return std::move(file_);
}

void ignoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace vantrel
