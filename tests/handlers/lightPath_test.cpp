// Light powers, filter wheels, drawers and camera orientation: the handlers around the cameras.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/deviceClasses.h"
#include "vantrel/devices/cameraDevice.h"
#include "vantrel/devices/drawer.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/drawer.h"
#include "vantrel/handlers/filter.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/userConfig.h"

namespace fs = std::filesystem;
using namespace vantrel;
using vantrel::testsupport::failure;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The process id in the name keeps test programs running at the same time apart. Removing the
// directory first clears whatever an earlier run with the same id left, so the caller starts with
// an empty one.
fs::path scratch(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("vantrel-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// One Laser stands behind every handler a test makes, so sets collects the powers sent by all of
// them in order, and tests with several handlers clear it between steps.
class LightPowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Turned off before any handler exists, because the poller test drives its rounds itself
    // through pollOnce.
    LightPowerPoller::setAutoStart(false);
    dir_ = scratch("lightPower");
    // Stored powers go to a fresh directory for each test, which is what lets a test count on
    // nothing being stored for a laser yet.
    userConfig::initialize(dir_);
  }
  void TearDown() override {
    userConfig::reset();
    fs::remove_all(dir_);
  }
  // The simulated laser outlives the test: the poller's last query may still be reading it.
  struct Laser {
    std::atomic<double> power{3};
    std::atomic<bool> readFails{false};
    std::atomic<bool> refuse{false};
    std::vector<double> sets;
  };
  LightPowerHandler::Callbacks callbacks() {
    LightPowerHandler::Callbacks cb;
    // Captures the shared pointer by value rather than the fixture, so a query still running after
    // TearDown holds the Laser alive instead of reading a destroyed object.
    cb.getPower = [l = laser_] {
      if (l->readFails) throw std::runtime_error("laser not answering");
      return l->power.load();
    };
    cb.setPower = [l = laser_](double p) {
      // Thrown before anything is recorded, so a refused power leaves both sets and the laser's
      // power as they were.
      if (l->refuse) throw std::runtime_error("interlock open");
      l->sets.push_back(p);
      l->power = p;
    };
    return cb;
  }
  // The limits 0.01 and 100 are the ones quoted in the range errors. The 3 matches the laser's
  // starting power and is what the savefile text shows before any power is set.
  std::shared_ptr<LightPowerHandler> make(std::string name = "488 laser") {
    return LightPowerHandler::create(name, "light power", callbacks(), 488, 0.01, 100, 3, Rgb{0, 255, 0});
  }

  fs::path dir_;
  std::shared_ptr<Laser> laser_ = std::make_shared<Laser>();
  // These references point into the object laser_ owns. Members are initialised in declaration
  // order, so they must stay below laser_.
  std::atomic<double>& devicePower = laser_->power;
  std::atomic<bool>& readFails = laser_->readFails;
  std::atomic<bool>& refuse = laser_->refuse;
  std::vector<double>& sets = laser_->sets;
};

TEST_F(LightPowerTest, PowerOutsideRangeIsRefusedBeforeTheDevice) {
  auto laser = make();
  EXPECT_EQ(failure([&] { laser->setPower(0); }),
            "Tried to set invalid power 0.000000 for light 488 laser (range 0.010000 to 100.000000)");
  // NaN compares false with both limits, so a check written as "below minimum or above maximum"
  // would let it through.
  EXPECT_THAT(failure([&] { laser->setPower(std::nan("")); }), HasSubstr("Tried to set invalid power nan"));
  EXPECT_TRUE(sets.empty());
  EXPECT_FALSE(laser->powerSetPoint());

  laser->setPower(12.34);
  EXPECT_THAT(sets, ElementsAre(12.34));
  EXPECT_EQ(laser->powerSetPoint(), 12.34);
  EXPECT_EQ(userConfig::getValue("488 laser-lightPower"), Value(12.34));
  // Lowering the maximum makes 12.34, accepted a moment ago, fall outside the range, and the error
  // quotes the new limit.
  laser->setMaxPower(10);
  EXPECT_THAT(failure([&] { laser->setPower(12.34); }), HasSubstr("range 0.010000 to 10.000000"));
}

