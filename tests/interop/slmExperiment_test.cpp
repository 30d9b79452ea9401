// Structured illumination with the modulator in a test device server (labServers/slm.py) and the
// simulated instrument's software-played board: the server receives the run's pattern sequence,
// and the board's line carries exactly the pulses of the prepared table. A server that refuses
// the sequence stops the experiment before it starts, with the server's message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "experiment/simulatedInstrument.h"
#include "tests/interop/pythonPeer.h"
#include "vantrel/devices/boulderSLM.h"
#include "vantrel/events.h"
#include "vantrel/experiment/siExperiment.h"
#include "vantrel/remote/proxy.h"

namespace vantrel {
namespace {

using test::PythonPeer;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr int LINE = 8;

class SLMExperimentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers = PythonPeer::labServers({"slm:slm:angle=1.25"});
    forward = std::make_unique<remote::Proxy>(servers->uri("slm"), 10);
    instrument = std::make_unique<testsupport::SimulatedInstrument>(
        std::string(testsupport::SIMULATED_BOARD) + "[slm]\ntype = vantrel.devices.boulderSLM.BoulderSLM\nuri = " +
        servers->uri("slm") + "\ntriggersource = board\ntriggerline = " + std::to_string(LINE) +
        "\nsettlingtime = 2\n");
    // The server steps on each rising edge of its line; edges within the run are kept.
    outputs = events::subscribe(events::named(EXECUTOR_OUTPUT, "board"), [this](const events::Event& e) {
      if (!(e.args[1] == Value("digital") && e.args[2] == Value(LINE) && e.args[3] == Value(true))) return;
      std::lock_guard l(mutex);
      forward->call("lab_pulse");
      if (!e.args[0].isNone()) runEdges.push_back(e.args[0].asDecimal());
    });
  }
  void TearDown() override {
    events::unsubscribe(events::named(EXECUTOR_OUTPUT, "board"), outputs);
    instrument.reset();
    forward.reset();
    servers.reset();
  }
  Value state(const char* key) {
    remote::Proxy proxy(servers->uri("slm"), 10);
    return proxy.call("lab_state").asMap().at(Value(key));
  }
  std::shared_ptr<SIExperiment> experiment() {
    SIParams si;  // 3 angles, 5 phases, Z, angle, phase
    si.slmHandler = depot().getHandlerWithName("slm");
    return std::make_shared<SIExperiment>(instrument->params(1, 0, 1, {}), si);  // one slice, no file
  }

  std::unique_ptr<PythonPeer> servers;
  std::unique_ptr<remote::Proxy> forward;
  std::unique_ptr<testsupport::SimulatedInstrument> instrument;
  std::mutex mutex;
  std::vector<Decimal> runEdges;
  events::SubscriptionId outputs = 0;
};

TEST_F(SLMExperimentTest, TheServerGetsTheSequenceAndTheLineCarriesThePulsesOfThePreparedTable) {
  auto slm = std::dynamic_pointer_cast<DelegateTrigger>(depot().getHandlerWithName("slm"));
  ASSERT_TRUE(slm);
  auto e = experiment();
  EXPECT_EQ(e->metadata, "two cameras; SI order: Z, Angle, Phase: SLM diff_angle 1.250");
  ASSERT_TRUE(e->run());
  e->waitUntilComplete();

  // Both exposure groups ask for the pattern under their own light: 30 patterns, no period.
  Value::List expected;
  for (int a = 0; a < 3; ++a)
    for (int p = 0; p < 5; ++p)
      for (double wavelength : {405.0, 561.0})
        expected.push_back(Value::tuple({Value(a), Value(p), Value(wavelength)}));
  EXPECT_EQ(state("sequence"), Value(expected));

  // The prepared table: no request of the modulator's own is left, only pulses on its line.
  std::vector<Decimal> tablePulses;
  for (const ActionSlot& s : *e->table) {
    EXPECT_NE(s->handler, HandlerPtr(slm));
    if (s->handler == slm->triggerProxy() && s->parameter.truthy()) tablePulses.push_back(s->time);
  }
  // 29 pattern changes, and the toggle at the end that brings the modulator round to index 0.
  EXPECT_EQ(tablePulses.size(), 30u);
  std::lock_guard l(mutex);
  EXPECT_THAT(runEdges, ElementsAreArray(tablePulses));
  EXPECT_EQ(state("index"), Value(0));
  // It was off before the run, so it is off again.
  EXPECT_EQ(state("running"), Value(false));
}

TEST_F(SLMExperimentTest, ARefusedSequenceStopsTheExperimentWithTheServersMessage) {
  {
    remote::Proxy proxy(servers->uri("slm"), 10);
    proxy.call("lab_fail", {"set_sim_sequence", "no room for 30 patterns"});
  }
  auto e = experiment();
  EXPECT_THAT(testsupport::failure([&] { e->run(); }), HasSubstr("no room for 30 patterns"));
  EXPECT_FALSE(experiments::isRunning());
  std::lock_guard l(mutex);
  EXPECT_TRUE(runEdges.empty());  // the board never ran the table
}

}  // namespace
}  // namespace vantrel
