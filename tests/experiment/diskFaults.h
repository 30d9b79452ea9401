#pragma once
// Disk faults for the saver's tests: the disk "fills up" under an open file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vantrel::testsupport {

// Points the descriptor that writes `file` at /dev/full, so every later write fails with ENOSPC.
inline void breakDisk(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  const fs::path target = fs::canonical(file);
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int replaced = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != target) continue;
    ASSERT_GE(::dup3(full, std::stoi(entry.path().filename().string()), O_CLOEXEC), 0);
    ++replaced;
  }
  ::close(full);
  ASSERT_EQ(replaced, 1);
}

}  // namespace vantrel::testsupport
