// Structured-illumination runs on the simulated instrument: exposures grown per angle, and the
// saved file in (angle, Z, phase) order by the time the run is reported complete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <tuple>
#include <vector>

#include "experiment/simulatedInstrument.h"
#include "vantrel/events.h"
#include "vantrel/experiment/siExperiment.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/simpleExecutor.h"
#include "vantrel/util/Mrc.h"

namespace fs = std::filesystem;
using namespace vantrel;

namespace {

// Reaches the table an experiment would run, without running it.
struct TableProbe : SIExperiment {
  using SIExperiment::SIExperiment;
  using SIExperiment::generateActions;
};

class SIExperimentTest : public ::testing::Test {
 protected:
  testsupport::SimulatedInstrument instrument_;
};

TEST_F(SIExperimentTest, LaterAnglesExposeLongerByTheirLightsCompensation) {
  auto l405 = instrument_.handler<LightHandler>("405"), l561 = instrument_.handler<LightHandler>("561");
  SIParams si;
  si.bleachCompensations = {{"405", 0.10}};
  SIExperiment e(instrument_.params(1, 0, 1, {}), si);
  for (int angle : {0, 1, 2}) {
    auto pairs = e.compensatedLights({{l405, Decimal(20)}, {l561, Decimal(20)}}, angle);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].second, Decimal(20 + 2 * angle)) << angle;
    EXPECT_EQ(pairs[1].second, Decimal(20)) << angle;  // no compensation given
  }
  // The scheduled exposure is the compensated one.
  ActionTable t;
  auto camA = instrument_.handler<CameraHandler>("camA");
  EXPECT_EQ(e.expose(Decimal(0), {camA}, {{l405, Decimal(20)}}, 2, 0, t), Decimal(24));
  EXPECT_EQ(e.metadata, "two cameras; SI order: Z, Angle, Phase");
  SIParams unknown;
  unknown.collectionOrder = "Phase";
  EXPECT_THROW(SIExperiment(instrument_.params(1, 0, 1, {}), unknown), std::invalid_argument);
}

// The modulator is asked for the pattern first, and the exposure waits for its settling time.
TEST_F(SIExperimentTest, AnExposureWaitsForTheModulatorToSettle) {
  SimpleExecutor::Callbacks cb;
  cb.operations["getMovementTime"] = SimpleExecutor::constant(Value(Decimal(2)));
  auto slm = std::make_shared<DelegateTrigger>("slm", "slm group", true, cb);
  SIParams si;
  si.slmHandler = slm;
  SIExperiment e(instrument_.params(1, 0, 1, {}), si);
  auto camA = instrument_.handler<CameraHandler>("camA");
  auto l405 = instrument_.handler<LightHandler>("405");
  ActionTable t;
  EXPECT_EQ(e.expose(Decimal(0), {camA}, {{l405, Decimal(10)}}, 1, 3, t), Decimal(12));
  ASSERT_GT(t.size(), 1u);
  EXPECT_EQ(t[0]->handler, HandlerPtr(slm));
  EXPECT_EQ(t[0]->parameter, Value::tuple({Value(1), Value(3), Value(405.0)}));
  std::vector<Decimal> lightOn;
  for (const ActionSlot& s : t)
    if (s->handler == l405 && s->parameter.truthy()) lightOn.push_back(s->time);
  EXPECT_THAT(lightOn, testing::ElementsAre(Decimal(2)));
}

TEST_F(SIExperimentTest, TheFileIsInAngleZPhaseOrderWhenTheRunIsReportedComplete) {
  const fs::path file = instrument_.dir / "sim.mrc";
  SIParams si;  // 3 angles, 5 phases, collected Z, angle, phase
  auto experiment = std::make_shared<SIExperiment>(instrument_.params(1, 1, 1, file), si);  // 2 slices
  // What the file holds when "experiment complete" is published: camera A's value per plane.
  std::vector<int> atCompletion;
  auto subscription = events::subscribe(events::EXPERIMENT_COMPLETE, [&](const events::Event&) {
    Mrc mrc(experiment->getFilenames().front());
    const auto* pixels = mrc.data().as<uint16_t>();
    for (int k = 0; k < 30; ++k) atCompletion.push_back(pixels[(k * 2) * 12]);
  });
  ASSERT_TRUE(experiment->run());
  experiment->waitUntilComplete();
  events::unsubscribe(events::EXPERIMENT_COMPLETE, subscription);
  ASSERT_EQ(atCompletion.size(), 30u);
  // Camera A's k-th image carries 1000 + k + 1, taken in (z, a, p) order.
  for (int k = 0; k < 30; ++k) {
    const int a = k / 10, z = k / 5 % 2, p = k % 5;
    EXPECT_EQ(atCompletion[k], 1000 + (z * 3 + a) * 5 + p + 1) << "plane " << k;
  }
  Mrc mrc(experiment->getFilenames().front());
  std::string titles;
  for (int i = 0; i < MRC_MAX_TITLES; ++i) titles += mrc.hdr().title(i) + "\n";
  EXPECT_THAT(titles, testing::HasSubstr("SI order: Z, Angle, Phase"));
}

