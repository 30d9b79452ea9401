// The spatial light modulator against a test device server (labServers/slm.py), stepped by a
// software-played board: the server cannot see the trigger line, so the test reports every rising
// edge of the modulator's line to it. Covers start-up, stepping to any index, enabling, the upload
// before an experiment, and uploads that are refused, never answered or cut off.
#include "vantrel/devices/boulderSLM.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "tests/interop/pythonPeer.h"
#include "tests/testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/devices/playbackExecutor.h"
#include "vantrel/events.h"
#include "vantrel/experiment/actionTable.h"
#include "vantrel/remote/proxy.h"

namespace vantrel {
namespace {

using test::PythonPeer;
using testsupport::failure;
using testsupport::waitFor;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int LINE = 8;

Value pattern(int angle, int phase, double wavelength = 488) {
  return Value::tuple({Value(angle), Value(phase), Value(wavelength)});
}

class BoulderSLMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events::resetBus();
    servers = PythonPeer::labServers({"slm:slm:angle=0.5"});
    forward = std::make_unique<remote::Proxy>(servers->uri("slm"), 10);
    testsupport::buildDepot(
        "[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\n"
        "[modulator]\ntype = vantrel.devices.boulderSLM.BoulderSLM\nuri = " +
        servers->uri("slm") + "\ntriggersource = board\ntriggerline = " + std::to_string(LINE) +
        "\nsettlingtime = 2.5\ndiffractionangle = 1.25\n");
    slm = std::dynamic_pointer_cast<BoulderSLM>(depot().getDeviceWithName("modulator"));
    ASSERT_TRUE(slm);
    // Every rising edge of the modulator's line is a pulse the server would see.
    outputs = events::subscribe(events::named(EXECUTOR_OUTPUT, "board"), [this](const events::Event& e) {
      if (e.args[1] == Value("digital") && e.args[2] == Value(LINE) && e.args[3] == Value(true)) {
        std::lock_guard l(forwardMutex);
        forward->call("lab_pulse");
        ++pulses;
      }
    });
  }
  void TearDown() override {
    events::unsubscribe(events::named(EXECUTOR_OUTPUT, "board"), outputs);
    slm.reset();
    resetDepot();
    forward.reset();
    servers.reset();
  }
  Value lab(const std::string& method, Value::List args = {}) {
    remote::Proxy proxy(servers->uri("slm"), 10);
    return proxy.call(method, std::move(args));
  }
  Value state(const char* key) { return lab("lab_state").asMap().at(Value(key)); }
  std::vector<std::string> labCalls() {
    std::vector<std::string> out;
    Value lines = lab("lab_calls");
    for (const Value& line : lines.asList()) out.push_back(line.asString());
    return out;
  }
  int takePulses() { return pulses.exchange(0); }

  std::unique_ptr<PythonPeer> servers;
  std::mutex forwardMutex;
  std::unique_ptr<remote::Proxy> forward;
  std::atomic<int> pulses{0};
  events::SubscriptionId outputs = 0;
  std::shared_ptr<BoulderSLM> slm;
};

