/*
 * Checks the settings store that userConfig keeps in memory and mirrors to one literal map on
 * disk. A test calls initialize with a directory, then getValue and setValue, and inspects
 * config.lit directly; reset followed by initialize stands for a restart. The store is shared by
 * the whole process, so the fixture resets it before and after each test. Damaged files, failed
 * writes and parallel callers are covered as well.
 */
#include "vantrel/util/userConfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "vantrel/util/literal.h"
#include "vantrel/util/logger.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Binary mode, so that comparisons see the exact bytes on disk.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is on file when this
// returns.
void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Runs `body` and returns what it logged, wherever the log currently goes (the log file once
// the program's logger is made, standard error before that).
template <class F>
std::string logged(F body) {
  fs::path file = log::currentLogFile();
  std::error_code ec;
  auto before = file.empty() ? 0 : fs::file_size(file, ec);
  // On failure file_size returns a huge number, and substr below would throw with it.
  if (ec) before = 0;
  ::testing::internal::CaptureStderr();
  body();
  std::string out = ::testing::internal::GetCapturedStderr();
  // Only what was added since the start is returned. This relies on the log file not being cut
  // short while the body runs.
  if (!file.empty() && fs::exists(file)) out += readText(file).substr(static_cast<size_t>(before));
  return out;
}

class UserConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so it needs a writable string, which
    // afterwards holds the directory's real name.
    std::string pattern = (fs::temp_directory_path() / "vantrel-userConfig-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dir_ = root_ / "settings" / "nested";  // missing on purpose: writing creates it
    file_ = dir_ / "config.lit";
    userConfig::reset();
  }
  void TearDown() override {
    userConfig::reset();
    fs::remove_all(root_);
  }
  // Lists the copies set aside from damaged files. rfind with position 0 tests for a prefix. dir_
  // must exist, or the iterator throws.
  std::vector<fs::path> asideFiles() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("config.lit.corrupt-", 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> dirEntries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // The order in which a directory is iterated is unspecified, so the names are sorted for
    // comparison.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_, dir_, file_;
};

TEST_F(UserConfigTest, ValuesSurviveARestart) {
  userConfig::initialize(dir_);
  EXPECT_EQ(userConfig::filePath(), file_);
  Value positions = Value::map({{"Main window", Value::tuple({10, 20})}, {"Mosaic", Value::tuple({300, -4})}});
  userConfig::setValue("WindowPositions", positions);
  userConfig::setValue("488 nm-lightPower", 0.25);
  userConfig::setValue("windowState" "Mosaic", true);
  userConfig::setValue("experimentAltitudes", Value::list({3000.5, 3001}));
  userConfig::setValue("Camera_SETTINGS", Value());
  userConfig::setValue("488 nm-lightPower", 0.5);  // replaces

  // Drops the store in memory, so the values below can come only from the file.
  userConfig::reset();
  userConfig::initialize(dir_);
  EXPECT_EQ(userConfig::getValue("WindowPositions", Value::map({})), positions);
  EXPECT_EQ(userConfig::getValue("488 nm-lightPower", 0.01), Value(0.5));
  // The default is the number 0, but the stored value must come back as a truth value, not as 1.
  EXPECT_TRUE(userConfig::getValue("windowStateMosaic", 0).isBool());
  EXPECT_EQ(userConfig::getValue("experimentAltitudes"), Value::list({3000.5, 3001}));
  // A stored None counts as present, so the default 5 is not used.
  EXPECT_TRUE(userConfig::getValue("Camera_SETTINGS", 5).isNone());
  // Keys are in byte order, whatever the order they were set in: digits, then capitals, then small
  // letters. Whole numbers stay whole, as 3001 beside 3000.5 shows.
  EXPECT_EQ(readText(file_),
            "{'488 nm-lightPower': 0.5,\n"
            " 'Camera_SETTINGS': None,\n"
            " 'WindowPositions': {'Main window': (10, 20), 'Mosaic': (300, -4)},\n"
            " 'experimentAltitudes': [3000.5, 3001],\n"
            " 'windowStateMosaic': True}\n");
  // Only the settings file: no temporary file is left behind.
  EXPECT_THAT(dirEntries(), ::testing::ElementsAre("config.lit"));
}

TEST_F(UserConfigTest, GetValueStoresTheDefaultInTheFile) {
  userConfig::initialize(dir_);
  // Initialising alone writes nothing; the file appears with the first stored value.
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(userConfig::getValue("savedTop", 0), Value(0));
  EXPECT_EQ(readText(file_), "{'savedTop': 0}\n");
  // The stored value wins over a later default.
  EXPECT_EQ(userConfig::getValue("savedTop", 3010), Value(0));
  EXPECT_EQ(userConfig::getValue("mosaicTileOverlap", 0.0), Value(0.0));
  // 0.0 keeps its point, so it reads back as a floating number. A short map stays on one line,
  // unlike the longer one in the restart test.
  EXPECT_EQ(readText(file_), "{'mosaicTileOverlap': 0.0, 'savedTop': 0}\n");
}

TEST_F(UserConfigTest, NonWritableValuesChangeNothing) {
  userConfig::initialize(dir_);
  userConfig::setValue("a", 1);
  std::string before = readText(file_);
  // The infinity sits inside a map, so the check has to look into nested values and not just at
  // the outermost one.
  for (const Value& bad : {Value(std::nan("")), Value(Bytes{"x"}), Value::map({{"k", Value(INFINITY)}}),
                           Value::ref(std::make_shared<int>(1), "handler")}) {
    try {
      userConfig::setValue("a", bad);
      ADD_FAILURE() << bad.repr() << " was stored";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "user config file has non-writable data");
    }
    // A default is refused like a set value, since getValue would have to store it.
    EXPECT_THROW(userConfig::getValue("b", bad), NonWritableData);
  }
  EXPECT_EQ(readText(file_), before);
  EXPECT_EQ(userConfig::getValue("a", 7), Value(1));
  EXPECT_EQ(userConfig::getValue("b", 2), Value(2));  // the refused default was not stored
}

