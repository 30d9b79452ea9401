// The log viewer's reading of value logs: what a logger wrote reads back the same, the layout of
// other delimited files, lines that cannot be read, and files followed as they grow or vanish.
#include "vantrel/util/valueLogSource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "util/mrcTestArrays.h"
#include "vantrel/util/files.h"
#include "vantrel/util/valueLogger.h"

using namespace vantrel;
using ::testing::ElementsAre;

namespace {

class ValueLogSourceTest : public ::testing::Test {
 protected:
  // ValueLogger writes into the log directory set here, so this must come before a logger is made.
  void SetUp() override { files::initialize(dir_ / "data", dir_ / "logs"); }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    std::filesystem::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Adds to the end without touching what is there, as a program still writing its log would.
  void append(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::app) << text;
  }
  testsupport::ScratchDir dir_;
};

using Clock = std::chrono::system_clock;
// Seconds since the epoch, the unit of times(). Near 1.8e9 a double still resolves about a quarter
// of a microsecond, so the 250 microseconds used below survive.
double secondsOf(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

TEST_F(ValueLogSourceTest, WhatALoggerWroteReadsBackTheSame) {
  using namespace std::chrono;
  const auto t0 = Clock::time_point(seconds(1797500000)) + microseconds(250);
  const auto t1 = Clock::time_point(seconds(1797503601));  // the next hour, no fraction
  std::filesystem::path withKeys, withoutKeys;
  {
    // The leading space of the first key is expected to be gone when the column names are read
    // back.
    ValueLogger logger("log", std::vector<std::string>{" stage temp", "sample temp"});
    logger.log({Value(21.1), Value()}, t0);
    // 0.1 + 0.2 is not the same double as 0.3, so the exact comparison below holds only if enough
    // digits are written.
    logger.log({Value(0.1 + 0.2), Value(-3)}, t1);
    withKeys = logger.path();
    ValueLogger bare("pi board");
    bare.log(Value(41.5), t0);
    // Should both loggers ever share a file, the path is left empty and the assertion further down
    // reports it.
    withoutKeys = logger.path() == bare.path() ? std::filesystem::path() : bare.path();
  }
  ValueLogSource source(withKeys);
  EXPECT_EQ(source.label(), withKeys.stem().string()) << "a device called \"log\" keeps its name";
  ASSERT_TRUE(source.load()) << source.error();
  EXPECT_EQ(source.delimiter(), ';');
  EXPECT_TRUE(source.hasHeader());
  EXPECT_THAT(source.columnNames(), ElementsAre("timestamp", "stage temp", "sample temp"));
  ASSERT_EQ(source.rows(), 2u);
  EXPECT_DOUBLE_EQ(source.times()[0], secondsOf(t0));
  EXPECT_DOUBLE_EQ(source.times()[1], secondsOf(t1));
  // Column 0 is the time, so the logged values start at column 1; the second index is the row.
  EXPECT_EQ(source.values(1)[0], 21.1);
  EXPECT_EQ(source.values(1)[1], 0.1 + 0.2);
  EXPECT_TRUE(std::isnan(source.values(2)[0])) << "an absent value is a gap";
  EXPECT_EQ(source.values(2)[1], -3);
  EXPECT_EQ(source.skippedLines(), 0u);

  ASSERT_FALSE(withoutKeys.empty());
  ValueLogSource bare(withoutKeys);
  ASSERT_TRUE(bare.load());
  // A logger made without keys writes no header, so the columns get numbered names, the time
  // column included.
  EXPECT_FALSE(bare.hasHeader());
  EXPECT_THAT(bare.columnNames(), ElementsAre("col0", "col1"));
  ASSERT_EQ(bare.rows(), 1u);
  EXPECT_EQ(bare.values(1)[0], 41.5);
}

TEST_F(ValueLogSourceTest, LayoutOfDelimitedFiles) {
  struct Case {
    const char* text;
    char delimiter;
    bool header;
  } cases[] = {
      {"timestamp;a;b\n2026-12-17T10:00:00;1;2\n", ';', true},
      {"2026-12-17T10:00:00,1,2\n2026-12-17T10:00:01,3,4\n", ',', false},
      {"time\tx\n2026-12-17 10:00:00\t1\n", '\t', true},
      {"2026-12-17T10:00:00\n", ';', false},                              // a time column only
      {"2026-12-17T10:00:00;1,5;2\n2026-12-17T10:00:01;3;4\n", ';', false},  // a comma in one cell
      {"2026-12-17T10:00:00;1;2\n2026-12-17T10:0", ';', false},           // cut off mid-line
  };
  // In these cases a first line that opens with a time is data and one that opens with a word is a
  // header. In the fifth text both lines hold two semicolons, but only the first holds a comma, so
  // the semicolon wins. In the last one the unfinished line has no delimiter and must not sway the
  // choice.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto layout = ValueLogSource::detectLayout(c.text);
    EXPECT_EQ(layout.delimiter, c.delimiter);
    EXPECT_EQ(layout.hasHeader, c.header);
  }
}

