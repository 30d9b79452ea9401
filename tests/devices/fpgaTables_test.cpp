// The FPGA board's tables and command text, without a board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testSupport.h"
#include "vantrel/devices/fpgaCommand.h"
#include "vantrel/devices/fpgaTables.h"

using namespace vantrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

BoardStep step(double ms, uint64_t word, std::vector<double> levels = {}) {
  BoardStep s{ms, {}};
  s.state.digital = word;
  if (!levels.empty()) s.state.analog = levels;
  return s;
}

}  // namespace

TEST(FpgaTables, TicksMergeAndLevelsChange) {
  // Tick 5, word 3 is 5 x 2^32 + 3.
  EXPECT_EQ(fpgaEntry(5, 3), 21474836483u);
  std::string text;
  fpga::appendArgument(text, fpgaEntry(5, 3));
  EXPECT_EQ(text, "00000000021474836483");

  FpgaProfile p = fpgaProfile({step(0, 1, {100, -5}), step(0.004, 2, {100, -5}),  // one tick: the later word wins
                               step(0.05, 2, {200, -5}),                        // a new tick appends, word unchanged
                               step(10.004, 0, {200, 7})},
                              2);
  EXPECT_THAT(p.digital, ElementsAre(fpgaEntry(0, 2), fpgaEntry(5, 2), fpgaEntry(1000, 0)));
  EXPECT_THAT(p.analog[0], ElementsAre(fpgaEntry(0, 100), fpgaEntry(5, 200)));
  // Negative levels are 32-bit two's complement in the lower half.
  EXPECT_THAT(p.analog[1], ElementsAre(fpgaEntry(0, 0xFFFFFFFBu), fpgaEntry(1000, 7)));
  Value::Map d = p.description();
  EXPECT_EQ(Value(d).repr(), "{'count': 1000, 'clock': 10.0, 'InitDio': 0, 'nDigital': 3, 'nAnalog': [2, 2]}");

  // A snap's times are cut, not rounded.
  EXPECT_THAT(fpgaSequence({{Decimal("0.019"), 1}, {Decimal("1.5"), 0}}), ElementsAre(fpgaEntry(1, 1), fpgaEntry(150, 0)));
}

TEST(FpgaTables, NumbersThatDoNotFit32BitsAreRefused) {
  struct Case {
    BoardStep step;
    const char* message;
  } cases[] = {
      {step(42949672.96, 0), "its times are 32-bit counts of 10 us"},
      {step(-1, 0), "its times are 32-bit counts"},
      {step(0, uint64_t{1} << 32), "its words are 32 bits wide"},
      {step(0, 0, {2147483648.0}), "its levels are 32-bit numbers"},
      {step(0, 0, {-2147483649.0}), "its levels are 32-bit numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(testsupport::failure([&] { fpgaProfile({c.step}, 1); }), HasSubstr(c.message));
  }
  // The largest of each still fits.
  FpgaProfile p = fpgaProfile({step(42949672.95, 0xFFFFFFFFu, {-2147483648.0})}, 1);
  EXPECT_THAT(p.digital, ElementsAre(fpgaEntry(0xFFFFFFFFu, 0xFFFFFFFFu)));
  EXPECT_THAT(p.analog[0], ElementsAre(fpgaEntry(0xFFFFFFFFu, 0x80000000u)));
  EXPECT_THAT(testsupport::failure([] { fpgaProfile({}, 1); }), HasSubstr("no actions"));
}

TEST(FpgaCommand, HeaderAndArgumentText) {
  EXPECT_EQ(fpga::header(301, 0), "{\"Command\": 301, \"Message Length\": 20, \"Number of Messages\": 0}\r\n");
  EXPECT_EQ(fpga::arguments(std::vector<fpga::Argument>{int64_t{1}, int64_t{5000}}),
            "00000000000000000001"
            "00000000000000005000");
  EXPECT_EQ(fpga::arguments(std::vector<fpga::Argument>{}), "");
  // Padding on the left of the whole text, sign included; longer texts as they are.
  EXPECT_EQ(fpga::arguments(std::vector<fpga::Argument>{int64_t{-5}, uint64_t{18446744073709551615u}}),
            "000000000000000000-5"
            "18446744073709551615");
  EXPECT_THAT(testsupport::failure([] { fpga::arguments(std::vector<fpga::Argument>{int64_t{1}, 2.5}); }),
              HasSubstr("Arguments to send cannot be floats"));
}