TEST_F(UserConfigTest, CorruptFileIsKeptAsideAndDefaultsAreUsed) {
  const std::string damaged = "{'savedTop': 3010,\n 'savedBottom' 3000}\n";
  writeText(file_, damaged);
  std::string log = logged([&] { userConfig::initialize(dir_); });
  EXPECT_THAT(log, HasSubstr("ERROR"));
  EXPECT_THAT(log, HasSubstr("invalid or corrupted user config file '" + file_.string() +
                             "': expected ':' at line 2, column 16"));
  auto aside = asideFiles();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_THAT(aside[0].filename().string(), ::testing::MatchesRegex("config\\.lit\\.corrupt-[0-9]{8}-[0-9]{6}"));
  EXPECT_EQ(readText(aside[0]), damaged);
  // The damaged file is moved rather than copied, so its own name is free for a new file.
  EXPECT_FALSE(fs::exists(file_));

  EXPECT_EQ(userConfig::getValue("savedTop", 3010), Value(3010));
  EXPECT_EQ(userConfig::getValue("savedBottom", 3000), Value(3000));
  // The two lookups above stored their defaults, which made a new and readable file.
  EXPECT_EQ(parseLiteral(readText(file_)), Value::map({{"savedTop", 3010}, {"savedBottom", 3000}}));

  // A second damaged file in the same second never replaces the first copy.
  writeText(file_, "[not a map]");
  userConfig::reset();
  logged([&] { userConfig::initialize(dir_); });
  aside = asideFiles();
  ASSERT_EQ(aside.size(), 2u);
  // The names do not reliably tell which copy came first, so the contents are compared without
  // regard to order.
  std::vector<std::string> contents = {readText(aside[0]), readText(aside[1])};
  EXPECT_THAT(contents, ::testing::UnorderedElementsAre(damaged, "[not a map]"));
}