TEST_F(ValueLogSourceTest, IsoTimes) {
  // The other times are compared with this one, so the test does not depend on the time zone in
  // which they are read.
  auto base = ValueLogSource::parseIsoTime("2026-12-17T10:00:00");
  ASSERT_TRUE(base);
  EXPECT_DOUBLE_EQ(*ValueLogSource::parseIsoTime("2026-12-17T10:00:01.5"), *base + 1.5);
  // One hour, two minutes and three seconds are 3723 seconds.
  EXPECT_DOUBLE_EQ(*ValueLogSource::parseIsoTime("2026-12-17 11:02:03.000250"), *base + 3723.00025);
  EXPECT_DOUBLE_EQ(*ValueLogSource::parseIsoTime("2026-12-18T10:00:00"), *base + 86400);
  // The date alone, a time without seconds, month 13, a point without digits, trailing text and
  // slashes are refused outright instead of being read in part.
  for (const char* bad : {"", "timestamp", "2026-12-17", "2026-12-17T10:00", "2026-13-17T10:00:00",
                          "2026-12-17T10:00:00.", "2026-12-17T10:00:00x", "2026/12/17T10:00:00"})
    EXPECT_FALSE(ValueLogSource::parseIsoTime(bad)) << bad;
}

TEST_F(ValueLogSourceTest, LinesThatCannotBeReadAreSkippedAndTheRestKept) {
  auto p = write("bad.log",
                 "timestamp;a;b\n"
                 "2026-12-17T10:00:00;1;2\n"
                 "not a time;3;4\n"
                 "2026-12-17T10:00:02;5\n"          // a cell short
                 "2026-12-17T10:00:03;6;7;8\n"      // a cell too many
                 "2026-12-17T10:00:04;warm;9\n"     // not a number: a gap
                 "\n"
                 "2026-12-17T10:00:05;10;11\r\n"    // written on another system
                 "2026-12-17T10:00:06;12;1");       // still being written
  ValueLogSource source(p);
  ASSERT_TRUE(source.load());
  // The three are the line without a time, the short one and the long one. The empty line and the
  // unfinished last line are not counted, and the line with "warm" stays as a row with a gap.
  EXPECT_EQ(source.skippedLines(), 3u);
  ASSERT_EQ(source.rows(), 3u);
  EXPECT_EQ(source.values(1)[0], 1);
  EXPECT_TRUE(std::isnan(source.values(1)[1]));
  EXPECT_EQ(source.values(2)[1], 9);
  // The carriage return before the line break is not taken as part of the number.
  EXPECT_EQ(source.values(2)[2], 11);

  // The line being written is read once it is complete, whole.
  append(p, "3\n");
  // The file ended in "12;1" when it was loaded. Had that been taken as a row, the value would be
  // 1 and the rest of the line would be lost.
  EXPECT_EQ(source.follow(), 1u);
  EXPECT_EQ(source.values(2).back(), 13);
}

