/*
 * Checks the action table, a sequence of slots that each hold a time, a handler and a parameter,
 * or nothing once deleted. Times are exact decimals, and the tests lean on that: sums of many
 * small steps, tiny gaps and equal values written differently must all come out right. The table
 * also caches its first and last times; adding widens the cache and shifting moves it, while
 * deleting or replacing a slot leaves it alone. Deleted slots keep their index until they are
 * cleared, and sorting puts them last.
 */
#include "vantrel/experiment/actionTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

using namespace vantrel;
using ::testing::ElementsAre;

namespace {

// Has no callbacks, which is enough here: the table stores the handler, compares it by pointer and
// prints its name.
HandlerPtr handler(const std::string& name) {
  return std::make_shared<DeviceHandler>(name, "group", true, DeviceHandler::Callbacks{}, "generic device");
}

// Builds the time from text so that 0.1 is exactly 0.1, which a double literal could not give.
Decimal d(const char* text) { return Decimal(text); }

// The times of the table's slots, as text ("-" for a deleted one).
std::vector<std::string> times(const ActionTable& t) {
  std::vector<std::string> out;
  for (auto& slot : t) out.push_back(slot ? slot->time.str() : "-");
  return out;
}

// Deleted slots show up as "-", so no test may use that text as a real parameter.
std::vector<Value> params(const ActionTable& t) {
  std::vector<Value> out;
  for (auto& slot : t) out.push_back(slot ? slot->parameter : Value("-"));
  return out;
}

TEST(ActionTable, NewTableIsEmpty) {
  ActionTable t;
  EXPECT_EQ(t.size(), 0u);
  auto [first, last] = t.getFirstAndLastActionTimes();
  EXPECT_FALSE(first);
  EXPECT_FALSE(last);
  EXPECT_EQ(t.prettyString(), "");
  auto [scanFirst, scanLast] = t.getFirstAndLastActionTimes(false);
  EXPECT_FALSE(scanFirst);
  EXPECT_FALSE(scanLast);
}

TEST(ActionTable, AddActionKeepsTheTimeItWasGivenAndWidensTheCache) {
  ActionTable t;
  auto h = handler("h");
  EXPECT_EQ(t.addAction(3, h, true), Decimal(3));
  EXPECT_EQ(t.addAction(1, h, false), Decimal(1));
  // The entries came in as 3 and then 1, so the range widens downwards and does not depend on
  // insertion order.
  EXPECT_EQ(t.getFirstAndLastActionTimes(), std::pair(std::optional(Decimal(1)), std::optional(Decimal(3))));
  EXPECT_EQ(t.addAction(d("0.1"), h, true).str(), "0.1");
  // A float keeps its own value: it is not the decimal 0.1, and compares by value.
  Decimal fromFloat = t.addAction(0.1, h, true);
  // The double nearest to 0.1 lies slightly above it, which is also why the first time below is
  // still the exact 0.1.
  EXPECT_EQ(fromFloat, Decimal::fromDouble(0.1));
  EXPECT_NE(fromFloat, d("0.1"));
  EXPECT_EQ(t.addAction(Value(2.5), h, true), d("2.50"));
  EXPECT_EQ(t.getFirstAndLastActionTimes().first, d("0.1"));
}

TEST(ActionTable, PlainToggleIsExactlyOneToggleTimeWide) {
  ActionTable t;
  auto h = handler("h");
  // The return value is the end of the pulse, 1 + 0.1, where a following action can start.
  EXPECT_EQ(t.addToggle(1, h).str(), "1.1");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0]->time, Decimal(1));
  EXPECT_EQ(t[0]->parameter, Value(true));
  EXPECT_EQ(t[1]->time, d("1.1"));
  EXPECT_EQ(t[1]->parameter, Value(false));
  EXPECT_EQ(t[1]->handler, h);
  // The handler's own form appends to the same table and returns a pair: the end time and a
  // further duration, zero for this handler without callbacks.
  auto [end, response] = h->addToggle(Decimal(10), t);
  EXPECT_EQ(end, d("10.1"));
  EXPECT_EQ(response, Decimal(0));
}

