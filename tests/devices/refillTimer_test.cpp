// The refill timer's texts and warning colours.
#include <gtest/gtest.h>

#include "vantrel/devices/refillTimer.h"

namespace vantrel {
namespace {

// The prefix fills three characters plus a space, so "long" is cut to "lon". Seconds are cut, not
// rounded (59.99 gives 59), and hours run past 24, widening the text at 100.
TEST(RefillTimer, TimeTextPadsOrCutsThePrefixAndDropsFractions) {
  EXPECT_EQ(refillTimeText("t+", 3600 + 120 + 5.9), "t+  01:02:05");
  EXPECT_EQ(refillTimeText("dt", 0), "dt  00:00:00");
  EXPECT_EQ(refillTimeText("long", 59.99), "lon 00:00:59");
  EXPECT_EQ(refillTimeText("t+", 100 * 3600), "t+  100:00:00");
  EXPECT_EQ(refillTimeText("t+", std::nullopt), "t+  --:--:--");
}

// Times are in seconds. The last refill is a Value so that a test can pass none.
Value record(Value last, double between, bool refilling = false) {
  return Value::map({{"last", last}, {"between_last", between}, {"refilling", refilling}});
}

// Time left is last + between - now, for example 3600 - 3570 = 30 s. Up to and including 60 s is
// red, below 300 s yellow, and exactly 300 s has no warning. A cycle of 0 counts as unknown, not
// as overdue, and a running refill is red however much time is left.
TEST(RefillTimer, ColoursWarnAsTheNextRefillComesDue) {
  const double now = 1e9;
  struct Case {
    Value record;
    RefillColour colour;
    const char* why;
  } cases[] = {
      {record(now - 3570, 3600), RefillColour::RED, "due in 30 s"},
      {record(now - 3540, 3600), RefillColour::RED, "due in exactly 60 s"},
      {record(now - 3420, 3600), RefillColour::YELLOW, "due in 3 min"},
      {record(now - 3300, 3600), RefillColour::WINDOW, "due in exactly 5 min"},
      {record(now - 3000, 3600), RefillColour::WINDOW, "due in 10 min"},
      {record(now - 7200, 3600), RefillColour::RED, "overdue"},
      {record(now - 3590, 0), RefillColour::WINDOW, "no previous cycle"},
      {record(Value(), 3600), RefillColour::WINDOW, "no last refill"},
      {record(now - 10, 3600, true), RefillColour::RED, "refilling"},
      {Value(), RefillColour::WINDOW, "no record"},
  };
  for (const Case& c : cases) EXPECT_EQ(refillView(c.record, now).colour, c.colour) << c.why;
}

// With nothing being filled the third line is a single space, not an empty string.
TEST(RefillTimer, LinesShowTheCycleTheTimeSinceAndTheFilling) {
  const double now = 1e9;
  EXPECT_EQ(refillView(record(now - 3725.5, 3600), now),
            (RefillView{"dt  01:00:00", "t+  01:02:05", " ", RefillColour::RED}));
  EXPECT_EQ(refillView(record(Value(), 90, true), now),
            (RefillView{"dt  00:01:30", "t+  --:--:--", "REFILLING", RefillColour::RED}));
  EXPECT_EQ(refillView(Value(), now), (RefillView{"dt  --:--:--", "t+  --:--:--", " ", RefillColour::WINDOW}));
}

}  // namespace
}  // namespace vantrel