TEST_F(LightPowerTest, MissingCallbacksAreNamed) {
  auto cb = callbacks();
  cb.setPower = nullptr;
  // Creation itself fails, and the message lists the absent callbacks separated by spaces,
  // getPower ahead of setPower.
  EXPECT_EQ(failure([&] { LightPowerHandler::create("405", "g", cb, 405, 0, 1, 0, Rgb{}); }),
            "LightPowerHandler 405 missing callbacks: setPower.");
  cb.getPower = nullptr;
  EXPECT_EQ(failure([&] { LightPowerHandler::create("405", "g", cb, 405, 0, 1, 0, Rgb{}); }),
            "LightPowerHandler 405 missing callbacks: getPower setPower.");
}

TEST_F(LightPowerTest, StartRestoresStoredPowerOrWarns) {
  auto laser = make();
  laser->finalizeInitialization();  // nothing stored: 0.01, and it is stored
  EXPECT_THAT(sets, ElementsAre(0.01));
  EXPECT_EQ(userConfig::getValue("488 laser-lightPower"), Value(0.01));

  userConfig::setValue("561 laser-lightPower", Value(7.5));
  auto second = make("561 laser");
  // The laser refuses from here on, so restoring the stored 7.5 throws inside the callback.
  // Start-up has to turn that into a warning and leave the set point empty.
  refuse = true;
  fs::path logFile = log::makeLogger("warning", dir_ / "logs", "power.log");
  EXPECT_NO_THROW(second->finalizeInitialization());
  // The logger is shut down before its file is read, so that the warning has been written out by
  // then.
  log::shutdown();
  std::ifstream in(logFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("Failed to set prior power level 7.5 for 561 laser: interlock open"));
  EXPECT_FALSE(second->powerSetPoint());

  // A stored value that is no power is ignored, with a warning naming its key.
  userConfig::setValue("640 laser-lightPower", Value("high"));
  auto third = make("640 laser");
  // Drops the 0.01 sent by the first laser, so that an empty list proves the unusable stored value
  // sent nothing.
  sets.clear();
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(third->finalizeInitialization());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("'640 laser-lightPower' holds 'high'"));
  EXPECT_TRUE(sets.empty());
}

TEST_F(LightPowerTest, SavefileInfoAndLightPathSettings) {
  auto laser = make();
  EXPECT_EQ(laser->getSavefileInfo(), "488 laser: 3.0mW");
  laser->setPower(12.34);
  Value::Map settings;
  laser->onSaveSettings(settings);
  EXPECT_EQ(settings[Value("488 laser")], Value(12.34));
  sets.clear();
  laser->onLoadSettings(Value::Map{{Value("488 laser"), Value(5.0)}});
  // A settings map without an entry for this laser leaves its power alone, so only the 5.0 reaches
  // the device.
  laser->onLoadSettings(Value::Map{{Value("other"), Value(6.0)}});
  EXPECT_THAT(sets, ElementsAre(5.0));
  testing::internal::CaptureStdout();
  // 500 is above the maximum of 100. Loading settings reports this on standard output and does not
  // throw, unlike a direct call to setPower.
  laser->onLoadSettings(Value::Map{{Value("488 laser"), Value(500.0)}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid power for 488 laser: 500.0\n");
}

TEST_F(LightPowerTest, PollerKeepsOneQueryInFlightAndSurvivesFailures) {
  auto laser = make();
  LightPowerPoller& poller = LightPowerPoller::instance();
  // Rounds until the query submitted in the previous round has been collected.
  auto settle = [&] {
    // A round does not wait for its query, so the number needed depends on thread timing. The
    // bound turns a poller that has stopped into a failed expectation instead of an endless loop.
    for (int i = 0; i < 100000 && laser->lastPower() != devicePower.load(); ++i) poller.pollOnce();
  };
  devicePower = 42;
  settle();
  EXPECT_EQ(laser->lastPower(), 42);
  // Failure is switched on before the power changes, so a query that starts after this line throws
  // rather than returning 43.
  readFails = true;
  devicePower = 43;
  for (int i = 0; i < 1000; ++i) poller.pollOnce();
  EXPECT_EQ(laser->lastPower(), 42);  // failed readings change nothing
  readFails = false;
  settle();
  EXPECT_EQ(laser->lastPower(), 43);  // and polling went on
}

// The printed text and the wavelength treat zero differently: a filter with value 0 prints as "2:
// ND 10" but still has wavelength 0, while one made without a value has none. The text "670" is
// converted to the number 670.
TEST(FilterText, ValueShownOnlyWhenSet) {
  struct Case {
    Filter filter;
    std::string text;
    std::optional<double> wavelength;
  } cases[] = {
      {Filter(1, "GFP", Value(525)), "1: GFP, 525", 525},
      {Filter(2, "ND 10", Value(0)), "2: ND 10", 0},
      {Filter(3, "open", Value("")), "3: open", std::nullopt},
      {Filter(4, "Cy5", Value("670")), "4: Cy5, 670", 670},
      {Filter(5, "empty"), "5: empty", std::nullopt},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.filter.str(), c.text);
    EXPECT_EQ(c.filter.wavelength(), c.wavelength) << c.text;
  }
}

// A camera device with one camera handler named like the device, whose filter updates can be
// checked through the handler.
class OneCamera : public CameraDevice {
 public:
  using CameraDevice::CameraDevice;
  std::vector<HandlerPtr> getHandlers() override {
    CameraHandler::Callbacks cb;
    cb.setEnabled = [](const std::string&, bool on) { return on; };
    return {CameraHandler::create(name, "cameras", cb, TRIGGER_BEFORE)};
  }
};

// The depot is shared by the whole process, so it is reset both before and after each test to keep
// one test's devices out of the next.
class LightPathDepotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetDepot();
    findDeviceClass("");
    registerDeviceClass({"tests.OneCamera", [](const std::string& n, DeviceConfigMap c) -> DevicePtr {
                           return std::make_shared<OneCamera>(n, std::move(c));
                         }});
  }
  void TearDown() override { resetDepot(); }
  // The cast is unchecked, so the name must belong to a camera handler, here the section name of a
  // tests.OneCamera device.
  std::shared_ptr<CameraHandler> camera(const std::string& name) {
    return std::static_pointer_cast<CameraHandler>(depot().getHandlerWithName(name));
  }
};