TEST(ActionTable, TenThousandToggleStepsSumExactly) {
  // 0.1 has no exact binary form: summed as doubles this drifts away from 1000.
  ActionTable t;
  auto h = handler("h");
  Decimal at(0);
  // Each toggle starts where the one before ended, so any rounding error would build up over 10000
  // * 0.1 = 1000.
  for (int i = 0; i < 10000; ++i) at = t.addToggle(at, h);
  EXPECT_EQ(at, Decimal(1000));
  // Normalising strips the trailing zeros into the exponent, so the text form changes while the
  // value stays 1000.
  EXPECT_EQ(at.normalized().str(), "1E+3");
  EXPECT_EQ(t.getFirstAndLastActionTimes().second, Decimal(1000));
  // The last toggle takes up the last two slots: its rise is at 999.9 and its fall at 1000.
  EXPECT_EQ(t[-2]->time, d("999.9"));
}

TEST(ActionTable, TimesOneE30Apart) {
  ActionTable t;
  auto h = handler("h");
  t.addAction(d("1E-30"), h, 1);
  t.addAction(0, h, 0);
  t.addAction(d("1E-30"), h, 2);
  auto [first, last] = t.getFirstAndLastActionTimes();
  EXPECT_NE(*first, *last);
  EXPECT_EQ(last->str(), "1E-30");
  t.sort();
  // The two entries at 1E-30 keep the order in which they were added, behind the entry at 0.
  EXPECT_THAT(params(t), ElementsAre(Value(0), Value(1), Value(2)));
  // Shifting by a whole millisecond keeps the tiny gap.
  t.shiftActionsBack(0, 1);
  // As doubles both times would now be exactly 1 and the gap would be lost.
  EXPECT_EQ(t[1]->time - t[0]->time, d("1E-30"));
}

TEST(ActionTable, SortIsStableAndByValue) {
  ActionTable empty;
  empty.sort();
  EXPECT_EQ(empty.size(), 0u);

  ActionTable t;
  auto h = handler("h");
  // Added in reverse, so the sort has to move entries.
  for (int i = 4; i >= 0; --i) t.addAction(i, h, i);
  t.sort();
  EXPECT_THAT(times(t), ElementsAre("0", "1", "2", "3", "4"));

  // Equal values written with different exponents are equal times and keep insertion order.
  ActionTable s;
  s.addAction(d("2.50"), h, "a");
  s.addAction(d("10"), h, "b");
  s.addAction(2, h, "c");
  s.addAction(d("2.5"), h, "d");
  s.addAction(d("9.99999999999999999999"), h, "e");
  // Minus 100, the earliest time although its digits are the smallest.
  s.addAction(d("-1E+2"), h, "f");
  s.addAction(d("1.5E-40"), h, "g");
  s.addAction(d("2.5"), h, "h");
  // Lands in slot 8, the one deleted next; its time of 1 would otherwise have put it third.
  s.addAction(1, h, "x");
  s.set(8, std::nullopt);  // a deleted slot has no time: it goes last
  s.sort();
  // 9.99999999999999999999 is below 10 (as doubles they would be equal).
  EXPECT_THAT(params(s), ElementsAre(Value("f"), Value("g"), Value("c"), Value("a"), Value("d"), Value("h"), Value("e"),
                                     Value("b"), Value("-")));

  // Many entries over few times, inserted out of order: each time keeps its insertion order.
  ActionTable many;
  // The fixed seed gives the same table on every run.
  std::mt19937 rng(3);
  std::map<int, std::vector<int>> inserted;
  for (int i = 0; i < 500; ++i) {
    int time = static_cast<int>(rng() % 4);
    // The arguments are coefficient and exponent, so the times are 0.0, 0.1, 0.2 and 0.3, with
    // many entries sharing each.
    many.addAction(Decimal(time, -1), h, i);
    inserted[time].push_back(i);
  }
  // Entry i sits in slot i until the sort, so deleting slots 10 and 20 removes the parameters 10
  // and 20 from the expected list.
  many.set(10, std::nullopt);
  many.set(20, std::nullopt);
  many.sort();
  std::vector<Value> expected;
  for (auto& [time, order] : inserted)
    for (int i : order)
      if (i != 10 && i != 20) expected.emplace_back(i);
  expected.emplace_back("-");
  expected.emplace_back("-");
  EXPECT_EQ(params(many), expected);
}