TEST_F(BoulderSLMTest, StartsWithTheConfiguredAngleAndStepsToAnyIndex) {
  EXPECT_EQ(state("angle"), Value(1.25));
  auto handler = std::dynamic_pointer_cast<DelegateTrigger>(depot().getHandlerWithName("slm"));
  ASSERT_EQ(handler, slm->handler());
  EXPECT_EQ(handler->groupName, "slm group");
  EXPECT_EQ(handler->deviceType, EXECUTOR);
  EXPECT_TRUE(handler->getIsEligibleForExperiments());
  EXPECT_EQ(handler->call("getMovementTime"), Value(Decimal("2.5")));
  EXPECT_EQ(handler->responseTime(), Decimal("2.5"));
  EXPECT_EQ(handler->triggerTime(), Decimal(0));
  auto board = std::dynamic_pointer_cast<ExecutorHandler>(depot().getHandlerWithName("board"));
  EXPECT_EQ(board->digital()->lineOf(handler->triggerProxy().get()), LINE);

  // A test sequence of 5 patterns, read back into the record.
  slm->generateSequence(561, 5, 1, 0);
  ASSERT_TRUE(waitFor([&] {
    slm->requestSequenceUpdate();
    return slm->sequenceRecord().get().size() == 5;
  }));
  EXPECT_EQ(slm->sequenceRecord().get()[4], pattern(4, 0, 561));
  EXPECT_THAT(failure([&] { slm->generateSequence(561, 5, 1, 2); }), HasSubstr("Order must be 0 or 1."));

  // On: three pulses from index 0 and back round to where it was (index 0): five in all.
  lab("lab_calls");
  handler->applyEnabled(true);
  EXPECT_TRUE(handler->queryEnabled());
  EXPECT_EQ(takePulses(), 5);
  EXPECT_EQ(state("index"), Value(0));
  struct Step {
    int64_t target;
    int pulses;
  };
  for (const Step& s : {Step{4, 4}, Step{1, 2}, Step{1, 0}, Step{0, 4}}) {
    slm->cycleToPosition(s.target);
    EXPECT_EQ(takePulses(), s.pulses) << "to " << s.target;
    EXPECT_EQ(state("index"), Value(s.target));
  }
  handler->triggerNow();  // the panel's "step"
  EXPECT_EQ(state("index"), Value(1));

  // Entries left to the modulator itself (a table it did not prepare): it cycles to each index.
  std::vector<std::string> lights;
  auto id = events::subscribe(events::UPDATE_STATUS_LIGHT,
                              [&](const events::Event& e) { lights.push_back(e.args.at(1).str()); });
  ActionTable own;
  own.addAction(0, handler, 3);
  own.addAction(1, handler, 2);
  takePulses();
  handler->executeTable(own, 0, 2, 1, std::nullopt);
  events::unsubscribe(events::UPDATE_STATUS_LIGHT, id);
  EXPECT_EQ(takePulses(), 2 + 4);
  EXPECT_EQ(state("index"), Value(2));
  EXPECT_THAT(lights, ElementsAre("SLM moving to\nindex 3", "SLM moving to\nindex 2"));

  // Off and on again with the sequence unchanged: back to the index it was last read at.
  slm->readSequenceIndex();
  handler->applyEnabled(false);
  EXPECT_FALSE(handler->queryEnabled());
  takePulses();
  handler->applyEnabled(true);
  EXPECT_EQ(takePulses(), 3 + 2);  // 2 -> 0, then on to 2
  EXPECT_EQ(state("index"), Value(2));
  // A sequence of 3 that the record does not hold: to index 0, counting round the server's
  // sequence (1 -> 4 mod 3 = 1, then 2 pulses), not the recorded one.
  lab("lab_set", {Value::list({pattern(0, 0), pattern(1, 0), pattern(2, 0)}), 1, Value(false)});
  takePulses();
  handler->applyEnabled(true);
  EXPECT_EQ(takePulses(), 3 + 2);
  EXPECT_EQ(state("index"), Value(0));
}

TEST_F(BoulderSLMTest, ExaminingATableUploadsItsSequenceAndStartsAtIndexZero) {
  const Value A = pattern(0, 0), B = pattern(1, 0), C = pattern(2, 0);
  auto handler = slm->handler();
  ActionTable t;
  t.addAction(0, handler, 0);
  for (int i = 0; i < 12; ++i) t.addAction(10 + i * 10, handler, std::vector<Value>{A, B, C}[size_t(i % 3)]);
  lab("lab_calls");
  handler->examineActions(t);
  EXPECT_EQ(state("sequence"), Value::list({A, B, C}));
  EXPECT_EQ(state("running"), Value(true));
  EXPECT_EQ(state("index"), Value(0));
  EXPECT_THAT(labCalls(), Contains("set_sim_sequence(int:3)"));
  EXPECT_EQ(slm->sequenceRecord().get(), (Value::List{A, B, C}));
  // Twelve pulses on start (round to 0 again); the table now holds 11 pulses of its own.
  EXPECT_EQ(takePulses(), 12);
  int onLine = 0;
  for (const ActionSlot& s : t) {
    ASSERT_NE(s->handler, handler);
    if (s->handler == handler->triggerProxy() && s->parameter == Value(true)) ++onLine;
  }
  EXPECT_EQ(onLine, 11);
}

