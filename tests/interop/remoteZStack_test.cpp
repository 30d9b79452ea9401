// A Z-stack on an instrument whose timing board, cameras and laser all run in device servers
// (tests/interop/labServers): the board plays the table, its camera lines make the camera
// servers push frames back through the data server, and the file is read by Python's mrcfile.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/interop/mrcPeer.h"
#include "tests/interop/pythonPeer.h"
#include "tests/testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/experiment/experiment.h"
#include "vantrel/experiment/zStack.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/interfaces/stageMover.h"

namespace vantrel {
namespace {

using nlohmann::json;
using test::PythonPeer;

// The two sizes differ so that swapped axes are noticed: the camera reports (width, height), while
// the file's shape ends in height, width.
constexpr int WIDTH = 64, HEIGHT = 48;

TEST(RemoteZStack, TwoRemoteCamerasOnTheRemoteBoardFillEveryPlaneOfTheFile) {
  LightPowerPoller::setAutoStart(false);
  auto servers = PythonPeer::labServers({
      fmt::format("camera:cam1:size={}x{},trigger=1", WIDTH, HEIGHT),
      fmt::format("camera:cam2:size={}x{},trigger=1", WIDTH, HEIGHT),
      "laser:laser",
      "executor:board:triggers=2@cam1,3@cam2;scale=0.1",
  });
  resetDepot();
  experiments::reset();
  // The addresses are known only once the servers run, so the configuration is filled in here, in
  // the order board, cam1, cam2, laser.
  testsupport::buildDepot(fmt::format(
      "[board]\ntype = vantrel.devices.executorDevices.ExecutorDevice\nuri = {}\n"
      "[cam1]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = {}\ntriggersource = board\ntriggerline = 2\n"
      "[cam2]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = {}\ntriggersource = board\ntriggerline = 3\n"
      "[laser]\ntype = vantrel.devices.microscopeDevice.MicroscopeLaser\nuri = {}\nwavelength = 488\n"
      "triggersource = board\ntriggerline = 4\n"
      "[piezo]\ntype = vantrel.devices.stage.SimplePiezo\nanalogsource = board\nanalogline = 0\nrange = 100\n",
      servers->uri("board"), servers->uri("cam1"), servers->uri("cam2"), servers->uri("laser")));
  stageMover::initialize();
  // Answers yes to any question the experiment asks, so that the run needs nobody to reply.
  Experiment::setQuestionHook([](const std::string&) { return true; });

  auto cam1 = std::dynamic_pointer_cast<CameraHandler>(depot().getHandlerWithName("cam1"));
  auto cam2 = std::dynamic_pointer_cast<CameraHandler>(depot().getHandlerWithName("cam2"));
  auto laser = std::dynamic_pointer_cast<LightHandler>(depot().getHandlerWithName("laser"));
  auto piezo = std::dynamic_pointer_cast<PositionerHandler>(depot().getHandlerWithName("2 piezo"));
  // A dynamic cast to the wrong handler type gives null, which would otherwise be dereferenced
  // below.
  ASSERT_TRUE(cam1 && cam2 && laser && piezo);
  cam1->setEnabled(true);
  cam2->setEnabled(true);
  ASSERT_TRUE(cam1->getIsEnabled() && cam2->getIsEnabled());
  EXPECT_EQ(cam1->getImageSize(), (std::pair<int, int>{WIDTH, HEIGHT}));

  testsupport::ScratchDir dir;
  const auto path = dir / "remote.mrc";
  ExperimentParams p;
  p.numReps = 2;
  p.zPositioner = piezo;
  p.altBottom = 10;
  p.zHeight = 1;
  // Both ends count: 1 / 0.5 is two steps and so three planes.
  p.sliceHeight = 0.5;  // three slices
  p.cameras = {cam1, cam2};
  p.lights = {laser};
  // One group per camera gives each its own exposure within a slice.
  p.exposureSettings = {ExposureGroup{{cam1}, {{laser, Decimal(10)}}}, ExposureGroup{{cam2}, {{laser, Decimal(5)}}}};
  p.savePath = path;
  auto experiment = std::make_shared<ZStackExperiment>(p);
  ASSERT_TRUE(experiment->run());
  experiment->waitUntilComplete();

  // Section (repeat, slice, camera) holds that camera's frame n = 3 repeat + slice, whose pixel
  // i is (i + n) mod 65536.
  const int slices = 3, reps = 2, cameras = 2;
  // The camera index varies fastest and does not enter the pixel value, as both cameras number
  // their frames alike. Section 9 is repeat 1, slice 1, camera 1: n = 3 * 1 + 1 = 4, so its pixels
  // run from 4 to 3071 + 4 = 3075.
  std::vector<int> expected;
  for (int rep = 0; rep < reps; ++rep)
    for (int z = 0; z < slices; ++z)
      for (int c = 0; c < cameras; ++c)
        for (int i = 0; i < WIDTH * HEIGHT; ++i) expected.push_back((i + slices * rep + z) % 65536);
  json peer = testsupport::runPeer(dir, {"read", path.string()});
  EXPECT_EQ(peer["shape"], json::array({reps * slices * cameras, HEIGHT, WIDTH}));
  // Mode 6 is unsigned 16-bit in the MRC format.
  EXPECT_EQ(peer["mode"], 6);
  EXPECT_EQ(peer["values"], json(expected));
  // One extended-header record per plane.
  EXPECT_EQ(peer["ext"].get<std::string>().size() % (reps * slices * cameras), 0u);
  // An empty header would pass the remainder check above, since 0 % 12 is 0.
  EXPECT_FALSE(peer["ext"].get<std::string>().empty());

  // The cameras are disabled while their handlers and servers still exist; servers, declared
  // first, goes last when the test returns.
  cam1->setEnabled(false);
  cam2->setEnabled(false);
  Experiment::setQuestionHook({});
  stageMover::reset();
  resetDepot();
}

}  // namespace
}  // namespace vantrel
