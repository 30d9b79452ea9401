// The modulator's table preparation: the pattern sequence found among its requests, the pulses
// that replace them (checked on the executor's compiled list), and the bounded upload wait.
#include "vantrel/devices/slmSequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vantrel/depot.h"
#include "vantrel/experiment/actionTable.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/handlers/simpleExecutor.h"

using namespace vantrel;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

Value pattern(int angle, int phase, double wavelength = 488) {
  return Value::tuple({Value(angle), Value(phase), Value(wavelength)});
}

// The 15 patterns of 3 angles and 5 phases, angle slowest.
Value::List fifteen() {
  Value::List out;
  for (int a = 0; a < 3; ++a)
    for (int p = 0; p < 5; ++p) out.push_back(pattern(a, p));
  return out;
}

Value::List repeated(const Value::List& items, int times) {
  Value::List out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), items.begin(), items.end());
  return out;
}

TEST(SlmSequence, TheSequenceIsThePatternsCutToTheirFirstShortPeriod) {
  const Value A = pattern(0, 0), B = pattern(1, 0), C = pattern(2, 0);
  struct Case {
    const char* what;
    Value::List parameters;
    Value::List sequence;
  };
  const Case cases[] = {
      // A period of exactly half the list is never tried: both passes are kept.
      {"15 patterns twice", repeated(fifteen(), 2), repeated(fifteen(), 2)},
      {"A, B, C four times", repeated({A, B, C}, 4), {A, B, C}},
      {"runs collapse, indices and toggles drop out",
       {Value(0), A, A, Value(true), B, B, Value(false), C, Value(2)},
       {A, B, C}},
      // A list and a tuple with the same values are one pattern.
      {"any sequence type", {Value::list({0, 0, 488.0}), A, B}, {A, B}},
      {"a pattern run spanning a toggle stays two", {A, Value(true), A}, {A, A}},
      {"no patterns", {Value(0), Value(true)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(findSequence(c.parameters), ElementsAreArray(c.sequence));
  }
}

TEST(SlmSequence, PulsesGoForwardAndWrapPastTheEnd) {
  struct Case {
    int64_t from, to, length, pulses;
  };
  for (const Case& c : {Case{4, 1, 15, 12}, Case{3, 0, 5, 2}, Case{3, 2, 5, 4}, Case{1, 4, 15, 3}, Case{2, 2, 5, 0},
                        Case{0, 3, 0, 3}, Case{2, 0, 0, 0}}) {
    EXPECT_EQ(pulsesToIndex(c.from, c.to, c.length), c.pulses) << c.from << " -> " << c.to << " of " << c.length;
  }
}

// A board whose digital word is a field: enough to compile tables.
class SlmTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ExecutorHandler::Callbacks cb;
    cb.examineActions = [](ActionTable&) {};
    cb.executeTable = [](const CompiledStateList&, size_t, size_t, int, const std::optional<Decimal>&) {
      return Value();
    };
    cb.readDigital = [] { return uint64_t{0}; };
    cb.writeDigital = [](uint64_t) {};
    cb.getAnalog = [](int) { return 0.0; };
    cb.setAnalog = [](int, double) {};
    board = AnalogDigitalExecutorHandler::create("board", "executor", cb, 16, 4);
    slm = std::make_shared<DelegateTrigger>("slm", "slm group", true, SimpleExecutor::Callbacks{});
    slm->delegateTo(HandlerPtr(board), LINE);
  }
  // Times at which the modulator's line rises in the board's compiled list of the whole table.
  std::vector<Decimal> risingEdges(const ActionTable& table) {
    std::vector<Decimal> out;
    bool high = false;
    for (const CompiledState& s : board->compile(table, 0, table.size())) {
      bool now = (*s.state.digital >> LINE) & 1;
      if (now && !high) out.push_back(s.time);
      high = now;
    }
    return out;
  }

  static constexpr int LINE = 4;
  std::shared_ptr<AnalogDigitalExecutorHandler> board;
  std::shared_ptr<DelegateTrigger> slm;
};