TEST_F(LightPathDepotTest, CameraDeviceStartsWithConfiguredDye) {
  testsupport::buildDepot(
      "[left]\ntype = tests.OneCamera\ndye = GFP\nwavelength = 525\n"
      "[right]\ntype = tests.OneCamera\n");
  EXPECT_EQ(camera("left")->dye(), "GFP");
  EXPECT_EQ(camera("left")->wavelength(), 525);
  EXPECT_EQ(camera("left")->descriptiveName(), "left (GFP)");
  EXPECT_FALSE(camera("right")->dye());
}

TEST_F(LightPathDepotTest, DrawerDyesReachCamerasAtInitializationComplete) {
  // Filters are matched to cameras by position: "standard" gives left GFP at 525 and right mCherry
  // at 610, and "swapped" the reverse. The two lines also show that commas and semicolons both
  // separate entries, with or without spaces.
  testsupport::buildDepot(
      "[left]\ntype = tests.OneCamera\n[right]\ntype = tests.OneCamera\n"
      "[drawers]\ntype = vantrel.devices.drawer.Drawer\ncameras = left, right\n"
      "standard = GFP: 525, mCherry: 610\nswapped = mCherry:610;GFP:525\n");
  auto drawer = std::static_pointer_cast<DrawerHandler>(depot().getHandlerWithName("drawer"));
  ASSERT_EQ(drawer->settings().size(), 2u);
  const DrawerSettings& first = drawer->settings()[0];
  EXPECT_EQ(first.name, "standard");
  EXPECT_EQ(first.cameraToDye.at("left"), "GFP");
  // The drawer keeps wavelengths as text; they read as numbers once they have reached a camera.
  EXPECT_EQ(first.cameraToWavelength.at("right"), "610");

  events::publish(events::INITIALIZATION_COMPLETE);
  EXPECT_EQ(camera("left")->dye(), "GFP");
  EXPECT_EQ(camera("right")->wavelength(), 610);

  std::vector<int> selections;
  drawer->setSelectionListener([&](int i) { selections.push_back(i); });
  drawer->changeDrawer(1);
  EXPECT_EQ(camera("left")->dye(), "mCherry");
  EXPECT_EQ(camera("right")->wavelength(), 525);
  EXPECT_EQ(drawer->settingIndex(), 1);
  drawer->changeDrawer();  // the first drawer's filters; the selection stays
  EXPECT_EQ(camera("left")->dye(), "GFP");
  // The call without an argument notifies the listener as well, with the unchanged selection,
  // hence the second 1.
  EXPECT_THAT(selections, ElementsAre(1, 1));
}