TEST_F(UserConfigTest, FilesThatAreNotOneLiteralMapAreRejected) {
  struct Case {
    std::string content;
    const char* reason;
  } cases[] = {
      {"['a', 1]", "the file holds a list, not a map"},
      {"{1: 'a'}", "the key 1 is not a text"},
      {"{'a': 1} {'b': 2}", "unexpected text after the value"},
      {"", "unexpected end of text"},
      {"{'a': '\xff'}", "the file is not UTF-8 text"},
  };
  // The list and the map with a number as key are well-formed literals of the wrong shape; the
  // other texts fail before there is a single map to look at.
  for (const Case& c : cases) {
    userConfig::reset();
    writeText(file_, c.content);
    std::string log = logged([&] { userConfig::initialize(dir_); });
    EXPECT_THAT(log, HasSubstr("invalid or corrupted user config file")) << c.content;
    EXPECT_THAT(log, HasSubstr(c.reason)) << c.content;
    EXPECT_EQ(userConfig::getValue("a", "default"), Value("default")) << c.content;
    // The lookup above stored its default in a new file, which is cleared away before the next
    // case.
    fs::remove(file_);
  }
}

TEST_F(UserConfigTest, ProgramExpressionIsNeverRun) {
  // Would exist if the text in the settings file had been executed as a command.
  fs::path marker = root_ / "ran";
  writeText(file_, "__import__('os').system('touch " + marker.string() + "')");
  std::string log = logged([&] { userConfig::initialize(dir_); });
  EXPECT_THAT(log, HasSubstr("names are not allowed (found '__import__')"));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(userConfig::getValue("windowStateMosaic", 0), Value(0));
  // The expression is kept aside like other unreadable content.
  EXPECT_EQ(asideFiles().size(), 1u);
}

TEST_F(UserConfigTest, FailedWriteKeepsWhatIsOnDiskAndTheNewValueInMemory) {
  userConfig::initialize(dir_);
  // Something that a file cannot be renamed over stands where the settings file goes.
  fs::create_directories(file_);
  // The directory is made after initialize, so the obstacle is met only when writing. Its content
  // shows whether the failed write disturbed it.
  writeText(file_ / "keep", "k");
  try {
    userConfig::setValue("a", 2);
    ADD_FAILURE() << "write over a directory succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot write user config file '" + file_.string() + "'"));
  }
  EXPECT_EQ(readText(file_ / "keep"), "k");
  EXPECT_THAT(dirEntries(), ::testing::ElementsAre("config.lit"));  // the temporary file is gone
  EXPECT_EQ(userConfig::getValue("a", 0), Value(2));               // the in-memory store changed
}

TEST_F(UserConfigTest, WriteFailureWhenTheDirectoryCannotBeMade) {
  // A plain file where the settings directory should be: works as root too.
  writeText(root_ / "blocker", "x");
  // initialize accepts a directory that cannot be made; the failure shows at the first write.
  userConfig::initialize(root_ / "blocker" / "sub");
  try {
    userConfig::setValue("a", 2);
    ADD_FAILURE() << "write into a file's path succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot write user config file"));
  }
  EXPECT_EQ(userConfig::getValue("a", 0), Value(2));  // the in-memory store changed
  EXPECT_EQ(readText(root_ / "blocker"), "x");
}

TEST_F(UserConfigTest, ParallelCallersAllLand) {
  userConfig::initialize(dir_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        std::string key = "light" + std::to_string(t) + "-" + std::to_string(i) + "-lightPower";
        // Stores the default under a new key, which setValue then replaces, so each key is stored
        // twice while other threads do the same.
        userConfig::getValue(key, 0.01);
        userConfig::setValue(key, t * 100 + i);
      }
    });
  for (auto& th : threads) th.join();
  Value file = parseLiteral(readText(file_));
  // Four threads with 25 keys each, none shared. A missing entry would mean that one thread's
  // write had dropped another's; light2-7 must hold 207.
  ASSERT_EQ(file.size(), 100u);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(*file.get("light" + std::to_string(t) + "-" + std::to_string(i) + "-lightPower"), Value(t * 100 + i));
}

TEST_F(UserConfigTest, UseBeforeInitializeIsAnError) {
  // Use in the wrong order is a logic_error, unlike a failed write, which the tests above catch as
  // a runtime_error.
  EXPECT_THROW(userConfig::getValue("a", 1), std::logic_error);
  EXPECT_THROW(userConfig::setValue("a", 1), std::logic_error);
  EXPECT_TRUE(userConfig::filePath().empty());
}

}  // namespace
}  // namespace vantrel