TEST(ActionTable, CompareTimesAgreesWithDecimalOrdering) {
  // The fast comparison must never disagree with the exact one, whatever the exponents.
  std::mt19937_64 rng(7);
  auto random = [&] {
    // Shifting by 0 to 63 bits spreads the coefficients over small and large magnitudes instead of
    // nearly all being huge.
    int64_t c = static_cast<int64_t>(rng() >> (rng() % 64));
    if (rng() % 2) c = -c;
    int64_t e = static_cast<int64_t>(rng() % 50) - 30;
    // One in eight gets 30 more digits, a coefficient that no 64-bit integer can hold.
    if (rng() % 8 == 0) return Decimal(mpz_class(std::to_string(c) + "123456789012345678901234567890", 10), e);
    return Decimal(mpz_class(static_cast<long>(c)), e);
  };
  for (int i = 0; i < 20000; ++i) {
    Decimal a = random();
    // One pair in four is equal by construction: ten times the coefficient with the exponent one
    // lower, as 25E-1 and 250E-2.
    Decimal b = rng() % 4 == 0 ? Decimal(a.coefficient() * 10, a.exponent() - 1) : random();
    auto exact = a <=> b;
    int expected = exact < 0 ? -1 : exact > 0 ? 1 : 0;
    ASSERT_EQ(compareTimes(a, b), expected) << a.str() << " vs " << b.str();
  }
}

TEST(ActionTable, EnforcePositiveTimepoints) {
  auto h = handler("h");
  struct Case {
    std::vector<const char*> in;
    std::vector<std::string> out;
    const char* first;
    const char* last;
  };
  // The whole table moves by the amount its first time lies below zero. In the third case that is
  // 2.5, so -2.5, -2.4 and 7 become 0.0, 0.1 and 9.5. A table starting at 0 or later is left as it
  // is, so 5 stays 5.
  for (const Case& c : std::vector<Case>{{{"-1"}, {"0"}, "0", "0"},
                                         {{"-1", "0"}, {"0", "1"}, "0", "1"},
                                         {{"-2.5", "-2.4", "7"}, {"0.0", "0.1", "9.5"}, "0.0", "9.5"},
                                         {{"5", "6"}, {"5", "6"}, "5", "6"},
                                         {{"0", "3"}, {"0", "3"}, "0", "3"}}) {
    ActionTable t;
    for (auto* time : c.in) t.addAction(d(time), h, true);
    t.enforcePositiveTimepoints();
    EXPECT_EQ(times(t), c.out);
    // The cached ends move together with the entries.
    EXPECT_EQ(t.firstActionTime, d(c.first));
    EXPECT_EQ(t.lastActionTime, d(c.last));
  }
  ActionTable empty;
  empty.enforcePositiveTimepoints();
  EXPECT_EQ(empty.size(), 0u);

  // A deleted first slot is passed over: the first entry decides.
  ActionTable t;
  t.addAction(-9, h, true);
  t.addAction(-3, h, true);
  t.addAction(1, h, true);
  t.set(0, std::nullopt);
  t.enforcePositiveTimepoints();
  // The deleted -9 does not count: -3 sets the shift to 3, which takes 1 to 4.
  EXPECT_THAT(times(t), ElementsAre("-", "0", "4"));
}

TEST(ActionTable, ShiftActionsBackMovesEverythingAtOrAfterTheMark) {
  auto h = handler("h");
  ActionTable t;
  t.addAction(0, h, true);
  t.addAction(1, h, true);
  t.shiftActionsBack(0, 1);
  EXPECT_THAT(times(t), ElementsAre("1", "2"));
  EXPECT_EQ(t.firstActionTime, Decimal(1));
  EXPECT_EQ(t.lastActionTime, Decimal(2));

  ActionTable u;
  u.addAction(d("0.5"), h, true);
  u.addAction(2, h, true);
  u.addAction(3, h, true);
  // The mark itself is included: 2 becomes 2.25 and 3 becomes 3.25, while 0.5 lies before it and
  // stays.
  u.shiftActionsBack(2, d("0.25"));
  EXPECT_THAT(times(u), ElementsAre("0.5", "2.25", "3.25"));
  EXPECT_EQ(u.firstActionTime, d("0.5"));
  EXPECT_EQ(u.lastActionTime, d("3.25"));
}

TEST(ActionTable, DeletedSlotsStayUntilCleared) {
  auto h = handler("h");
  ActionTable t;
  t.addAction(1, h, true);
  t.set(0, std::nullopt);
  // Deleting leaves a hole, so the indices of the other slots stay valid until the table is
  // cleared.
  EXPECT_EQ(t.size(), 1u);
  EXPECT_FALSE(t[0]);
  EXPECT_EQ(t.prettyString(), "<Deleted event>\n");
  t.clearBadEntries();
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.firstActionTime, Decimal(1));  // the cache is not narrowed

  ActionTable u;
  for (int i = 0; i < 3; ++i) u.addAction(i, h, i);
  u.clearBadEntries();
  EXPECT_EQ(u.size(), 3u);
  u.set(1, std::nullopt);
  u.clearBadEntries();
  EXPECT_THAT(params(u), ElementsAre(Value(0), Value(2)));
}

