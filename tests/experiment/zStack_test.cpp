// Z-stacks run on a simulated instrument: a software-played timing board whose camera lines
// produce images, two lights on trigger lines and a piezo on an analogue line.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/deviceClasses.h"
#include "vantrel/devices/playbackExecutor.h"
#include "vantrel/experiment/registry.h"
#include "vantrel/experiment/zStack.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/Mrc.h"
#include "vantrel/util/ndarray.h"

namespace fs = std::filesystem;
using namespace vantrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A camera on a digital line of the board: each rising edge of its line is one exposure, and
// the image it publishes is filled with 1000 x camera number + its image count.
class LineCamera : public Device {
 public:
  LineCamera(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {}
  ~LineCamera() override { events::unsubscribe(outputEvent_, subscription_); }
  std::vector<HandlerPtr> getHandlers() override {
    auto board = std::dynamic_pointer_cast<ExecutorHandler>(depot().getHandler("board", EXECUTOR).front());
    line_ = int(std::stoi(configText("line")));
    number_ = int(std::stoi(configText("number")));
    CameraHandler::Callbacks cb;
    cb.setEnabled = [](const std::string&, bool on) { return on; };
    cb.getImageSize = [](const std::string&) { return std::pair{4, 3}; };
    cb.getTimeBetweenExposures = [](const std::string&, bool) { return Decimal(5); };
    cb.setExposureTime = [this](const std::string&, const Decimal& t) { exposure_ = t; };
    cb.getExposureTime = [this](const std::string&, bool) { return exposure_; };
    cb.getImageSizes = [](const std::string&) { return std::vector<std::string>{"4x3"}; };
    cb.setImageSize = [](const std::string&, const std::string&) {};
    cb.prepareForExperiment = [](const std::string&, const Value&) {};
    camera_ = CameraHandler::create(name, "cameras", cb, TRIGGER_BEFORE, board, Value(line_));
    outputEvent_ = events::named(EXECUTOR_OUTPUT, "board");
    subscription_ = events::subscribe(outputEvent_, [this](const events::Event& e) {
      if (e.args[1] == Value("digital") && e.args[2] == Value(line_) && e.args[3] == Value(true)) snap();
    });
    return {camera_};
  }
  void snap() {
    std::byte* pixels = nullptr;
    auto image = NdArray::zeros(DType::UInt16, {3, 4}, &pixels);
    auto* p = reinterpret_cast<uint16_t*>(pixels);
    ++count;
    for (int i = 0; i < 12; ++i) p[i] = uint16_t(1000 * number_ + count);
    events::publish(events::named(events::NEW_IMAGE, name),
                    {Value(std::shared_ptr<const NdArray>(image)), Value(double(count))});
    if (abortAfter && count == *abortAfter) events::publish(events::USER_ABORT);
  }
  int count = 0;
  std::optional<int> abortAfter;

 private:
  std::shared_ptr<CameraHandler> camera_;
  Decimal exposure_{10};
  int line_ = 0, number_ = 0;
  std::string outputEvent_;
  events::SubscriptionId subscription_ = 0;
};

const char* INSTRUMENT =
    "[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\n"
    "[camA]\ntype = tests.LineCamera\nline = 1\nnumber = 1\n"
    "[camB]\ntype = tests.LineCamera\nline = 2\nnumber = 2\n"
    "[405]\ntype = vantrel.devices.light.SimpleLight\ntriggersource = board\ntriggerline = 3\nwavelength = 405\n"
    "[561]\ntype = vantrel.devices.light.SimpleLight\ntriggersource = board\ntriggerline = 4\nwavelength = 561\n"
    "[piezo]\ntype = vantrel.devices.stage.SimplePiezo\nanalogsource = board\nanalogline = 0\nrange = 100\n";

class ZStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetDepot();
    experiments::reset();
    findDeviceClass("");
    registerDeviceClass({"tests.LineCamera", [](const std::string& n, DeviceConfigMap c) -> DevicePtr {
                           return std::make_shared<LineCamera>(n, std::move(c));
                         }});
    testsupport::buildDepot(INSTRUMENT);
    stageMover::initialize();
    dir_ = fs::temp_directory_path() / ("vantrel-zstack-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Repeats as fast as the table allows.
    Experiment::setQuestionHook([](const std::string&) { return true; });
  }
  void TearDown() override {
    Experiment::setQuestionHook({});
    stageMover::reset();
    resetDepot();
    fs::remove_all(dir_);
  }
  template <class T>
  std::shared_ptr<T> handler(const std::string& name) {
    return std::dynamic_pointer_cast<T>(depot().getHandlerWithName(name));
  }
  LineCamera& device(const std::string& name) {
    return *std::static_pointer_cast<LineCamera>(depot().getDeviceWithName(name));
  }
  ExperimentParams params(int reps, double height, double slice, fs::path file) {
    auto a = handler<CameraHandler>("camA"), b = handler<CameraHandler>("camB");
    auto l405 = handler<LightHandler>("405"), l561 = handler<LightHandler>("561");
    a->setEnabled(true);
    b->setEnabled(true);
    ExperimentParams p;
    p.numReps = reps;
    p.zPositioner = handler<PositionerHandler>("2 piezo");
    p.altBottom = 10;
    p.zHeight = height;
    p.sliceHeight = slice;
    p.cameras = {a, b};
    p.lights = {l405, l561};
    p.exposureSettings = {ExposureGroup{{a}, {{l405, Decimal(10)}}}, ExposureGroup{{b}, {{l561, Decimal(4)}}}};
    p.metadata = "two cameras";
    p.savePath = std::move(file);
    return p;
  }

