// The handler kinds of the simulated instrument: cameras, stage positioners, lights, objectives.
#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testSupport.h"

#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/handlers/powerControl.h"
#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/util/colors.h"

using namespace vantrel;
using vantrel::testsupport::failure;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Collects the positional arguments of one event for as long as it lives. The subscription
// captures this, so a recorder must stay where it was built; a copy would unsubscribe the same id
// a second time.
struct Recorder {
  std::vector<events::Args> seen;
  std::string name;
  events::SubscriptionId id;
  explicit Recorder(std::string n) : name(std::move(n)) {
    // Uses the member name, because the parameter n has been moved from by now.
    id = events::subscribe(name, [this](const events::Event& e) { seen.push_back(e.args); });
  }
  ~Recorder() { events::unsubscribe(name, id); }
};

// The lambdas hold references to calls and refuse, so both must outlive the camera. Changing
// refuse later alters the behaviour of a camera that already exists.
CameraHandler::Callbacks cameraCallbacks(std::vector<std::string>& calls, bool& refuse) {
  CameraHandler::Callbacks cb;
  cb.setEnabled = [&](const std::string& n, bool on) {
    calls.push_back(n + (on ? " on" : " off"));
    // The return value is the state the device reports after the request. Returning the opposite
    // simulates a device that did not obey.
    return refuse ? !on : on;
  };
  cb.getImageSize = [](const std::string&) { return std::pair{512, 256}; };
  cb.getTimeBetweenExposures = [&](const std::string& n, bool exact) {
    calls.push_back(n + " readout " + (exact ? "exact" : "inexact"));
    return Decimal(33);
  };
  cb.setExposureTime = [](const std::string&, const Decimal&) {};
  cb.getExposureTime = [](const std::string&, bool) { return Decimal(100); };
  cb.getImageSizes = [](const std::string&) { return std::vector<std::string>{"512x256"}; };
  cb.setImageSize = [](const std::string&, const std::string&) {};
  cb.prepareForExperiment = [&](const std::string& n, const Value&) { calls.push_back(n + " prepared"); };
  return cb;
}

// One set of callbacks can serve several devices, since the handler passes its own name with each
// call; the log shows that name.
TEST(PowerControlHandler, ReachesItsDeviceByNameAndIsNeverInExperiments) {
  std::vector<std::string> calls;
  PowerControlHandler::Callbacks cb;
  cb.disable = [&](const std::string& name) { calls.push_back("disable " + name); };
  cb.getIsOn = [&](const std::string& name) {
    calls.push_back("getIsOn " + name);
    return true;
  };
  PowerControlHandler power("laser power", "power", cb);
  EXPECT_EQ(power.deviceType, POWER_CONTROL);
  EXPECT_FALSE(power.getIsEligibleForExperiments());
  EXPECT_TRUE(power.getIsOn());
  power.disable();
  EXPECT_THAT(calls, ::testing::ElementsAre("getIsOn laser power", "disable laser power"));
}

TEST(CameraHandler, EnablingPublishesAndSubscribesPreparation) {
  std::vector<std::string> calls;
  bool refuse = false;
  auto cam = CameraHandler::create("cam", "cams", cameraCallbacks(calls, refuse), TRIGGER_BEFORE);
  Recorder enable(events::CAMERA_ENABLE);
  EXPECT_FALSE(cam->getIsEnabled());
  cam->setEnabled(true);
  EXPECT_TRUE(cam->getIsEnabled());
  ASSERT_EQ(enable.seen.size(), 1u);
  // The event carries the handler itself first and then its new state, so a receiver can tell
  // which camera changed.
  EXPECT_EQ(handlerFromValue(enable.seen[0][0]), cam);
  EXPECT_EQ(enable.seen[0][1], Value(true));
  events::publish(events::PREPARE_FOR_EXPERIMENT, {Value()});
  cam->setEnabled(false);
  // The subscription to the preparation event follows the enabled state. If it outlived the
  // disabling, the log would hold a second "cam prepared".
  events::publish(events::PREPARE_FOR_EXPERIMENT, {Value()});  // disabled: not prepared again
  EXPECT_THAT(calls, ElementsAre("cam on", "cam prepared", "cam off"));
}

// The handler compares the state it asked for with the one the device returned. On a mismatch it
// throws, yet it keeps the returned state, so it still agrees with the device.
TEST(CameraHandler, RefusedEnableFailsAndKeepsReturnedState) {
  std::vector<std::string> calls;
  bool refuse = true;
  auto cam = CameraHandler::create("cam", "cams", cameraCallbacks(calls, refuse), TRIGGER_BEFORE);
  EXPECT_THAT(failure([&] { cam->setEnabled(true); }),
              HasSubstr("Problem enabling device with handler <camera named cam in group cams>"));
  EXPECT_FALSE(cam->getIsEnabled());
}

