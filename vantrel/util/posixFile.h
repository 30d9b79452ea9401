#pragma once
// A POSIX file descriptor owned by one object, with whole reads and writes at 64-bit offsets.
// Failures throw MrcError naming the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace vantrel {

class PosixFile {
 public:
  PosixFile() = default;
  // `flags` as for open(2); O_CLOEXEC is added.
  PosixFile(const std::filesystem::path& path, int flags, int mode = 0644);
  ~PosixFile();
  PosixFile(PosixFile&& other) noexcept;
  PosixFile& operator=(PosixFile&& other) noexcept;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // The name the file now goes by, after a rename (for messages).
  void setPath(std::filesystem::path path) { path_ = std::move(path); }
  bool isOpen() const { return fd_ >= 0; }
  // Size of a regular file; anything else fails.
  uint64_t regularFileSize() const;
  // Reads up to bytes.size() bytes at `offset`; returns how many (fewer only at the end of file).
  size_t readAt(uint64_t offset, std::span<std::byte> bytes) const;
  // Writes every byte at `offset`, retrying short writes and interruptions.
  void writeAt(uint64_t offset, std::span<const std::byte> bytes) const;
  // Writes every byte at the current position.
  void writeAll(std::span<const std::byte> bytes) const;
  void close();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace vantrel