  // The real clock: the saver's threads wait for each other, which a clock that jumps cannot
  // stand in for. A run takes about a second (the run's closing pause).
  fs::path dir_;
};

TEST_F(ZStackTest, SliceCountsAndSchedule) {
  auto p = params(1, 4, 0.15, {});
  EXPECT_EQ(ZStackExperiment(p).numSlices(), 28);
  p.zHeight = 1e-6;
  EXPECT_EQ(ZStackExperiment(p).numSlices(), 1);

  // Two lights of 10 and 4 ms in one group: the short pulse is centred in the exposure.
  ExperimentParams q = params(1, 0, 1, {});
  ZStackExperiment e(q);
  ActionTable t;
  auto l405 = handler<LightHandler>("405"), l561 = handler<LightHandler>("561");
  Decimal end = e.expose(Decimal(0), {q.cameras[0]}, {{l405, Decimal(10)}, {l561, Decimal(4)}}, t);
  EXPECT_EQ(end, Decimal(10));
  std::vector<std::string> entries;
  for (auto& slot : t) entries.push_back(fmt::format("{}@{}={}", slot->handler->name, slot->time.toDouble(), slot->parameter.str()));
  EXPECT_THAT(entries, ElementsAre("405@0=True", "405@10=False", "561@3=True", "561@7=False", "camA@0=True",
                                   "camA@0.1=False"));
}

TEST_F(ZStackTest, TwoCamerasTwoLightsWriteEveryPlaneAndRunAgain) {
  auto piezo = handler<PositionerHandler>("2 piezo");
  piezo->moveAbsolute(50);
  for (int run = 0; run < 2; ++run) {
    fs::path file = dir_ / ("stack" + std::to_string(run) + ".mrc");
    device("camA").count = 0;
    device("camB").count = 0;
    auto experiment = std::make_shared<ZStackExperiment>(params(2, 2, 1, file));  // 3 slices, 2 repeats
    ASSERT_TRUE(experiment->run());
    experiment->waitUntilComplete();
    EXPECT_FALSE(experiments::isRunning());
    EXPECT_DOUBLE_EQ(piezo->getPosition(), 50);  // back where it started

    Mrc mrc(file);
    ASSERT_EQ(mrc.hdr().nx(), 4);
    ASSERT_EQ(mrc.hdr().ny(), 3);
    ASSERT_EQ(mrc.hdr().getInt("Num", 2), 2 * 3 * 2);
    const auto* pixels = mrc.data().as<uint16_t>();
    // Camera fastest, then Z, then repeat; each camera's k-th image carries k + 1.
    for (int rep = 0; rep < 2; ++rep)
      for (int z = 0; z < 3; ++z)
        for (int c = 0; c < 2; ++c) {
          int section = (rep * 3 + z) * 2 + c;
          EXPECT_EQ(pixels[section * 12 + 5], 1000 * (c + 1) + rep * 3 + z + 1) << "section " << section;
        }
    auto names = experiments::getLastFilenames();
    ASSERT_TRUE(names);
    EXPECT_THAT(names->front(), HasSubstr(file.filename().string()));
  }
}

TEST_F(ZStackTest, AbortStopsTheRunReturnsZAndLeavesAReadableFile) {
  auto piezo = handler<PositionerHandler>("2 piezo");
  piezo->moveAbsolute(40);
  device("camB").abortAfter = 4;
  fs::path file = dir_ / "aborted.mrc";
  auto experiment = std::make_shared<ZStackExperiment>(params(5, 2, 1, file));
  ASSERT_TRUE(experiment->run());
  experiment->waitUntilComplete();
  EXPECT_DOUBLE_EQ(piezo->getPosition(), 40);
  EXPECT_LE(device("camB").count, 5);  // the board stopped at the abort
  Mrc mrc(file);
  const auto* pixels = mrc.data().as<uint16_t>();
  EXPECT_EQ(pixels[1 * 12], 2001);  // camB's first image is in place
  EXPECT_EQ(pixels[(mrc.hdr().getInt("Num", 2) - 1) * 12], 0);  // the last plane never came
}

TEST_F(ZStackTest, NothingToRunEndsAtOnce) {
  EXPECT_THROW(std::make_shared<ZStackExperiment>(params(0, 2, 1, {}))->run(), std::invalid_argument);
  auto stutter = std::make_shared<StutteredZStackExperiment>(params(3, 2, 1, {}),
                                                             std::vector<std::pair<double, int>>{{1.0, 0}});
  EXPECT_THROW(stutter->run(), std::invalid_argument);
  StutteredZStackExperiment plan(params(12, 2, 1, {}), {{1.0, 5}, {60.0, 2}});
  EXPECT_THAT(plan.plan(), ElementsAre(std::pair{5, 1.0}, std::pair{2, 60.0}, std::pair{5, 1.0}));
}

TEST_F(ZStackTest, OverwriteNeedsConsentAndRegistryOffersTheStacks) {
  fs::path file = dir_ / "exists.mrc";
  std::ofstream(file) << "old";
  auto experiment = std::make_shared<ZStackExperiment>(params(1, 0, 1, file));
  std::vector<std::string> asked;
  Experiment::setQuestionHook([&](const std::string& q) {
    asked.push_back(q);
    return false;
  });
  EXPECT_FALSE(experiment->run());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_THAT(asked[0], HasSubstr("already exists. Are you sure you want to overwrite it?"));
  EXPECT_EQ(fs::file_size(file), 3u);

  std::vector<std::string> names;
  for (auto& m : getExperimentModules()) names.push_back(m.EXPERIMENT_NAME);
  EXPECT_THAT(names, ElementsAre("Z-stack", "Open-shutter sweep", "Stuttered Z-stack"));
}

}  // namespace