TEST_F(SlmTable, RequestsBecomeExactlyThePulsesThatStepTheSequence) {
  const Value A = pattern(0, 0), B = pattern(1, 0), C = pattern(2, 0);
  ActionTable t;
  auto light = std::make_shared<DeviceHandler>("light", "group", true, DeviceHandler::Callbacks{}, GENERIC_DEVICE);
  auto lightProxy = board->registerDigital(light, 1);
  t.addAction(0, slm, 0);  // already at index 0: nothing
  int time = 10;
  for (int pass = 0; pass < 3; ++pass)
    for (const Value& p : {A, B, C}) {
      t.addAction(time, slm, p);
      t.addAction(time + 1, lightProxy, true);
      time += 10;
    }
  t.addAction(100, slm, 1);          // from index 2: wraps, 2 pulses
  t.addAction(110, slm, 0);          // from index 1: 2 pulses
  t.addAction(120, slm, Value(true));  // a toggle of the modulator's own stays
  t.addAction(130, slm, Value("what"));  // not a request: removed, no pulse
  t.sort();

  Value::List parameters;
  for (const ActionSlot& s : t)
    if (s->handler == slm) parameters.push_back(s->parameter);
  Value::List sequence = findSequence(parameters);
  ASSERT_THAT(sequence, ElementsAre(A, B, C));

  EXPECT_EQ(replacePatternRequests(t, slm, sequence), 12);
  t.sort();
  std::vector<Value> left;
  for (const ActionSlot& s : t) {
    ASSERT_TRUE(s);  // the replaced entries are cleared, not left as holes
    if (s->handler == slm) left.push_back(s->parameter);
  }
  EXPECT_THAT(left, ElementsAre(Value(true)));
  // The first A is the pattern shown at index 0; each later change is one pulse; several pulses
  // for one entry follow each other one toggle time apart.
  std::vector<Decimal> expected;
  for (int at : {20, 30, 40, 50, 60, 70, 80, 90}) expected.emplace_back(at);
  for (const char* at : {"100", "100.2", "110", "110.2"}) expected.emplace_back(at);
  EXPECT_THAT(risingEdges(t), ElementsAreArray(expected));
}

TEST_F(SlmTable, IntegerTargetsCountFromTheIndexReachedSoFar) {
  // Three pattern changes reach index 3 of a sequence of 5; from there a target below wraps
  // (0 takes 2 pulses, 2 takes 4), the same index takes none and the next one a single pulse.
  Value::List five;
  for (int p = 0; p < 5; ++p) five.push_back(pattern(0, p));
  struct Case {
    int64_t target;
    int64_t pulses;
  };
  for (const Case& c : {Case{0, 2}, Case{2, 4}, Case{3, 0}, Case{4, 1}}) {
    ActionTable t;
    for (int p = 0; p < 4; ++p) t.addAction(p * 10, slm, five[size_t(p)]);
    t.addAction(50, slm, c.target);
    EXPECT_EQ(replacePatternRequests(t, slm, five), 3 + c.pulses) << "target " << c.target;
  }
  // Without patterns there is no sequence to wrap round: targets count from 0 and never wrap.
  ActionTable t;
  t.addAction(0, slm, 2);
  t.addAction(1, slm, 1);
  EXPECT_EQ(replacePatternRequests(t, slm, {}), 2 + 1);
}

TEST(SlmWait, AnAnswerWithinTheTriesIsTakenAndNoneFailsAfterThem) {
  // Each wait of 10 s is one try; the answer arrives during the third (at 25 s).
  remote::CallFuture late;
  std::vector<double> waits;
  SlmWait wait;
  wait.waitOnce = [&](const remote::CallFuture& f, double seconds) {
    waits.push_back(seconds);
    if (waits.size() == 3) late.setValue(Value("built"));
    return f.ready();
  };
  EXPECT_EQ(waitForSlm(late, wait), Value("built"));
  EXPECT_THAT(waits, ElementsAre(10, 10, 10));

  // Never answering: three tries of 10 s, then the timeout.
  remote::CallFuture never;
  waits.clear();
  try {
    waitForSlm(never, wait);
    ADD_FAILURE() << "no timeout";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "SLM timeout.");
  }
  EXPECT_THAT(waits, ElementsAre(10, 10, 10));

  // The server's refusal is the answer, and reaches the caller.
  remote::CallFuture refused;
  refused.setError(std::make_exception_ptr(std::runtime_error("pattern too large")));
  EXPECT_THROW(
      {
        try {
          waitForSlm(refused, SlmWait{});
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "pattern too large");
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
