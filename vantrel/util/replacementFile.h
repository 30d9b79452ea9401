#pragma once
// A new file made under a temporary name in the directory of the file it is to become, and given
// that name only by commit(). Until then the old file (if any) stays as it was, so a failure or a
// crash while the new one is being made never leaves a half-made file under the user's name, nor
// an emptied old one. The temporary name is "<name>.tmp-XXXXXX": it never ends in the target's
// extension, so nothing takes it for the real file. A replacement destroyed before its commit
// removes its temporary file; one cut off by a crash leaves it behind, and nothing removes it
// later (it may belong to another process still writing it).
#include <filesystem>

#include "vantrel/util/posixFile.h"

namespace vantrel {

class ReplacementFile {
 public:
  // Creates the temporary file, open for reading and writing, with the target's permission bits
  // when the target exists (else rw-r--r-- less the umask). Fails with MrcError naming the target.
  explicit ReplacementFile(std::filesystem::path target);
  // Not committed: removes the temporary file.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  PosixFile& file() { return file_; }
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }
  bool isCommitted() const { return committed_; }

  // Flushes the file's contents to the disk (for files that must outlive a power cut).
  void sync();
  // Renames the temporary file over the target. The file stays open, now under the target's
  // name, for further writes. With `durable`, the rename itself is flushed to the disk too.
  void commit(bool durable = false);
  // After commit: hands over the open file.
  PosixFile release();

 private:
  std::filesystem::path target_, temporary_;
  PosixFile file_;
  bool committed_ = false;
};

// A write beyond the file-size limit (ulimit -f) otherwise kills the process with SIGXFSZ, without
// a word: ignored, the write fails with EFBIG and the writer reports it. Process-wide; idempotent.
void ignoreFileSizeSignal();

}  // namespace vantrel