TEST(CameraHandler, TimesFiltersAndNames) {
  std::vector<std::string> calls;
  bool refuse = false;
  auto cb = cameraCallbacks(calls, refuse);
  auto cam = CameraHandler::create("cam", "cams", cb, TRIGGER_BEFORE);
  EXPECT_EQ(cam->getTimeBetweenExposures(), Decimal(33));
  cam->getTimeBetweenExposures();  // cached
  // Two requests lead to one device call, and without an argument the inexact time is asked for.
  EXPECT_THAT(calls, ElementsAre("cam readout inexact"));
  EXPECT_EQ(cam->getMinExposureTime(), Decimal(0));
  // The minimum exposure is an optional callback: the first camera had none and reports 0, while
  // one created with it reports the device's 50.
  cb.getMinExposureTime = [](const std::string&) { return Decimal(50); };
  EXPECT_EQ(CameraHandler::create("cam2", "cams", cb, TRIGGER_BEFORE)->getMinExposureTime(), Decimal(50));
  Recorder filter("filter change");
  // Setting a filter announces the change once and puts the dye's name into the camera's
  // descriptive name.
  cam->updateFilter("Test-Dye", 512);
  EXPECT_EQ(filter.seen.size(), 1u);
  EXPECT_EQ(cam->descriptiveName(), "cam (Test-Dye)");
}

TEST(Colors, WavelengthsDyesAndHsv) {
  Rgb red = wavelengthToColor(650);
  EXPECT_GT(red[0], 0);
  EXPECT_EQ(red[1], 0);
  EXPECT_EQ(red[2], 0);
  Rgb blue = wavelengthToColor(410);
  EXPECT_EQ(blue[0], 0);
  EXPECT_EQ(blue[1], 0);
  EXPECT_GT(blue[2], 0);
  // A wavelength of 0 has no colour of its own and gives light grey. The unknown dye below is
  // looked up by its wavelength, also 0, and so ends at the same grey.
  EXPECT_EQ(wavelengthToColor(0), (Rgb{192, 192, 192}));
  EXPECT_EQ(hsvToRgb(0, 1, 1), (RgbUnit{1, 0, 0}));
  EXPECT_EQ(hsvToRgb(120, 1, 1), (RgbUnit{0, 1, 0}));
  EXPECT_EQ(hsvToRgb(240, 1, 1), (RgbUnit{0, 0, 1}));
  // With a saturation of 0 the hue plays no part, and each channel equals the value, 0.3.
  EXPECT_EQ(hsvToRgb(77, 0, 0.3), (RgbUnit{0.3, 0.3, 0.3}));
  // A known dye wins over the wavelength: 700 would otherwise suggest red, yet the result is
  // green.
  EXPECT_EQ(dyeToColor("GFP", 700), (Rgb{0, 255, 0}));
  EXPECT_EQ(dyeToColor("unknown", 0), (Rgb{192, 192, 192}));
  EXPECT_EQ(dyeToColor(std::nullopt), (Rgb{200, 200, 200}));
}

// Builds a positioner on axis 2 with step sizes 0.1, 1 and 10, starting at index 1, so at a step
// of 1, and hard limits of -10 and 10. The log is held by reference and must outlive the result.
std::shared_ptr<PositionerHandler> positioner(std::vector<std::string>& calls,
                                              std::optional<PositionerHandler::Limits> soft = std::nullopt,
                                              bool eligible = true) {
  PositionerHandler::Callbacks cb;
  cb.moveAbsolute = [&](int axis, double p) { calls.push_back(fmt::format("abs {} {}", axis, p)); };
  cb.moveRelative = [&](int axis, double d) { calls.push_back(fmt::format("rel {} {}", axis, d)); };
  // Reports 8 no matter which moves were made, so relative moves are judged from 8 each time.
  cb.getPosition = [](int) { return 8.0; };
  cb.setSafety = [&](int axis, double v, bool isMax) { calls.push_back(fmt::format("safety {} {} {}", axis, v, isMax)); };
  cb.getMovementTime = [&](int, double, double delta) {
    calls.push_back(fmt::format("time {}", delta));
    return std::pair{Decimal(1), Decimal(2)};
  };
  return std::make_shared<PositionerHandler>("2 z", "2 stage motion", eligible, cb, 2,
                                             std::vector<double>{0.1, 1, 10}, 1, PositionerHandler::Limits{-10, 10}, soft);
}