TEST_F(LightPathDepotTest, DrawerConfigurationErrors) {
  // The camera list splits on spaces too, so this is two cameras against a single filter.
  EXPECT_THAT(failure([] {
                Drawer("d", DeviceConfigMap{{"cameras", Value("left right")}, {"one", Value("GFP: 525")}});
              }),
              "Drawer: mismatch between number of cameras and filters.");
  EXPECT_THAT(failure([] { Drawer("d", DeviceConfigMap{{"cameras", Value("left")}, {"one", Value("GFP 525")}}); }),
              HasSubstr("GFP 525"));
}

TEST_F(LightPathDepotTest, FilterWheelTellsItsCamerasAndRoundTripsSettings) {
  testsupport::buildDepot("[left]\ntype = tests.OneCamera\n");
  int position = 1;
  std::vector<int> moves;
  FilterHandler::Callbacks cb;
  cb.getFilters = [] { return std::vector<Filter>{Filter(1, "GFP", Value(525)), Filter(2, "Cy5", Value(670))}; };
  cb.getPosition = [&] { return position; };
  // The wheel learns that a move has ended through done. Calling it at once lets the cameras be
  // checked as soon as setFilter returns.
  cb.setPosition = [&](int p, std::function<void()> done) {
    moves.push_back(p);
    position = p;
    done();
  };
  // No device is called "missing", so the wheel must pass over a camera name it cannot find and
  // still update left.
  auto wheel = FilterHandler::create("emission", "filters", false, cb, {"left", "missing"}, {"488"});
  std::vector<Value> watched;
  // Watched before initialization, so the filter found at the starting position is the first value
  // recorded.
  wheel->addWatch("lastFilter", [&](const Value& v) { watched.push_back(v); });
  wheel->finalizeInitialization();
  EXPECT_EQ(camera("left")->dye(), "GFP");
  wheel->setFilter(Filter(2, "Cy5", Value(670)));
  EXPECT_EQ(camera("left")->dye(), "Cy5");
  EXPECT_EQ(camera("left")->wavelength(), 670);
  EXPECT_THAT(watched, ElementsAre(Value("1: GFP, 525"), Value("2: Cy5, 670")));

  Value::Map settings;
  wheel->onSaveSettings(settings);
  // Changes the position without going through the callback, so nothing is added to moves. The
  // second 2 there can come only from loading the settings.
  position = 1;
  wheel->onLoadSettings(settings);
  EXPECT_THAT(moves, ElementsAre(2, 2));
  EXPECT_EQ(wheel->lastFilter(), Filter(2, "Cy5", Value(670)));
}

TEST(CameraTransform, ParsedAndCombinedWithThePath) {
  EXPECT_EQ(parseTransform("(0,0,1)"), (Orientation{false, false, true}));
  EXPECT_EQ(parseTransform(" ( 1, 0 ,0 ) "), (Orientation{true, false, false}));
  EXPECT_THAT(failure([] { parseTransform("(0,0,2)"); }), HasSubstr("Bad camera transform"));
  // Fields are flip X, flip Y and quarter turn. Each is combined by exclusive or, and two quarter
  // turns make a half turn, which equals flipping both axes. In the last row the turns cancel, and
  // flip X (1,0) combined with (1,1) leaves (0,1).
  struct Case {
    Orientation base, path, combined;
  } cases[] = {
      {{false, false, true}, {false, false, true}, {true, true, false}},  // two quarter turns
      {{true, false, false}, {true, true, false}, {false, true, false}},
      {{false, true, true}, {false, false, false}, {false, true, true}},
      {{true, false, true}, {false, false, true}, {false, true, false}},
  };
  for (auto& c : cases) EXPECT_EQ(combineTransforms(c.base, c.path), c.combined);
  CameraDevice device("cam", DeviceConfigMap{{"transform", Value("(0,0,1)")}});
  // The light path's transform is combined with the configured one rather than replacing it: a
  // quarter turn from each gives both flips and no turn.
  device.updateTransform({false, false, true});
  EXPECT_EQ(device.currentTransform(), (Orientation{true, true, false}));
}

}  // namespace
