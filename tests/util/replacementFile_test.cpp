// A new file made beside the one it replaces and put in place by a rename.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/util/mrcTestArrays.h"
#include "vantrel/util/replacementFile.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void writeText(ReplacementFile& r, std::string_view text) {
  r.file().writeAll(std::as_bytes(std::span(text.data(), text.size())));
}

TEST(ReplacementFile, TheOldFileStaysUntilTheCommitAndKeepsItsPermissions) {
  testsupport::ScratchDir dir;
  const fs::path target = dir / "run.mrc";
  { std::ofstream(target) << "old"; }
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  {
    // Given up before the commit: the old file is untouched and nothing is left beside it.
    ReplacementFile abandoned(target);
    writeText(abandoned, "half");
    EXPECT_EQ(abandoned.temporaryPath().parent_path(), target.parent_path());
    EXPECT_EQ(abandoned.temporaryPath().filename().string().rfind("run.mrc.tmp-", 0), 0u);
    EXPECT_EQ(readAll(target), "old");
  }
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"run.mrc"});

  ReplacementFile replacement(target);
  writeText(replacement, "new");
  replacement.commit();
  // The open file now is the target: later writes land in it.
  PosixFile file = replacement.release();
  file.writeAt(3, std::as_bytes(std::span("!", 1)));
  file.close();
  EXPECT_EQ(readAll(target), "new!");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"run.mrc"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace vantrel