TEST(PositionerHandler, SoftLimitsGuardEveryMove) {
  std::vector<std::string> calls;
  auto p = positioner(calls);
  EXPECT_EQ(p->getSoftLimits(), (PositionerHandler::Limits{-10, 10}));
  // Soft limits default to the hard ones and may narrow them, but not reach past them: -20 is
  // refused because the hard minimum is -10.
  EXPECT_EQ(positioner(calls, PositionerHandler::Limits{-5, 5})->getSoftLimits(), (PositionerHandler::Limits{-5, 5}));
  EXPECT_THAT(failure([&] { positioner(calls, PositionerHandler::Limits{-20, 5}); }),
              HasSubstr("outside the range of the hard limits"));
  p->moveAbsolute(10);  // exactly at the limit
  EXPECT_EQ(failure([&] { p->moveAbsolute(10.5); }),
            "Tried to move 2 z outside soft motion limits (target 10.50, limits [-10.00, 10.00])");
  // A relative move is checked by its target, 8 + 3 = 11, which is above 10. The step of -1 aims
  // at 7 and passes.
  EXPECT_THAT(failure([&] { p->moveRelative(3); }), HasSubstr("target 11.00"));  // from 8
  p->moveStep(-1);
  // Refused moves throw before the device is called, so two of the four attempts appear. Limits
  // given on construction are not sent to the device either.
  EXPECT_THAT(calls, ElementsAre("abs 2 10", "rel 2 -1"));
}

TEST(PositionerHandler, StepSizesSoftLimitSettingAndMovementTimes) {
  std::vector<std::string> calls;
  auto p = positioner(calls);
  // The argument shifts the step index, which stops at either end of the list: far up gives 10,
  // far down gives 0.1.
  p->changeStepSize(100);
  EXPECT_EQ(p->getStepSize(), 10);
  p->changeStepSize(-100);
  EXPECT_EQ(p->getStepSize(), 0.1);
  EXPECT_EQ(failure([&] { p->setSoftLimit(11, true); }),
            "Attempted to set soft motion limit of 11.0, exceeding our hard motion limit of 10.0");
  p->setSoftLimit(5, true);
  EXPECT_EQ(p->getSoftLimits().second, 5);
  // A minimum above the maximum is refused before the device hears of it.
  double oldMin = p->getSoftLimits().first;
  // 6 lies within the hard limits but above the soft maximum of 5, and would leave no allowed
  // position.
  EXPECT_EQ(failure([&] { p->setSoftLimit(6, false); }),
            "Attempted to set soft motion limit of 6.0, above the soft maximum of 5.0");
  EXPECT_EQ(p->getSoftLimits().first, oldMin);
  EXPECT_EQ(p->getMovementTime(0, 3), (std::pair{Decimal(1), Decimal(2)}));
  p->getMovementTime(4, 7);  // same delta: cached
  // One limit was accepted, so one reaches the device. Movement times are kept per distance: 0 to
  // 3 and 4 to 7 both cover 3, so the device is asked once.
  EXPECT_THAT(calls, ElementsAre("safety 2 5 true", "time 3"));
  EXPECT_EQ(failure([&] { positioner(calls, std::nullopt, false)->getMovementTime(0, 1); }),
            "Called getMovementTime on non-experiment-eligible positioner [2 z]");
}

std::shared_ptr<LightHandler> light(const std::string& name, std::vector<std::string>& calls) {
  // Shared by the two exposure callbacks, which outlive this function, so a time that is set can
  // be read back. A plain local captured by reference would be gone by then.
  auto time = std::make_shared<Decimal>(100);
  LightHandler::Callbacks cb;
  cb.setEnabled = [&calls](const std::string& n, bool on) {
    calls.push_back(n + (on ? " on" : " off"));
    return on;
  };
  cb.setExposureTime = [time](const std::string&, const Decimal& t) { *time = t; };
  cb.getExposureTime = [time](const std::string&) { return *time; };
  cb.setExposing = [&calls](const std::string& n, bool on) { calls.push_back(n + (on ? " exposing" : " dark")); };
  return LightHandler::create(name, name + " light source", cb, 488, Decimal(100));
}

TEST(LightHandler, ContinuousExposureTogglesAndReportsConstantAfterOtherReceivers) {
  std::vector<std::string> calls;
  auto l = light("laser", calls);
  std::vector<std::string> order;
  // Both subscriptions append to one list, which makes the order between two different events
  // visible; two separate recorders could not show it.
  auto a = events::subscribe(events::LIGHT_SOURCE_ENABLE, [&](const events::Event& e) {
    order.push_back("enable " + e.args[1].str());
  });
  auto b = events::subscribe(events::DEVICE_STATUS, [&](const events::Event& e) {
    order.push_back("status " + STATES::toStr(static_cast<int>(e.args[1].asInt())));
  });
  l->setEnabled(STATES::constant);
  EXPECT_TRUE(l->getIsExposingContinuously());
  // Asking for constant exposure a second time switches it off. The device is enabled before it
  // starts exposing, and stops exposing before it is disabled.
  l->setEnabled(STATES::constant);
  EXPECT_EQ(l->state(), STATES::disabled);
  events::unsubscribe(events::LIGHT_SOURCE_ENABLE, a);
  events::unsubscribe(events::DEVICE_STATUS, b);
  EXPECT_THAT(calls, ElementsAre("laser on", "laser exposing", "laser dark", "laser off"));
  EXPECT_THAT(order, ElementsAre("enable False", "status ALWAYS ON", "enable False"));
  EXPECT_EQ(l->getSavefileInfo(), "488.0");
}

