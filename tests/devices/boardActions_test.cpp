// The conversions of compiled state lists to what the remote boards take.
#include "vantrel/devices/boardActions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vantrel/util/ndarray.h"

using namespace vantrel;
using ::testing::ElementsAre;
using Entry = std::pair<uint32_t, uint32_t>;

namespace {

// The default levels are four real zeros, which is not the same as a state whose levels are
// std::nullopt.
OutputState state(uint64_t word, std::vector<double> levels = {0, 0, 0, 0}) { return {word, std::move(levels)}; }

CompiledStateList states(std::initializer_list<std::pair<const char*, OutputState>> items) {
  CompiledStateList out;
  for (const auto& [time, s] : items) out.push_back({Decimal(time), s});
  return out;
}

std::vector<double> times(const std::vector<BoardStep>& steps) {
  std::vector<double> out;
  for (const auto& s : steps) out.push_back(s.timeMs);
  return out;
}

std::vector<BoardStep> steps(std::initializer_list<std::pair<double, OutputState>> items) {
  std::vector<BoardStep> out;
  for (const auto& [t, s] : items) out.push_back({t, s});
  return out;
}

const std::array<double, 4> MID = {32768, 32768, 32768, 32768};

}  // namespace

TEST(ActionsFromTable, TimesCountFromTheFirstEntryOfTheSlice) {
  auto list = states({{"100", state(9)}, {"250", state(1)}, {"260.5", state(3)}, {"300", state(0)}});
  // Entries 1 to 3 are taken and the 250 of the first is subtracted from each: 250, 260.5 and 300
  // become 0, 10.5 and 50.
  auto actions = actions_from_table(list, 1, 4);
  EXPECT_THAT(times(actions), ElementsAre(0.0, 10.5, 50.0));
  EXPECT_EQ(actions[0].state, state(1));
  EXPECT_EQ(actions[2].state, state(0));
  // Only the slice: the stop index is exclusive.
  EXPECT_THAT(times(actions_from_table(list, 0, 2)), ElementsAre(0.0, 150.0));
  // With start equal to stop there is no first entry to count from, so the result must be empty.
  EXPECT_TRUE(actions_from_table(list, 2, 2).empty());
}

TEST(ActionsFromTable, RepeatDurationHoldsTheLastState) {
  // An entry is added at the repeat duration only when the last action comes before it: 80 with a
  // duration of 100 gains one at 100. A last action at 100 or 120, or no duration, adds nothing.
  struct Case {
    const char* last;
    std::optional<Decimal> repDuration;
    std::vector<double> expected;
  } cases[] = {
      {"80", Decimal(100), {0, 80, 100}},
      {"100", Decimal(100), {0, 100}},
      {"120", Decimal(100), {0, 120}},
      {"80", std::nullopt, {0, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("last action at ") + c.last);
    auto list = states({{"0", state(1)}, {c.last, state(6, {1, 2, 3, 4})}});
    auto actions = actions_from_table(list, 0, 2, c.repDuration);
    EXPECT_EQ(times(actions), c.expected);
    // In the first case this is the added entry, which must carry both the word and the levels of
    // the last action. In the others it is the last action itself.
    EXPECT_EQ(actions.back().state, state(6, {1, 2, 3, 4}));
  }
}

TEST(ActionsFromTable, ServerFormIsWordAndLevelsWithNoneForAMissingPart) {
  // The second step has no levels at all. Its tuple must still have two members, with an empty
  // Value in the second place.
  std::vector<BoardStep> s = {{0, state(5, {1.5, 2})}, {12.5, OutputState{3, std::nullopt}}};
  auto actions = toBoardActions(s);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].timeMs, 0.0);
  EXPECT_EQ(actions[0].state, Value::tuple({5, Value::list({1.5, 2.0})}));
  EXPECT_EQ(actions[1].state, Value::tuple({3, Value()}));
}

TEST(DspProfile, ActionsOnOneTickKeepTheLaterWord) {
  // 10 and 10.04 ms both fall on tick 100; a new tick is entered even when the word stays.
  auto p = dspProfile(steps({{0, state(1)}, {10, state(2)}, {10.04, state(3)}, {20, state(3)}}), {0, 0, 0, 0});
  EXPECT_THAT(p.digital, ElementsAre(Entry{0, 1}, Entry{100, 3}, Entry{200, 3}));
  // The levels never leave the base of zero, so each analogue table keeps just its starting entry.
  EXPECT_THAT(p.analog[0], ElementsAre(Entry{0, 0}));
}

