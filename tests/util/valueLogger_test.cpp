// Value logs: the file's name and header, data lines with ISO time stamps and exact numbers, no
// second header in a file that exists, and the polling logger's period.
#include "vantrel/util/valueLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <regex>

#include "util/mrcTestArrays.h"
#include "vantrel/util/files.h"

using namespace vantrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::vector<std::string> linesOf(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ValueLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { files::initialize(dir_ / "data", dir_ / "logs"); }
  testsupport::ScratchDir dir_;
};

TEST_F(ValueLoggerTest, HeaderAndLinesWithExactValues) {
  ValueLogger logger("stage", std::vector<std::string>{"stage temp", "sample temp"});
  EXPECT_TRUE(std::regex_match(logger.path().filename().string(), std::regex(R"(stage_\d{8}-\d{6}\.log)")))
      << logger.path();
  EXPECT_EQ(logger.path().parent_path(), std::filesystem::absolute(dir_ / "logs"));
  using namespace std::chrono;
  const auto t = system_clock::time_point(seconds(1797500000)) + microseconds(250);
  logger.log({Value(21.1), Value()}, t);
  logger.log({Value(0.1 + 0.2), Value(3)}, system_clock::time_point(seconds(1797500001)));
  auto lines = linesOf(logger.path());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "timestamp;stage temp;sample temp");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000250;21\.1;)"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d;0\.30000000000000004;3)")))
      << lines[2];

  // Another logger of that name within the same second appends without a second header.
  ValueLogger again("stage", std::vector<std::string>{"stage temp", "sample temp"});
  if (again.path() == logger.path()) {
    again.log(Value(5.5));
    auto after = linesOf(again.path());
    EXPECT_EQ(after.size(), 4u);
    EXPECT_EQ(std::count(after.begin(), after.end(), "timestamp;stage temp;sample temp"), 1);
  }
  EXPECT_THAT(ValueLogger::getLogFiles(), ::testing::Contains(logger.path()));

  // A name cannot put the file outside the log directory.
  ValueLogger sneaky("../../etc/board");
  EXPECT_EQ(sneaky.path().parent_path(), std::filesystem::absolute(dir_ / "logs"));
}

TEST_F(ValueLoggerTest, APollingLoggerReadsItsSourceEveryPeriodAndGoesOnAfterAFailure) {
  std::mutex m;
  std::condition_variable changed;
  int calls = 0;
  PollingLogger logger("board", 0.01, [&]() -> std::vector<Value> {
    std::lock_guard l(m);
    ++calls;
    changed.notify_all();
    if (calls == 2) throw std::runtime_error("sensor not answering");
    return {Value(double(calls))};
  });
  {
    std::unique_lock l(m);
    changed.wait(l, [&] { return calls >= 4; });
  }
  logger.setPeriod(1000);  // the next reading moves far away
  EXPECT_EQ(logger.period(), 1000);
  auto lines = linesOf(logger.path());
  // Each reading is written before the next is taken: the fourth call means two lines.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(";1"));
  EXPECT_THAT(lines[1], ::testing::EndsWith(";3")) << "the failed reading left no line";
}

}  // namespace