TEST(LightHandler, LightsBehindOneShutterShareTheirExposureTime) {
  std::vector<std::string> calls;
  auto a = light("a", calls), b = light("b", calls), c = light("c", calls);
  int shutter = 0;
  Decimal shutterTime;
  // The address of a local int serves as the shutter's identity. The three lights join it together
  // with a function that sets the shutter's own time.
  LightHandler::addShutter(&shutter, {a, b, c}, [&](const Decimal& t) { shutterTime = t; });
  Recorder updates("light exposure update");
  a->setExposureTime(Decimal(50));
  for (auto& l : {a, b, c}) EXPECT_EQ(l->getExposureTime(), Decimal(50));
  EXPECT_EQ(shutterTime, Decimal(50));
  // Uses a set because what matters is that each light reports a change, not how often or in which
  // order.
  std::set<std::string> updated;
  for (auto& args : updates.seen) updated.insert(handlerFromValue(args[0])->name);
  EXPECT_EQ(updated, (std::set<std::string>{"a", "b", "c"}));
}

TEST(LightHandler, LoadingUnchangedSettingsTouchesNothing) {
  std::vector<std::string> calls;
  auto l = light("laser", calls);
  auto settings = std::make_shared<Value::Map>();
  // The map is passed as a shared reference, so the light can store its settings in it and the
  // test can edit them afterwards.
  events::publish("save exposure settings", {Value::ref(settings)});
  Recorder updates("light exposure update");
  events::publish("load exposure settings", {Value::ref(settings)});
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(updates.seen.empty());
  // Settings are stored under the light's name. With 20 in place of the current 100 there is a
  // real difference, and now loading applies it.
  settings->at(Value("laser")).mutableMap().set(Value("exposureTime"), Value(20.0));
  events::publish("load exposure settings", {Value::ref(settings)});
  EXPECT_EQ(l->getExposureTime(), Decimal(20));
}

TEST(ObjectiveHandler, ParsingAndSimulatedList) {
  // Fields come in a fixed order: pixel size, lens number, transform flags, offset, colour.
  // Triples in brackets are kept together although they contain the separator.
  ObjectiveSpec s = parseObjective("0.1, 3, (1,0,0), (10,-20,0), (0,1,0)");
  EXPECT_EQ(s.pixelSize, 0.1);
  EXPECT_EQ(s.lensID, 3);
  EXPECT_EQ(s.transform, (std::array<bool, 3>{true, false, false}));
  EXPECT_EQ(s.offset, (std::array<double, 3>{10, -20, 0}));
  EXPECT_EQ(s.colour, (std::array<double, 3>{0, 1, 0}));
  // A semicolon separates fields too, and the lens number may be left out, in which case the first
  // triple is the transform. A pixel size alone is refused.
  EXPECT_EQ(parseObjective("0.2; (0, 0, 1)").transform, (std::array<bool, 3>{false, false, true}));
  EXPECT_EQ(failure([] { parseObjective("0.1"); }), "Bad config: objectives.");

  auto h = ObjectiveHandler::create("objective", "miscellaneous", simulatedObjectives(), "40x");
  Recorder change("objective change");
  std::vector<Value::Map> named;
  // The recorder keeps positional arguments, so a second subscription is needed for the named
  // ones, such as pixel size and offset.
  auto id = events::subscribe("objective change", [&](const events::Event& e) { named.push_back(e.named); });
  h->makeInitialPublications();
  events::unsubscribe("objective change", id);
  ASSERT_EQ(change.seen.size(), 1u);
  EXPECT_EQ(change.seen[0][0], Value("40x"));
  EXPECT_EQ(*named[0].find(Value("pixelSize")), Value(0.2));
  EXPECT_EQ(*named[0].find(Value("offset")), Value::tuple({-100.0, 50.0, 0.0}));
  OrderedMap<std::string, ObjectiveSpec> three;
  // Inserted as 100, 40, 60. The expected 40, 60, 100 follows the leading number, whereas sorting
  // as text would put "100xOil" first.
  for (const char* n : {"100xOil", "40x", "60xWater"}) three.set(n, ObjectiveSpec{});
  EXPECT_THAT(ObjectiveHandler::create("o", "g", three, "")->sortedObjectives(), ElementsAre("40x", "60xWater", "100xOil"));
}

}  // namespace