TEST_F(ValueLogSourceTest, AFollowedFileAddsExactlyItsNewRows) {
  auto p = write("grow.log", "timestamp;t\n2026-12-17T10:00:00;1\n");
  ValueLogSource source(p);
  ASSERT_TRUE(source.load());
  ASSERT_EQ(source.rows(), 1u);
  EXPECT_EQ(source.follow(), 0u);
  append(p, "2026-12-17T10:00:01;2\n2026-12-17T10:00:02;3\n");
  EXPECT_EQ(source.follow(), 2u);
  append(p, "2026-12-17T10:00:03;");
  // The new text has no line break yet, so it is not a row; the next call has to join it with what
  // follows.
  EXPECT_EQ(source.follow(), 0u);
  append(p, "4\n");
  EXPECT_EQ(source.follow(), 1u);
  EXPECT_THAT(source.values(1), ElementsAre(1, 2, 3, 4));
  ASSERT_EQ(source.rows(), 4u);
  EXPECT_DOUBLE_EQ(source.times()[3] - source.times()[0], 3);

  // Read again from the top, the file gives the same rows.
  ValueLogSource again(p);
  ASSERT_TRUE(again.load());
  // Following in steps and loading in one go must agree exactly, so the values are compared
  // without tolerance.
  EXPECT_EQ(again.values(1), source.values(1));
  EXPECT_EQ(again.times(), source.times());
}

TEST_F(ValueLogSourceTest, AnEmptyFileIsNamedOnceItHasLines) {
  auto p = write("empty.log", "");
  ValueLogSource source(p);
  // An empty file is not an error: loading succeeds without names or rows.
  ASSERT_TRUE(source.load());
  EXPECT_TRUE(source.columnNames().empty());
  EXPECT_EQ(source.rows(), 0u);
  append(p, "timestamp;x\n2026-12-17T10:00:00;1\n");
  // The header that arrives with the first row gives the names and is not counted as a row.
  EXPECT_EQ(source.follow(), 1u);
  EXPECT_THAT(source.columnNames(), ElementsAre("timestamp", "x"));
}

TEST_F(ValueLogSourceTest, AFileThatVanishesOrIsReplacedIsGone) {
  auto p = write("gone.log", "timestamp;t\n2026-12-17T10:00:00;1\n");
  // Two sources load the same file before it changes, one to see it missing and the other to see a
  // new file in its place.
  ValueLogSource removed(p), replaced(p);
  ASSERT_TRUE(removed.load());
  ASSERT_TRUE(replaced.load());
  std::filesystem::remove(p);
  EXPECT_EQ(removed.follow(), 0u);
  EXPECT_TRUE(removed.gone());
  // The new file starts with the same text and is longer, so by size and beginning alone it would
  // look like the old one grown by a row.
  write("gone.log", "timestamp;t\n2026-12-17T10:00:00;1\n2026-12-17T10:00:01;2\n");
  EXPECT_EQ(replaced.follow(), 0u);
  EXPECT_TRUE(replaced.gone());
  EXPECT_EQ(replaced.rows(), 1u) << "what was read stays";

  ValueLogSource missing(dir_ / "nothing.log");
  // Reading just the names fails on a missing file too, and leaves a message in error().
  EXPECT_FALSE(missing.readColumnNames());
  EXPECT_FALSE(missing.error().empty());
  EXPECT_FALSE(missing.load());
}

TEST_F(ValueLogSourceTest, TheCommandLinesFiles) {
  std::filesystem::create_directories(dir_ / "logs" / "sub.log");  // a directory, not a log
  // The variable names run against the file names: b is a_1.log, so {b, a} below is the order by
  // file name.
  auto a = write("logs/b_1.log", ""), b = write("logs/a_1.log", ""), other = write("logs/notes.txt", "");
  auto here = write("here.log", "");
  using V = std::vector<std::filesystem::path>;
  // Without arguments the logs of the given directory are listed; notes.txt and the directory
  // sub.log are left out.
  EXPECT_EQ(valueLogFilesFrom({}, dir_ / "logs"), (V{b, a}));
  // A directory argument is replaced by the logs in it. File arguments keep their place even if
  // they do not exist, with relative ones taken from the second parameter and absolute ones left
  // as they are.
  EXPECT_EQ(valueLogFilesFrom({"logs", "here.log", "missing.log", (dir_ / "x y.log").string()}, dir_.path()),
            (V{b, a, here, dir_ / "missing.log", dir_ / "x y.log"}));
}

}  // namespace