// The angle line steps through its table once per angle change and returns to angle 0 at the end;
// Z moves once per slice; each angle's exposure is lengthened by the 405's compensation.
TEST_F(SIExperimentTest, TheTableStepsAnglesThroughTheLinesPositionsAndZPerSlice) {
  auto rotator = instrument_.handler<AnalogLineHandler>("SI polarizer");
  ASSERT_TRUE(rotator);
  rotator->setPositions(Value::list({0.5, 1.5, 2.5}));
  ExperimentParams params = instrument_.params(1, 1, 1, {});
  auto l405 = instrument_.handler<LightHandler>("405");
  params.exposureSettings = {ExposureGroup{{params.cameras[0]}, {{l405, Decimal(10)}}}};
  SIParams si;
  si.numPhases = 1;
  si.angleHandler = rotator;
  si.bleachCompensations = {{"405", 0.5}};
  TableProbe experiment(params, si);
  auto table = experiment.generateActions();
  ASSERT_TRUE(table);
  std::vector<double> angles, zs;
  std::vector<std::pair<Decimal, bool>> light;
  for (auto& slot : *table) {
    if (slot->handler == rotator) angles.push_back(slot->parameter.asDouble());
    if (slot->handler == params.zPositioner) zs.push_back(slot->parameter.asDouble());
    if (slot->handler == l405) light.emplace_back(slot->time, slot->parameter.truthy());
  }
  // Angle 0 to start with, 1 and 2 in each slice, back to 0 for the second slice and at the end.
  EXPECT_THAT(angles, testing::ElementsAre(0.5, 1.5, 2.5, 0.5, 1.5, 2.5, 0.5));
  // Start, the move to the second slice (from, to), and the return (from, to, settled); outside a
  // run the stack starts at 0.
  EXPECT_THAT(zs, testing::ElementsAre(0, 0, 1, 1, 0, 0));
  ASSERT_EQ(light.size(), 12u);
  std::vector<Decimal> lengths;
  for (size_t i = 0; i + 1 < light.size(); i += 2) {
    ASSERT_TRUE(light[i].second && !light[i + 1].second);
    lengths.push_back(light[i + 1].first - light[i].first);
  }
  EXPECT_THAT(lengths, testing::ElementsAre(Decimal(10), Decimal(15), Decimal(20), Decimal(10), Decimal(15), Decimal(20)));
}

// Whatever the collection order, replaying the table gives each exposure of camera A the angle,
// phase and Z that the order's positions list for it, one exposure per position.
TEST_F(SIExperimentTest, EveryCollectionOrdersTableExposesItsPositionsInTurn) {
  auto rotator = instrument_.handler<AnalogLineHandler>("SI polarizer");
  ASSERT_TRUE(rotator);
  rotator->setPositions(Value::list({0.5, 1.5, 2.5}));
  auto phaseClient = std::make_shared<DeviceHandler>("SI phase", "phase", true, DeviceHandler::Callbacks{}, GENERIC_DEVICE);
  auto phase = testsupport::simulatedBoard()->registerAnalog(phaseClient, Value(2));
  for (const CollectionOrder& order : COLLECTION_ORDERS) {
    SCOPED_TRACE(std::string(order.name));
    ExperimentParams params = instrument_.params(1, 1, 1, {});  // two slices, 0 and 1
    params.cameras.resize(1);
    params.exposureSettings = {ExposureGroup{{params.cameras[0]}, {{instrument_.handler<LightHandler>("405"), Decimal(10)}}}};
    SIParams si;
    si.collectionOrder = std::string(order.name);
    si.numPhases = 3;
    si.angleHandler = rotator;
    si.phaseHandler = phase;
    TableProbe experiment(params, si);
    auto table = experiment.generateActions();
    ASSERT_TRUE(table);
    table->sort();
    // Where each of the three is when the camera's line rises.
    double angleAt = -1, phaseAt = -1, zAt = -1;
    std::vector<std::tuple<int, int, double>> seen;
    for (auto& slot : *table) {
      if (slot->handler == rotator) angleAt = slot->parameter.asDouble();
      if (slot->handler == phase) phaseAt = slot->parameter.asDouble();
      if (slot->handler == params.zPositioner) zAt = slot->parameter.asDouble();
      if (slot->handler == params.cameras[0] && slot->parameter.truthy())
        seen.emplace_back(int(std::lround(angleAt - 0.5)), int(std::lround(phaseAt)), zAt);
    }
    std::vector<std::tuple<int, int, double>> wanted;
    for (const SIPosition& pos : genSIPositions(order, 3, 3, 2, 0, 1)) wanted.emplace_back(pos.angle, pos.phase, pos.z);
    EXPECT_EQ(seen, wanted);
  }
}

}  // namespace