TEST_F(BoulderSLMTest, ARefusedOrUnansweredUploadFailsThePreparation) {
  auto handler = slm->handler();
  auto table = [&] {
    ActionTable t;
    t.addAction(0, handler, pattern(0, 0));
    t.addAction(1, handler, pattern(0, 1));
    return t;
  };
  lab("lab_fail", {"set_sim_sequence", "cannot build patterns for 488 nm"});
  ActionTable refused = table();
  EXPECT_THAT(failure([&] { handler->examineActions(refused); }), HasSubstr("cannot build patterns for 488 nm"));
  EXPECT_THAT(labCalls(), Not(Contains("run()")));

  // Never answered within the tries (shortened here from 3 x 10 s).
  lab("lab_fail", {"set_sim_sequence", Value()});
  lab("lab_slow", {"set_sim_sequence", 60});
  slm->setUploadWait(SlmWait{0.2, 3, {}});
  ActionTable slow = table();
  EXPECT_EQ(failure([&] { handler->examineActions(slow); }), "SLM timeout.");
  EXPECT_THAT(labCalls(), Not(Contains("run()")));
}

TEST_F(BoulderSLMTest, AServerThatDiesDuringTheUploadFailsThePreparation) {
  auto handler = slm->handler();
  ActionTable t;
  t.addAction(0, handler, pattern(0, 0));
  lab("lab_die", {"set_sim_sequence"});
  std::string why = failure([&] { handler->examineActions(t); });
  EXPECT_NE(why, "no failure");
  EXPECT_NE(why, "SLM timeout.");  // the loss is reported at once, not after the waits
}

TEST_F(BoulderSLMTest, AnExperimentLeavesTheModulatorAsItFoundIt) {
  struct Case {
    bool runningBefore;
    bool stopped;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    lab("lab_set", {Value::list({pattern(0, 0), pattern(1, 0)}), 1, Value(c.runningBefore)});
    events::publish(events::PREPARE_FOR_EXPERIMENT);
    EXPECT_EQ(slm->lastSequenceIndex(), 1);
    lab("lab_set", {Value::list({pattern(0, 0), pattern(1, 0)}), 0, Value(true)});  // the run switched it on
    lab("lab_calls");
    events::publish(events::CLEANUP_AFTER_EXPERIMENT);
    EXPECT_EQ(state("running"), Value(!c.stopped)) << c.runningBefore;
  }
}

TEST(BoulderSLMAddress, WithoutAUriItIsTheObjectVexoSLMAtTheConfiguredAddress) {
  events::resetBus();
  auto servers = PythonPeer::labServers({"slm:vexoSLM"});
  testsupport::buildDepot(
      "[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\n"
      "[slm]\ntype = vantrel.devices.boulderSLM.BoulderSLM\nipaddress = 127.0.0.1\nport = " +
      std::to_string(servers->port()) + "\ntriggersource = board\ntriggerline = 3\ndiffractionangle = 2\n");
  remote::Proxy proxy(servers->uri("vexoSLM"), 10);
  EXPECT_EQ(proxy.call("lab_state").asMap().at(Value("angle")), Value(2.0));
  resetDepot();
  EXPECT_THAT(failure([] { BoulderSLM("slm", DeviceConfigMap{}); }),
              HasSubstr("needs 'uri', or 'ipaddress' and 'port'"));
}

}  // namespace
}  // namespace vantrel
