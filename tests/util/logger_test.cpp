#include "vantrel/util/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <regex>

#include "vantrel/util/files.h"

namespace fs = std::filesystem;
using namespace vantrel;

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path scratch(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("vantrel-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(p);
  return p;
}

TEST(Logger, FileNamedByTemplateLinesFormattedAndLevelsFiltered) {
  fs::path dir = scratch("log") / "nested";
  std::time_t before = std::time(nullptr);
  fs::path file = log::makeLogger("warning", dir, "%Y%m%d_%a-%H%M.log");
  std::time_t after = std::time(nullptr);
  // The name is the start time through the template (the minute may tick over meanwhile).
  auto nameAt = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y%m%d_%a-%H%M.log", &tm);
    return std::string(buf);
  };
  EXPECT_THAT(file.filename().string(), ::testing::AnyOf(nameAt(before), nameAt(after)));
  EXPECT_EQ(file.parent_path(), dir);

  log::debug("not written {}", 1);
  log::info("not written either");
  log::warning("stage {} at {:.1f}", "X", 12.5);
  log::error("plain");
  log::shutdown();

  std::string text = readAll(file);
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (WARNING |ERROR   ) logger_test:\s*\d+  (.*)\n)");
  std::vector<std::string> messages;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) messages.push_back((*it)[2]);
  EXPECT_THAT(messages, ::testing::ElementsAre("stage X at 12.5", "plain")) << text;

  // A second start in the same minute appends to the same file.
  fs::path again = log::makeLogger("debug", dir, "fixed.log");
  log::debug("one");
  log::shutdown();
  log::makeLogger("debug", dir, "fixed.log");
  log::debug("two");
  log::shutdown();
  EXPECT_THAT(readAll(again), ::testing::AllOf(::testing::HasSubstr("one"), ::testing::HasSubstr("two")));
  fs::remove_all(dir.parent_path());
}

TEST(Logger, SourceColumnIsRightAlignedInTenCharacters) {
  fs::path dir = scratch("logalign");
  fs::path file = log::makeLogger("info", dir, "a.log");
  log::write(log::Level::INFO, SourceLocation::current(), "x");  // this file: logger_test
  log::shutdown();
  std::string text = readAll(file);
  // "logger_test" is longer than ten characters and is not cut.
  EXPECT_THAT(text, ::testing::ContainsRegex("INFO     logger_test: *[0-9]+  x"));
  fs::remove_all(dir);
}

TEST(Logger, UnknownLevelNameIsAnError) {
  try {
    log::parseLevel("verbose");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("'verbose'"));
  }
  EXPECT_EQ(log::parseLevel("critical"), log::Level::CRITICAL);
}

TEST(Directories, UserSaveDirectoryIsCreatedUnderDataDirectory) {
  fs::path data = scratch("data");
  const char* old = std::getenv("LOGNAME");
  std::string saved = old ? old : "";
  setenv("LOGNAME", "tester", 1);
  testing::internal::CaptureStdout();
  files::initialize(data, data / "logs");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::is_directory(data / "tester"));
  EXPECT_EQ(out, "Making " + (data / "tester").string() + "\n");
  EXPECT_EQ(files::getUserSaveDir(), data / "tester");
  EXPECT_EQ(files::getLogDir(), data / "logs");
  fs::remove_all(data);
  if (old) setenv("LOGNAME", saved.c_str(), 1); else unsetenv("LOGNAME");
}

}  // namespace
