// A whole 3-angle, 5-phase acquisition on the example structured-illumination instrument: the
// angle and phase lines step the simulated stripes, so after the reorder each angle's five phases
// of the in-focus slice show a bead modulated by the camera's stripe depths.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "testPaths.h"
#include "testSupport.h"
#include "util/mrcTestArrays.h"
#include "vantrel/depot.h"
#include "vantrel/experiment/siExperiment.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/Mrc.h"

using namespace vantrel;

namespace {

class SIOnSimulatedSample : public ::testing::Test {
 protected:
  void SetUp() override {
    resetDepot();
    std::ifstream in(testsupport::sourcePath("examples/simulatedSIM.depot"));
    testsupport::buildDepot(std::string(std::istreambuf_iterator<char>(in), {}));
    stageMover::initialize();
    Experiment::setQuestionHook([](const std::string&) { return true; });
  }
  void TearDown() override {
    Experiment::setQuestionHook({});
    stageMover::reset();
    resetDepot();
  }
};

TEST_F(SIOnSimulatedSample, EachAnglesPhasesCarryTheStripesDepthsOnABead) {
  auto camera = std::dynamic_pointer_cast<CameraHandler>(depot().getHandlerWithName("green camera"));
  auto light = std::dynamic_pointer_cast<LightHandler>(depot().getHandlerWithName("488"));
  auto piezo = std::dynamic_pointer_cast<PositionerHandler>(depot().getHandlerWithName("2 piezo"));
  ASSERT_TRUE(camera && light && piezo);
  camera->setEnabled(true);
  light->setEnabled(true);
  // Stacks move the finest Z mover, as "Switch control" picks it.
  stageMover::get().setCurHandlerIndex(int(depot().getSortedStageMovers()[2].size()) - 1);

  testsupport::ScratchDir dir;
  ExperimentParams p;
  p.zPositioner = piezo;
  p.altBottom = stageMover::get().getPosition()[2];  // the sample is in focus 1.5 um above
  p.zHeight = 3;
  p.sliceHeight = 1.5;  // three slices, the middle one in focus
  p.cameras = {camera};
  p.lights = {light};
  p.exposureSettings = {ExposureGroup{{camera}, {{light, Decimal(10)}}}};
  p.savePath = dir / "sim.mrc";
  SIParams si;  // 3 angles, 5 phases
  si.angleHandler = std::dynamic_pointer_cast<AnalogLineHandler>(depot().getHandlerWithName("SI angle"));
  si.phaseHandler = depot().getHandlerWithName("SI phase");
  ASSERT_TRUE(si.angleHandler && si.phaseHandler);
  auto experiment = std::make_shared<SIExperiment>(p, si);
  ASSERT_TRUE(experiment->run());
  experiment->waitUntilComplete();
  camera->setEnabled(false);

  Mrc mrc(experiment->getFilenames().front());
  const NdArray& data = mrc.data();
  ASSERT_EQ(data.count(), int64_t(45) * 512 * 512) << "3 angles x 3 slices x 5 phases";
  const auto* pixels = data.as<uint16_t>();
  const int n = 512;
  auto at = [&](int plane, int r, int c) { return double(pixels[(size_t(plane) * n + r) * n + c]); };
  // The reordered file holds (angle, Z, phase): the in-focus slice of angle a starts at plane
  // 15 a + 5.
  // The brightest bead of angle 0's phase sum, away from the edges.
  int bestR = 0, bestC = 0;
  double best = 0;
  for (int r = 8; r < n - 8; ++r)
    for (int c = 8; c < n - 8; ++c) {
      double sum = 0;
      for (int j = 0; j < 5; ++j) sum += at(5 + j, r, c);
      if (sum > best) best = sum, bestR = r, bestC = c;
    }
  for (int a = 0; a < 3; ++a) {
    double sums[5];
    for (int j = 0; j < 5; ++j) {
      sums[j] = 0;
      for (int r = bestR - 5; r <= bestR + 5; ++r)
        for (int c = bestC - 5; c <= bestC + 5; ++c) sums[j] += at(15 * a + 5 + j, r, c) - 100;  // the camera offset
    }
    auto order = [&](int k) {
      double re = 0, im = 0;
      for (int j = 0; j < 5; ++j) {
        re += sums[j] * std::cos(2 * std::numbers::pi * j * k / 5);
        im += sums[j] * std::sin(2 * std::numbers::pi * j * k / 5);
      }
      return std::hypot(re, im) * (k ? 2.0 : 1.0) / 5;
    };
    EXPECT_NEAR(order(1) / order(0), 0.8, 0.08) << "angle " << a << ", bead at row " << bestR << " column " << bestC;
    EXPECT_NEAR(order(2) / order(0), 0.3, 0.06) << "angle " << a;
  }
}

}  // namespace