TEST(ActionTable, LastActionForFollowsSequenceOrder) {
  auto a = handler("a"), b = handler("b"), c = handler("c");
  ActionTable t;
  t.addAction(9, a, "late");
  t.addAction(1, a, "added last");
  t.addAction(5, b, true);
  t.addAction(6, a, "deleted");
  t.set(3, std::nullopt);
  // Last means last in the sequence, not latest in time. The slot at 6 is deleted and passed over,
  // so the entry at 1 wins over the earlier added one at 9.
  auto [time, param] = t.getLastActionFor(a);
  EXPECT_EQ(time, Decimal(1));
  EXPECT_EQ(param, Value("added last"));
  auto [noTime, noParam] = t.getLastActionFor(c);
  // A handler without entries gives an empty time and a None parameter; it is not an error.
  EXPECT_FALSE(noTime);
  EXPECT_TRUE(noParam.isNone());
}

TEST(ActionTable, IndexAndRangeAccess) {
  auto a = handler("a"), b = handler("b");
  ActionTable t;
  t.addAction(0, a, 0);
  t.addAction(1, a, 1);
  t.addAction(2, b, 2);
  EXPECT_EQ(t[-1]->handler, b);  // the very object that was added
  EXPECT_EQ(t[-3]->parameter, Value(0));
  // With three slots the valid indices run from -3 to 2; negative ones count from the end.
  EXPECT_THROW(t[3], std::out_of_range);
  EXPECT_THROW(t[-4], std::out_of_range);
  EXPECT_THROW(t.set(5, std::nullopt), std::out_of_range);
  // Unlike single indices, range ends are cut to the table's size: 1 to 10 gives slots 1 and 2.
  auto range = t.slice(1, 10);
  ASSERT_EQ(range.size(), 2u);
  EXPECT_EQ(range[0]->parameter, Value(1));
  // Negative ends count from the back, so this is slot 1 alone; the end is exclusive.
  EXPECT_EQ(t.slice(-2, -1).size(), 1u);
  // An end before the start gives an empty range and does not throw.
  EXPECT_EQ(t.slice(2, 1).size(), 0u);
  EXPECT_EQ(t.slice(-10, 1).size(), 1u);
  t.set(0, Action{Decimal(7), b, "replaced"});
  EXPECT_EQ(t[0]->parameter, Value("replaced"));
  // The replacement is at time 7, yet the cached last time stays at 2.
  EXPECT_EQ(t.lastActionTime, Decimal(2));  // replacing does not touch the cache
}

TEST(ActionTable, PrettyString) {
  auto cam = handler("camera1"), laser = handler("laser488");
  ActionTable t;
  t.addAction(0, cam, true);
  t.addAction(d("0.125"), laser, true);
  t.addAction(d("12.3456"), laser, false);
  t.addAction(100, cam, false);
  t.addAction(-3, cam, Value::tuple({1, "default"}));
  std::string text = t.prettyString();
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    // The fifth line is left out because its tuple is printed with a blank inside and splits into
    // four words.
    if (count < 5) {
      EXPECT_EQ(w.size(), 3u) << line;
    }
  }
  EXPECT_EQ(count, 5);
  // Eight characters for the time and twice a blank with a 20-character column, plus the line
  // break, make 51.
  EXPECT_EQ(text.substr(0, 51), "    0.00              camera1                 True\n");
  // "%8.2f" rounds the nearest double, as the text form always has: 0.125 -> 0.12.
  EXPECT_THAT(text, ::testing::HasSubstr("    0.12             laser488                 True\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("   12.35             laser488                False\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("   -3.00              camera1       (1, 'default')\n"));

  t.set(1, std::nullopt);
  // Given handlers, the text keeps only their entries, so the laser's at 12.3456 disappears.
  // Deleted slots belong to no handler any more and are still shown.
  EXPECT_EQ(t.prettyString({cam}),
            "    0.00              camera1                 True\n"
            "<Deleted event>\n"
            "  100.00              camera1                False\n"
            "   -3.00              camera1       (1, 'default')\n");
  EXPECT_EQ(t.str(), t.prettyString());
}

}  // namespace