TEST(DspProfile, LevelsAboveTheBaseAreOffsetsAndMoveNothing) {
  auto p = dspProfile(steps({{0, state(1, {32768, 32768, 32768, 32768})},
                             {5, state(1, {32768, 33000, 32768, 32768})},
                             {10, state(0, {32768, 32768, 40000, 32768})}}),
                      MID);
  EXPECT_TRUE(p.baseMoves.empty());
  EXPECT_EQ(p.baseLevels, MID);
  EXPECT_THAT(p.analog[0], ElementsAre(Entry{0, 0}));
  // Entries are offsets from the base of 32768, written only when a line changes. At 5 ms, tick
  // 50, 33000 gives 232, and the return to 32768 at tick 100 gives 0.
  EXPECT_THAT(p.analog[1], ElementsAre(Entry{0, 0}, Entry{50, 232}, Entry{100, 0}));
  EXPECT_THAT(p.analog[2], ElementsAre(Entry{0, 0}, Entry{100, 7232}));
  // The last analogue change is on the last digital tick: the board must run one tick longer.
  EXPECT_THAT(p.digital, ElementsAre(Entry{0, 1}, Entry{50, 1}, Entry{100, 0}, Entry{101, 0}));
}

TEST(DspProfile, LevelsBelowTheBaseLowerItAndMoveTheLineFirst) {
  auto p = dspProfile(steps({{0, state(0, {32768, 32768, 32768, 32768})},
                             {1, state(1, {32000, 32768, 32768, 32768})},
                             {2, state(0, {32500.4, 32768, 32768, 32768})}}),
                      MID);
  EXPECT_THAT(p.baseMoves, ElementsAre(std::pair<int, double>{0, 32000}));
  EXPECT_EQ(p.baseLevels[0], 32000);
  EXPECT_EQ(p.baseLevels[1], 32768);
  EXPECT_THAT(p.analog[0], ElementsAre(Entry{0, 768}, Entry{10, 0}, Entry{20, 500}));
}

TEST(DspProfile, OneActionGivesTwoDigitalEntries) {
  auto p = dspProfile(steps({{0, state(5)}}), {0, 0, 0, 0});
  // The single word is repeated one tick later, which makes the last tick, and so the count, 1
  // instead of 0.
  EXPECT_THAT(p.digital, ElementsAre(Entry{0, 5}, Entry{1, 5}));
  EXPECT_EQ(p.count(), 1u);
}

TEST(DspProfile, DescriptionAndTablesAsTheBoardReadsThem) {
  auto p = dspProfile(steps({{0, state(3, {10, 0, 0, 0})}, {2.5, state(1, {12, 0, 0, 0})}, {7, state(0, {12, 0, 0, 0})}}),
                      {0, 0, 0, 0});
  Value::Map d = p.description();
  EXPECT_EQ(d.at("count"), Value(70));
  EXPECT_EQ(d.at("clock"), Value(100.0));
  EXPECT_EQ(d.at("InitDio"), Value(0));
  EXPECT_EQ(d.at("nDigital"), Value(3));
  EXPECT_EQ(d.at("nAnalog"), Value::list({2, 1, 1, 1}));
  auto digital = p.digitalArray();
  EXPECT_EQ(digital->dtype, DType::UInt32);
  EXPECT_EQ(digital->shape, (std::vector<int64_t>{3, 2}));
  const uint32_t* words = digital->as<uint32_t>();
  // Each row is a tick and its word, stored row by row: (0, 3), (25, 1), (70, 0).
  EXPECT_EQ(std::vector<uint32_t>(words, words + 6), (std::vector<uint32_t>{0, 3, 25, 1, 70, 0}));
  auto analog = p.analogArrays();
  EXPECT_EQ(analog[0]->shape, (std::vector<int64_t>{2, 2}));
  const uint32_t* levels = analog[0]->as<uint32_t>();
  EXPECT_EQ(std::vector<uint32_t>(levels, levels + 4), (std::vector<uint32_t>{0, 10, 25, 12}));
}

TEST(DspProfile, RefusesWhatTheBoardCannotHold) {
  EXPECT_THROW(dspProfile({}, {0, 0, 0, 0}), std::invalid_argument);
  // 2^32 ticks and more do not fit the tables.
  EXPECT_THROW(dspProfile(steps({{0, state(1)}, {5e8, state(0)}}), {0, 0, 0, 0}), std::invalid_argument);
  // The time is fine here, but a level of 1e12 over a base of 0 does not fit a 32-bit entry.
  EXPECT_THROW(dspProfile(steps({{0, state(1, {1e12, 0, 0, 0})}}), {0, 0, 0, 0}), std::invalid_argument);
}
