// Remote devices and cameras built by the depot from a device configuration that names test
// device servers (tests/interop/labServers), talking to them over the real remote-object
// library: settings from the configuration and the user's stored defaults, settings the server
// refuses, images pushed back through the data server, and servers that are down or die.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/interop/pythonPeer.h"
#include "tests/testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/devices/microscopeCamera.h"
#include "vantrel/devices/microscopeDevice.h"
#include "vantrel/devices/softCamera.h"
#include "vantrel/events.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/filter.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/pickledObject.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/ndarray.h"
#include "vantrel/util/userConfig.h"

namespace vantrel {
namespace {

using test::PythonPeer;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An upper limit for waits and for direct server calls, not a pause: a condition that is met
// sooner ends its wait at once.
constexpr double WAIT_SECONDS = 10;

// Waits for `condition` on a deadline; each check is a call to a server, which paces the loop.
bool eventually(const std::function<bool()>& condition, double seconds = WAIT_SECONDS) {
  // The condition is tested before the deadline, so it runs at least once even with zero seconds.
  // The steady clock keeps the limit right when the system time is changed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Messages published for the user.
struct ShownMessages {
  // The subscription captures this, so the object must stay where it is until the destructor
  // unsubscribes.
  ShownMessages() {
    id = events::subscribe(events::SHOW_MESSAGE, [this](const events::Event& e) {
      std::lock_guard l(mutex);
      // A message without arguments is stored as an empty text, so the number of texts still
      // equals the number of messages.
      texts.push_back(e.args.empty() ? "" : e.args[0].str());
    });
  }
  ~ShownMessages() { events::unsubscribe(events::SHOW_MESSAGE, id); }
  // Returns a copy made under the lock, so callers can examine it while further messages come in.
  std::vector<std::string> all() {
    std::lock_guard l(mutex);
    return texts;
  }
  std::mutex mutex;
  std::vector<std::string> texts;
  events::SubscriptionId id;
};

// A test starts its servers first, because their port has to go into the configuration, then
// builds the depot and fetches devices or handlers by name. It checks them from both sides:
// through the device, and by asking the server directly with lab and labCalls. The event bus,
// depot and user configuration are global to the process, so SetUp and TearDown reset them around
// each test.
class RemoteDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests subscribe lambdas that capture their own locals and do not unsubscribe, so the
    // bus is reset before anything in the new test can publish.
    events::resetBus();
    resetDepot();
    // A poller running by itself could add reads to the calls that the tests examine.
    LightPowerPoller::setAutoStart(false);
    // The process id keeps parallel test processes apart. Tests within one process reuse the same
    // path, which is why TearDown removes it.
    configDir = std::filesystem::temp_directory_path() / ("vantrel-remote-" + std::to_string(getpid()));
    std::filesystem::create_directories(configDir);
    userConfig::initialize(configDir);
  }
  void TearDown() override {
    // Servers first, so that nothing calls back into devices that are going.
    servers.reset();
    // The depot is reset while the user configuration and its directory still exist; the directory
    // goes last.
    resetDepot();
    userConfig::reset();
    std::filesystem::remove_all(configDir);
  }

  // The data server on an address of this process's own (any 127.x.y.z is loopback), so that
  // test processes running side by side never compete for its ports.
  static std::string serverSection() {
    int pid = getpid();
    return "[server]\nipaddress = 127." + std::to_string((pid >> 8) & 255) + "." + std::to_string(pid & 255) + ".7\n";
  }

  // The new process is started before the assignment destroys the old one. A restart on the same
  // port therefore needs the old server to be gone already, through servers->kill() or its own
  // death.
  void startServers(const std::vector<std::string>& objects, int port = 0) {
    servers = PythonPeer::labServers(objects, port);
  }
  // Needs startServers to have run, since servers is null until then.
  std::string uri(const std::string& object) const { return servers->uri(object); }

  // Opens a proxy of its own for each call, so it works beside the device under test and does not
  // go through that device's link.
  Value lab(const std::string& object, const std::string& method, Value::List args = {}) {
    remote::Proxy proxy(uri(object), WAIT_SECONDS);
    return proxy.call(method, std::move(args));
  }
  // Reading also empties the server's record, so a call whose result is ignored discards what
  // happened so far. The lab_calls request itself is not listed.
  std::vector<std::string> labCalls(const std::string& object) {
    std::vector<std::string> out;
    Value lines = lab(object, "lab_calls");
    for (const Value& line : lines.asList()) out.push_back(line.asString());
    return out;
  }

  // Gives null when the device has another type than T.
  template <class T>
  std::shared_ptr<T> device(const std::string& name) {
    return std::dynamic_pointer_cast<T>(depot().getDeviceWithName(name));
  }
  // The name is the handler's and may differ from the section's: the laser section "blue" has the
  // handlers "blue" and "blue power".
  template <class T>
  std::shared_ptr<T> handler(const std::string& name) {
    return std::dynamic_pointer_cast<T>(depot().getHandlerWithName(name));
  }

  // The next image of `camera` published after `action`.
  std::shared_ptr<const NdArray> imageAfter(const std::string& camera, const std::function<void()>& action) {
    // The action runs inside the wait, because an image can be published before the action itself
    // has returned.
    Value got = events::executeAndWaitForOrTimeout(events::named(events::NEW_IMAGE, camera), action, WAIT_SECONDS);
    // The result may be the list of the event's arguments, with the image first, or the image
    // alone.
    const Value& image = got.isList() ? got.asList().at(0) : got;
    return image.asArray();
  }

  std::filesystem::path configDir;
  std::unique_ptr<PythonPeer> servers;
};

// Copies count() elements, row after row, and is meant for UInt16 images.
std::vector<uint16_t> pixels(const NdArray& a) { return {a.as<uint16_t>(), a.as<uint16_t>() + a.count()}; }

// One section for each kind of device, checked for the handlers it makes, their groups, and the
// values read from its server while the depot was built.
TEST_F(RemoteDevices, DepotFileNamingEveryKindOfServer) {
  // The options come back in the checks below: max=50 as the laser's maximum power, on as its
  // enabled light, and 64x32 as the camera's width and height.
  startServers({"laser:blue:max=50,on", "filterWheel:wheel:nested", "generic:stagelamp", "generic:shutter:switchable",
                "camera:cam:size=64x32", "softCamera:vexoCam"});
  // The soft camera section differs from the others: it gives an address and port in place of a
  // uri, and its handler is named by the label, not by the section.
  testsupport::buildDepot(serverSection() +
             "[blue]\ntype = vantrel.devices.microscopeDevice.MicroscopeLaser\nuri = " + uri("blue") +
             "\nwavelength = 488\n"
             "[wheel]\ntype = vantrel.devices.microscopeDevice.MicroscopeFilter\nuri = " + uri("wheel") +
             "\ncameras = cam; soft cam\n"
             "[stage lamp]\ntype = vantrel.devices.microscopeDevice.MicroscopeGenericDevice\nuri = " + uri("stagelamp") +
             "\n[shutter]\ntype = vantrel.devices.microscopeDevice.MicroscopeSwitchableDevice\nuri = " + uri("shutter") +
             "\n[cam]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = " + uri("cam") +
             "\n[soft]\ntype = vantrel.devices.softCamera.SoftCamera\nipaddress = 127.0.0.1\nport = " +
             std::to_string(servers->port()) + "\nlabel = soft cam\n");

  // One laser section gives two handlers, one for the power and one for switching the light.
  auto power = handler<LightPowerHandler>("blue power");
  auto light = handler<LightHandler>("blue");
  ASSERT_TRUE(power && light);
  EXPECT_EQ(power->groupName, "blue light source");
  EXPECT_EQ(power->maxPower(), 50);
  EXPECT_THAT(labCalls("blue"), AllOf(Contains("get_max_power_mw()"), Contains("get_set_power_mw()"), Contains("get_is_on()")));
  EXPECT_EQ(light->state(), STATES::enabled);

  auto wheel = handler<FilterHandler>("wheel");
  ASSERT_TRUE(wheel);
  EXPECT_EQ(wheel->groupName, "filters");
  // The list is split at the semicolon and trimmed, while the blank inside "soft cam" is kept.
  EXPECT_THAT(wheel->cameras, ElementsAre("cam", "soft cam"));
  auto filters = wheel->filters();
  // The section defines no filters of its own, so these four come from the server. The last one
  // has no value.
  ASSERT_EQ(filters.size(), 4u);
  EXPECT_EQ(filters[1], Filter(2, "mCherry", Value(int64_t(610))));
  EXPECT_TRUE(filters[3].value.isNone());

  for (const char* name : {"stage lamp", "shutter"}) {
    auto h = depot().getHandlerWithName(name);
    ASSERT_TRUE(h) << name;
    EXPECT_EQ(h->groupName, "universal devices");
    EXPECT_EQ(h->deviceType, GENERIC_DEVICE);
    EXPECT_FALSE(h->getIsEligibleForExperiments());
  }
  // The state comes from the server at start-up, as the recorded get_is_enabled() shows.
  EXPECT_TRUE(device<MicroscopeSwitchableDevice>("shutter")->enabled);
  EXPECT_THAT(labCalls("shutter"), Contains("get_is_enabled()"));

  auto cam = handler<CameraHandler>("cam");
  ASSERT_TRUE(cam);
  EXPECT_EQ(cam->groupName, "universal camera");
  EXPECT_EQ(cam->exposureMode(), TRIGGER_SOFT);
  EXPECT_THAT(device<MicroscopeCamera>("cam")->modeNames(), ElementsAre("CONV 10MHz CH1", "EM 30MHz CH2"));
  EXPECT_EQ(cam->getImageSize(), (std::pair<int, int>{64, 32}));
  // Handlers count in milliseconds and the camera server in seconds, so its 0.1 reads as 100. With
  // true the result is the product of Decimal::fromDouble(0.1) and 1000 with no rounding to 100.
  EXPECT_EQ(cam->getExposureTime(), Decimal(100));
  EXPECT_EQ(cam->getExposureTime(true), Decimal::fromDouble(0.1) * Decimal(1000));
  EXPECT_EQ(cam->getTimeBetweenExposures(), Decimal(125));
  // The opposite conversion: 250 milliseconds are sent as 0.25 seconds.
  cam->setExposureTime(Decimal(250));
  EXPECT_THAT(labCalls("cam"), Contains("set_exposure_time(float:0.25)"));

  auto soft = handler<CameraHandler>("soft cam");
  ASSERT_TRUE(soft);
  EXPECT_EQ(soft->groupName, "soft camera");
  EXPECT_EQ(soft->getImageSize(), (std::pair<int, int>{4, 3}));
  EXPECT_EQ(soft->getSavefileInfo(), "Soft camera image");
}

// Both devices have configured settings as well as stored defaults. The lamp's start-up ends at a
// refused setting before its defaults are sent; the camera's runs to the end.
TEST_F(RemoteDevices, ConfiguredSettingsAndStoredDefaultsReachTheServer) {
  startServers({"generic:lamp", "camera:cam:size=64x32"});
  // The key is the device name with _SETTINGS; for a camera, "camera:" goes in front.
  userConfig::setValue("lamp_SETTINGS", Value::map({{Value("rate"), Value(2.5)}}));
  userConfig::setValue("camera:cam_SETTINGS", Value::map({{Value("gain"), Value(int64_t(40))}}));
  // Names and values may be separated by a colon or an equals sign. Each setting is described
  // first and its text then converted to the described type: "42" to an int, "TRUE" to a bool,
  // while "7" stays a text for serial.
  testsupport::buildDepot(serverSection() + "[lamp]\ntype = vantrel.devices.microscopeDevice.MicroscopeGenericDevice\nuri = " +
             uri("lamp") +
             "\nsettings = speed: 42\n  active= TRUE\n  mode: careful\n  label :x\n  serial: 7\n  mode= 0\n"
             "[cam]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = " + uri("cam") +
             "\nsettings = readout mode: EM 30MHz CH2\n");

  // The later "mode" line wins; "label " (with its blank) is unknown and skipped; the
  // read-only "serial" is refused by the server, which ends this device's start-up.
  EXPECT_THAT(labCalls("lamp"),
              ElementsAre("describe_setting(str:'speed')", "set_setting(str:'speed', int:42)",
                          "describe_setting(str:'active')", "set_setting(str:'active', bool:True)",
                          "describe_setting(str:'mode')", "set_setting(str:'mode', int:0)",
                          "describe_setting(str:'label ')", "describe_setting(str:'serial')",
                          "set_setting(str:'serial', str:'7')"));
  auto lamp = device<MicroscopeGenericDevice>("lamp");
  // The refusal of serial came first, so the stored rate was never sent. What the server had
  // accepted before that, such as speed, stays in force.
  EXPECT_EQ(lamp->defaultsState(), DEFAULTS_NONE);
  EXPECT_EQ(lamp->getSetting("speed"), Value(int64_t(42)));

  auto cam = device<MicroscopeCamera>("cam");
  auto camCalls = labCalls("cam");
  // The label from the configuration is turned into its index: "EM 30MHz CH2" is the second mode,
  // so 1 is sent.
  EXPECT_THAT(camCalls, Contains("set_setting(str:'readout mode', int:1)"));
  EXPECT_THAT(camCalls, Contains("update_settings(dict:{'gain': 40})"));
  EXPECT_EQ(cam->remote().defaultsState(), DEFAULTS_SENT);
  EXPECT_EQ(cam->settings().at(Value("gain")), Value(int64_t(40)));
  EXPECT_EQ(cam->readoutModeIndex(), 1);
}

TEST_F(RemoteDevices, StoredDefaultsAppliedAndSentOnceWhenTheServerTakesThem) {
  startServers({"generic:lamp"});
  userConfig::setValue("lamp_SETTINGS", Value::map({{Value("rate"), Value(2.5)}}));
  testsupport::buildDepot(serverSection() + "[lamp]\ntype = vantrel.devices.microscopeDevice.MicroscopeGenericDevice\nuri = " +
             uri("lamp") + "\n");
  auto lamp = device<MicroscopeGenericDevice>("lamp");
  // Without configured settings nothing is described or set singly, so the one call is the update
  // with the defaults.
  EXPECT_THAT(labCalls("lamp"), ElementsAre("update_settings(dict:{'rate': 2.5})"));
  EXPECT_EQ(lamp->defaultsState(), DEFAULTS_SENT);
  EXPECT_EQ(lamp->getSetting("rate"), Value(2.5));
  // Sent: opening the editor later sends nothing more.
  lamp->remote().applyPendingDefaults();
  // The record was emptied by the check above, so the single entry is the getSetting made since
  // then. A second sending would appear here as update_settings.
  EXPECT_THAT(labCalls("lamp"), ElementsAre("get_setting(str:'rate')"));
}

TEST_F(RemoteDevices, PendingDefaultsRetriedUntilTheServerTakesThem) {
  startServers({"generic:lamp"});
  // Set before the depot is built, because the defaults are sent during the build.
  lab("lamp", "lab_fail", {Value("update_settings"), Value("busy")});
  userConfig::setValue("lamp_SETTINGS", Value::map({{Value("rate"), Value(2.5)}}));
  testsupport::buildDepot(serverSection() + "[lamp]\ntype = vantrel.devices.microscopeDevice.MicroscopeGenericDevice\nuri = " +
             uri("lamp") + "\n");
  auto lamp = device<MicroscopeGenericDevice>("lamp");
  // A failed update leaves the defaults pending instead of stopping the build.
  EXPECT_EQ(lamp->defaultsState(), DEFAULTS_PENDING);
  // An empty value in place of the error text lets update_settings succeed again.
  lab("lamp", "lab_fail", {Value("update_settings"), Value()});
  lamp->remote().applyPendingDefaults();
  EXPECT_EQ(lamp->defaultsState(), DEFAULTS_SENT);
  EXPECT_EQ(lamp->getSetting("rate"), Value(2.5));
}

// The region and binning go out as tuples, come back as pickled records, and must then be accepted
// by the server in that form.
TEST_F(RemoteDevices, CameraSettingsRoundTripKeepsRegionAndBinningRecords) {
  startServers({"camera:cam:size=512x512"});
  testsupport::buildDepot(serverSection() + "[cam]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = " + uri("cam") +
             "\n");
  auto cam = device<MicroscopeCamera>("cam");
  cam->handler()->setEnabled(true);
  EXPECT_EQ(cam->handler()->getImageSize(), (std::pair<int, int>{512, 512}));

  // The editor sends a region and binning as plain tuples; the server keeps records.
  Value::Map edits;
  // The region is left, top, width and height; the binning is horizontal, then vertical.
  edits.set(Value("roi"), Value::tuple({int64_t(0), int64_t(0), int64_t(512), int64_t(256)}));
  edits.set(Value("binning"), Value::tuple({int64_t(3), int64_t(2)}));
  cam->updateSettings(edits);
  // The binned size is rounded down: 512 / 3 gives 170 and 256 / 2 gives 128.
  EXPECT_EQ(cam->handler()->getImageSize(), (std::pair<int, int>{170, 128}));
  Value::Map local = cam->settings();
  auto roi = remote::asPickledObject(local.at(Value("roi")));
  auto binning = remote::asPickledObject(local.at(Value("binning")));
  // Anything but a pickled object gives null here; the message then prints what the local copy
  // holds instead.
  ASSERT_TRUE(roi && binning) << local.at(Value("roi")).repr();
  EXPECT_EQ(roi->className(), "labBase.ROI");
  EXPECT_EQ(binning->className(), "labBase.Binning");
  // Discards the calls of the first update, so that front() below is the second one.
  labCalls("cam");

  // The whole local copy goes back as records, read-only values and all.
  cam->updateSettings(local);
  auto calls = labCalls("cam");
  ASSERT_FALSE(calls.empty());
  // The read-only temperature is sent along with its unchanged -60.0, and the update still goes
  // through.
  EXPECT_THAT(calls.front(), AllOf(HasSubstr("'roi': ROI(left=0, top=0, width=512, height=256)"),
                                   HasSubstr("'binning': Binning(h=3, v=2)"), HasSubstr("'temperature': -60.0")));
  EXPECT_EQ(cam->handler()->getImageSize(), (std::pair<int, int>{170, 128}));
  auto image = imageAfter("cam", [&] { lab("cam", "lab_trigger"); });
  // Array shapes give rows first, so the image size (170, 128) appears as {128, 170}.
  EXPECT_EQ(image->shape, (std::vector<int64_t>{128, 170}));
}

// Each change is tried by two routes: through the camera, which throws the server's error, and
// through the shared remote, which shows it as a message instead.
TEST_F(RemoteDevices, RefusedSettingsShowTheServersMessageAndRefreshTheLocalCopy) {
  startServers({"camera:cam"});
  testsupport::buildDepot(serverSection() + "[cam]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = " + uri("cam") +
             "\n");
  auto cam = device<MicroscopeCamera>("cam");
  ShownMessages shown;
  // A bad value together with a part of the server's message. The cases cover a float with a whole
  // value, a number as text, a value one above the range, and a read-only setting.
  struct Case {
    const char* name;
    Value value;
    const char* message;
  };
  std::vector<Case> cases = {{"gain", Value(12.0), "setting 'gain': expected int, got float 12.0"},
                             {"gain", Value("12"), "setting 'gain': expected int, got str '12'"},
                             {"gain", Value(int64_t(301)), "setting 'gain': 301 is outside 0 to 300"},
                             {"temperature", Value(5.0), "setting 'temperature' is read-only"}};
  for (const Case& c : cases) {
    // A stale local value is replaced by the server's, whatever happened to the change.
    cam->remote().mergeSettings(Value::Map{{Value(c.name), Value("stale")}});
    Value::Map change;
    change.set(Value(c.name), c.value);
    try {
      cam->updateSettings(change);
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.name << " " << c.value.repr() << " was accepted";
    } catch (const remote::RemoteError& e) {
      EXPECT_THAT(e.remoteMessage(), HasSubstr(c.message));
    }
    // The expected value is read from the server itself, which shows that the "stale" entry was
    // replaced after the refusal.
    EXPECT_EQ(cam->settings().at(Value(c.name)), lab("cam", "get_setting", {Value(c.name)})) << c.name;
    // Through the editor the same refusal is shown to the user, naming the device.
    cam->sharedRemote()->updateSettings(change);
    ASSERT_FALSE(shown.all().empty());
    // The last message belongs to this case; earlier cases have left theirs in front of it.
    EXPECT_THAT(shown.all().back(), AllOf(HasSubstr("cam"), HasSubstr(c.message)));
  }
  // None of the three refused gains took effect, so the server's 10 is still there.
  EXPECT_EQ(cam->settings().at(Value("gain")), Value(int64_t(10)));
}

TEST_F(RemoteDevices, GainDialogResultAndReadoutModes) {
  startServers({"camera:cam"});
  testsupport::buildDepot(serverSection() + "[cam]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = " + uri("cam") +
             "\n");
  auto cam = device<MicroscopeCamera>("cam");
  cam->handler()->setEnabled(true);
  // The same range the server enforces, where 301 is refused as outside 0 to 300.
  EXPECT_EQ(cam->gainLimits(), (std::pair<double, double>{0, 300}));
  EXPECT_EQ(cam->gainText(), "10");
  // Discards the start-up calls, so that an update found below can come from applyGain alone.
  labCalls("cam");
  cam->applyGain(-1);  // cancelled
  EXPECT_THAT(labCalls("cam"), testing::Not(Contains(HasSubstr("update_settings"))));
  cam->applyGain(25);
  // The gain has to arrive as an int: the server refuses even 12.0 for this setting.
  EXPECT_THAT(labCalls("cam"), Contains("update_settings(dict:{'gain': 25})"));
  EXPECT_EQ(cam->gainText(), "25");

  // The mode goes out by index through set_setting, unlike the gain, which uses update_settings.
  cam->setReadoutMode(1);
  EXPECT_THAT(labCalls("cam"), Contains("set_setting(str:'readout mode', int:1)"));
  EXPECT_EQ(cam->readoutModeIndex(), 1);
}

// Follows a camera through a whole cycle: switching that is not needed, enabling, images from both
// triggers, a failed image, and disabling.
TEST_F(RemoteDevices, CameraEnableDisableAndImages) {
  startServers({"camera:cam:size=64x32"});
  testsupport::buildDepot(serverSection() + "[cam]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = " + uri("cam") +
             "\n");
  auto cam = device<MicroscopeCamera>("cam");
  auto h = cam->handler();
  labCalls("cam");
  // The result is the camera's state, not a sign of success: false for a camera that is off, true
  // below for one that is on.
  EXPECT_FALSE(cam->setEnabled(false));  // already off: no call
  EXPECT_THAT(labCalls("cam"), ElementsAre());

  h->setEnabled(true);
  auto calls = labCalls("cam");
  EXPECT_THAT(calls, Contains("enable()"));
  EXPECT_THAT(calls, Contains("get_trigger_type()"));
  // Enabling registers the callback address, which lies on the data server's 127.x.y.7. The rest
  // of it varies between runs, so the beginning alone is compared.
  EXPECT_THAT(calls, Contains(HasSubstr("receiveClient(str:'PYRO:kel@127.")));
  EXPECT_TRUE(cam->setEnabled(true));  // already on: no call
  EXPECT_THAT(labCalls("cam"), ElementsAre());

  // Frame 0 from the server's own trigger, frame 1 from the camera's soft trigger.
  auto first = imageAfter("cam", [&] { lab("cam", "lab_trigger"); });
  // Rows come first, so a camera of 64x32 gives 32 rows of 64 pixels.
  ASSERT_EQ(first->shape, (std::vector<int64_t>{32, 64}));
  ASSERT_EQ(first->dtype, DType::UInt16);
  auto p = pixels(*first);
  EXPECT_EQ(p[0], 0);
  // Pixels of frame 0 count up from 0 along the rows, so row 31, column 5 holds 64 * 31 + 5 =
  // 1989.
  EXPECT_EQ(p[64 * 31 + 5], 64 * 31 + 5);
  auto second = imageAfter("cam", [&] { h->softTrigger(); });
  // The first pixel equals the frame number, which tells the images apart.
  EXPECT_EQ(pixels(*second)[0], 1);
  EXPECT_GT(second->timestamp, 0);

  // An error object in place of an image is published as a blank image before the server's
  // call returns.
  std::mutex mutex;
  std::vector<std::shared_ptr<const NdArray>> published;
  // Collects the images in addition to the waiting helper, so that extra ones would be noticed.
  events::subscribe(events::named(events::NEW_IMAGE, "cam"), [&](const events::Event& e) {
    std::lock_guard l(mutex);
    published.push_back(e.args.at(0).asArray());
  });
  lab("cam", "lab_error_next");
  lab("cam", "lab_trigger");
  std::shared_ptr<const NdArray> blank;
  {
    // The lock ends with this block. The next trigger publishes to the same subscriber, which
    // would otherwise wait for the mutex.
    std::lock_guard l(mutex);
    std::string kinds;
    for (auto& image : published) kinds += std::string(dtypeName(image->dtype)) + " ";
    ASSERT_EQ(published.size(), 1u) << kinds;
    blank = published.back();
  }
  // The blank image has the camera's size but the type Int16, which sets it apart from a real
  // UInt16 frame.
  EXPECT_EQ(blank->dtype, DType::Int16);
  EXPECT_EQ(blank->shape, (std::vector<int64_t>{32, 64}));
  EXPECT_TRUE(std::all_of(blank->as<int16_t>(), blank->as<int16_t>() + blank->count(), [](int16_t v) { return v == 0; }));
  // And the camera goes on.
  EXPECT_EQ(pixels(*imageAfter("cam", [&] { lab("cam", "lab_trigger"); }))[0], 2);

  // Discards the earlier calls, because the sequence of disabling is compared exactly.
  labCalls("cam");
  h->setEnabled(false);
  // The camera is stopped and made safe before its callback is withdrawn.
  EXPECT_THAT(labCalls("cam"), ElementsAre("disable()", "make_safe()", "receiveClient(NoneType:None)"));
  // With no client registered the server has nowhere to send a frame and answers False.
  EXPECT_EQ(lab("cam", "lab_trigger"), Value(false));
}

TEST_F(RemoteDevices, CameraWhoseEnableNeverEndsIsTreatedAsEnabledAfterItsWait) {
  startServers({"camera:cam:size=16x16"});
  testsupport::buildDepot(serverSection() + "[cam]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = " +
                          uri("cam") + "\n");
  // The delay is 20 seconds longer than the camera's own wait, so enable() is still running when
  // that wait ends. It is set after the build and before the camera is switched on.
  lab("cam", "lab_slow", {Value("enable"), Value(MicroscopeCamera::ENABLE_WAIT_SECONDS + 20)});
  auto cam = device<MicroscopeCamera>("cam");
  cam->handler()->setEnabled(true);
  EXPECT_TRUE(cam->isEnabled());
  // The server has to deliver images while its enable() call is still unfinished.
  EXPECT_EQ(imageAfter("cam", [&] { lab("cam", "lab_trigger"); })->shape, (std::vector<int64_t>{16, 16}));
}

// Settings changed during an experiment are put back at its end, on the server as well as in the
// local copy. The second half checks how the transform sent to the camera is composed.
TEST_F(RemoteDevices, ExperimentSettingsRestoredAndTransformSent) {
  startServers({"camera:cam"});
  testsupport::buildDepot(serverSection() + "[cam]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = " + uri("cam") +
             "\ntransform = (1, 0, 0)\n");
  auto cam = device<MicroscopeCamera>("cam");
  cam->handler()->setEnabled(true);
  cam->handler()->prepareForExperiment(Value());
  // Comes after prepareForExperiment, so the 99 is a change made within the experiment and must
  // give way to the earlier 10.
  cam->updateSettings(Value::Map{{Value("gain"), Value(int64_t(99))}});
  events::publish(events::CLEANUP_AFTER_EXPERIMENT);
  EXPECT_EQ(lab("cam", "get_setting", {Value("gain")}), Value(int64_t(10)));
  EXPECT_EQ(cam->settings().at(Value("gain")), Value(int64_t(10)));

  Value::Map named;
  named.set(Value("transform"), Value::tuple({false, true, false}));
  events::publish("objective change", {Value("100x")}, named);
  // The objective's (false, true, false) is combined with the configured (1, 0, 0) instead of
  // replacing it, which gives (true, true, false).
  EXPECT_EQ(lab("cam", "lab_transform"), Value::tuple({true, true, false}));
}

TEST_F(RemoteDevices, SoftCameraImagesAreTurnedByItsTransform) {
  startServers({"softCamera:vexoCam"});
  testsupport::buildDepot(serverSection() + "[soft]\ntype = vantrel.devices.softCamera.SoftCamera\nipaddress = 127.0.0.1\nport = " +
             std::to_string(servers->port()) + "\nlabel = soft cam\ntransform = (0, 0, 1)\n");
  auto h = handler<CameraHandler>("soft cam");
  ASSERT_TRUE(h);
  h->setEnabled(true);
  // This server already counts in milliseconds, so 20 goes out as 20.0 and is not divided by 1000
  // as for the other camera.
  EXPECT_EQ(h->getExposureTime(), Decimal(50));
  h->setExposureTime(Decimal(20));
  EXPECT_THAT(labCalls("vexoCam"), Contains("setExposureTime(float:20.0)"));
  // 3 rows x 4 columns, turned: the last column (3, 7, 11) is the first row.
  auto image = imageAfter("soft cam", [] { events::publish("dummy take image"); });
  // A quarter turn counter-clockwise swaps the sides, and the first column (0, 4, 8) ends up as
  // the last row.
  EXPECT_EQ(image->shape, (std::vector<int64_t>{4, 3}));
  EXPECT_THAT(pixels(*image), ElementsAre(3, 7, 11, 2, 6, 10, 1, 5, 9, 0, 4, 8));
  h->setEnabled(false);
  EXPECT_THAT(labCalls("vexoCam"), Contains("disableCamera()"));
}

TEST_F(RemoteDevices, LaserPowerAndLightAndFilterMoves) {
  startServers({"laser:red:max=80", "filterWheel:wheel"});
  // The laser has no wavelength and the wheel has its own filter list, the second entry of which
  // has no value.
  testsupport::buildDepot(serverSection() + "[red]\ntype = vantrel.devices.microscopeDevice.MicroscopeLaser\nuri = " + uri("red") +
             "\n[wheel]\ntype = vantrel.devices.microscopeDevice.MicroscopeFilter\nuri = " + uri("wheel") +
             "\nfilters = 1: GFP, 525\n  3: DAPI\n");
  auto power = handler<LightPowerHandler>("red power");
  auto light = handler<LightHandler>("red");
  // The grey used when the section gives no wavelength.
  EXPECT_EQ(power->color, (Rgb{0xaa, 0xaa, 0xaa}));
  EXPECT_EQ(light->state(), STATES::disabled);
  labCalls("red");
  power->setPower(12.5);
  // Asks the server until the new power has arrived, since setPower may return before that. These
  // questions are server calls too, hence Contains instead of an exact list below.
  EXPECT_TRUE(eventually([&] { return lab("red", "get_set_power_mw") == Value(12.5); }));
  EXPECT_THAT(labCalls("red"), Contains("set_power_mw(float:12.5)"));
  light->setEnabled(STATES::enabled);
  EXPECT_THAT(labCalls("red"), Contains("enable()"));
  EXPECT_EQ(power->getPower(), 12.5);

  auto wheel = handler<FilterHandler>("wheel");
  // Filters defined in the configuration take precedence, so the server is not asked for its own.
  EXPECT_THAT(labCalls("wheel"), testing::Not(Contains("get_filters()")));
  ASSERT_EQ(wheel->filters().size(), 2u);
  // Index 1 in the list is the filter at position 3, and it is the position that must be sent.
  wheel->setFilter(wheel->filters()[1]);
  EXPECT_TRUE(eventually([&] {
    auto f = wheel->lastFilter();
    // The first test guards against a wheel whose current filter is not yet known.
    return f && f->position == 3;
  }));
  EXPECT_THAT(labCalls("wheel"), Contains("set_setting(str:'position', int:3)"));
}

// With no filters in the section and none on the server, the build fails. This is unlike a server
// that is down, which the next test shows the build surviving.
TEST_F(RemoteDevices, FilterWheelWithoutDefinitionsFails) {
  startServers({"filterWheel:wheel:none"});
  EXPECT_THAT(testsupport::failure([&] {
                testsupport::buildDepot(serverSection() + "[wheel]\ntype = vantrel.devices.microscopeDevice.MicroscopeFilter\nuri = " +
                           uri("wheel") + "\n");
              }),
              HasSubstr("No local or remote filter definitions for wheel."));
}

// A free port: a server is started on it and stopped.
int unusedPort() {
  // Port 0 lets a free one be chosen. Resetting the peer waits for the process to end, so the port
  // is no longer held by it when the number is returned.
  auto peer = PythonPeer::labServers({"generic:nothing"});
  int port = peer->port();
  peer.reset();
  return port;
}

// Nothing listens on the port while the depot is built with four devices on it. Each must end up
// DOWN with an error naming it, and the camera must recover once a server appears.
TEST_F(RemoteDevices, ServersDownAtStartUpDoNotStopTheProgram) {
  int port = unusedPort();
  std::string at = "@127.0.0.1:" + std::to_string(port);
  std::mutex statusMutex;
  std::vector<std::pair<std::string, int>> statuses;
  events::subscribe(events::DEVICE_STATUS, [&](const events::Event& e) {
    std::lock_guard l(statusMutex);
    // A status whose argument is not a handler gives null and is skipped.
    if (auto h = handlerFromValue(e.args.at(0))) statuses.emplace_back(h->name, int(e.args.at(1).asInt()));
  });
  auto started = std::chrono::steady_clock::now();
  testsupport::buildDepot(serverSection() + "[bulb]\ntype = vantrel.devices.microscopeDevice.MicroscopeGenericDevice\nuri = PYRO:bulb" + at + "\n[cam]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = PYRO:cam" + at +
             "\n[green]\ntype = vantrel.devices.microscopeDevice.MicroscopeLaser\nuri = PYRO:green" + at +
             "\n[lamp]\ntype = vantrel.devices.microscopeDevice.MicroscopeSwitchableDevice\nuri = PYRO:lamp" + at +
             "\n");
  // All four failures together must take less than one device timeout, so the devices cannot be
  // waiting out a full timeout one after another.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(int(REMOTE_DEVICE_TIMEOUT)));

  auto cam = device<MicroscopeCamera>("cam");
  // The link is kept so that the same object can be checked again after the server has come up.
  auto link = cam->remote().link();
  EXPECT_EQ(link->state(), DeviceLink::State::DOWN);
  EXPECT_THAT(link->describe(), AllOf(HasSubstr("cam"), HasSubstr("PYRO:cam" + at)));
  EXPECT_EQ(device<MicroscopeLaser>("green")->remote().link()->state(), DeviceLink::State::DOWN);
  EXPECT_THAT(testsupport::failure([&] { handler<LightPowerHandler>("green power")->getPower(); }),
              AllOf(HasSubstr("green is unavailable"), HasSubstr("PYRO:green" + at)));
  EXPECT_THAT(testsupport::failure([&] { cam->handler()->getImageSize(); }), HasSubstr("cam is unavailable"));
  EXPECT_EQ(device<MicroscopeSwitchableDevice>("lamp")->remote().link()->state(), DeviceLink::State::DOWN);
  // A device with nothing to send at start-up still finds out, and shows it.
  EXPECT_EQ(device<MicroscopeGenericDevice>("bulb")->remote().link()->state(), DeviceLink::State::DOWN);
  {
    // Taken for this check alone: switching the camera on later may publish a status, and that
    // subscriber needs the mutex.
    std::lock_guard l(statusMutex);
    EXPECT_THAT(statuses, Contains(std::pair<std::string, int>{"bulb", STATES::error}));
  }

  // The server comes up: switching the camera on reaches it.
  startServers({"camera:cam:size=16x16"}, port);
  // DOWN is not final: enabling tries the server again. The uri still fits because the server was
  // started on the configured port.
  cam->handler()->setEnabled(true);
  EXPECT_EQ(link->state(), DeviceLink::State::CONNECTED);
  EXPECT_EQ(imageAfter("cam", [&] { lab("cam", "lab_trigger"); })->shape, (std::vector<int64_t>{16, 16}));
}

TEST_F(RemoteDevices, CameraServerKilledAndRestartedIsSwitchedOnAgain) {
  startServers({"camera:cam:size=16x8"});
  // Kept for the restart, because the configured uri goes on naming this port.
  int port = servers->port();
  testsupport::buildDepot(serverSection() + "[cam]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = " + uri("cam") +
             "\n");
  auto cam = device<MicroscopeCamera>("cam");
  auto h = cam->handler();
  h->setEnabled(true);
  // Shows that the camera worked before the kill, so the failure below is a lost connection and
  // not one that was never made.
  imageAfter("cam", [&] { h->softTrigger(); });

  ShownMessages shown;
  // Sends SIGKILL, so the server cannot say goodbye, and waits for the process to end, which the
  // restart on the same port relies on.
  servers->kill();
  EXPECT_THAT(testsupport::failure([&] { h->softTrigger(); }), testing::Not("no failure"));
  // The failing call is what notices the loss. LOST is distinct from DOWN, which the previous test
  // sees for servers that were never reached.
  EXPECT_EQ(cam->remote().link()->state(), DeviceLink::State::LOST);
  // The loss is shown once.
  ASSERT_EQ(shown.all().size(), 1u);
  EXPECT_THAT(shown.all()[0], AllOf(HasSubstr("cam is unavailable"), HasSubstr("was lost")));
  // Every later call fails at once, naming the device.
  EXPECT_THAT(testsupport::failure([&] { h->getExposureTime(); }), HasSubstr("cam is unavailable"));

  startServers({"camera:cam:size=16x8"}, port);
  // A single toggle switches the camera on, so the loss must have left its handler off.
  h->toggleStateNow();
  EXPECT_TRUE(h->getIsEnabled());
  EXPECT_EQ(cam->remote().link()->state(), DeviceLink::State::CONNECTED);
  auto image = imageAfter("cam", [&] { h->softTrigger(); });
  EXPECT_EQ(image->shape, (std::vector<int64_t>{8, 16}));
}

TEST_F(RemoteDevices, CameraServerDyingInVideoModeIsReportedAndReconnected) {
  startServers({"camera:cam:size=16x16"});
  int port = servers->port();
  testsupport::buildDepot(serverSection() + "[cam]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = " +
                          uri("cam") + "\n");
  // The imager comes after the depot is built and is reset at the end of the test, while the
  // devices still exist.
  imager::initialize();
  auto ambient = handler<LightHandler>("ambient");
  // A light that is on, with a short exposure, gives video mode something to take images with.
  ambient->setExposureTime(Decimal(1));
  ambient->setEnabled(STATES::enabled);
  auto cam = device<MicroscopeCamera>("cam");
  auto h = cam->handler();
  h->setEnabled(true);

  std::mutex mutex;
  std::condition_variable changed;
  // Both images and toggles are changed by subscribers and read by the test, always under the
  // mutex.
  int images = 0;
  std::vector<bool> toggles;
  events::subscribe(events::named(events::NEW_IMAGE, "cam"), [&](const events::Event&) {
    std::lock_guard l(mutex);
    ++images;
    changed.notify_all();
  });
  // Records true when video mode starts and false when it stops, so the last entry is its current
  // state.
  events::subscribe(events::VIDEO_MODE_TOGGLE, [&](const events::Event& e) {
    std::lock_guard l(mutex);
    toggles.push_back(e.args.at(0).truthy());
    changed.notify_all();
  });
  // The condition is evaluated with the mutex held, so it may read images and toggles but must not
  // lock the mutex itself. The result is false if the time runs out first.
  auto waitFor = [&](const std::function<bool()>& done) {
    std::unique_lock l(mutex);
    return changed.wait_for(l, std::chrono::seconds(int(WAIT_SECONDS)), done);
  };
  ShownMessages shown;

  imager::get().videoMode();
  // Three images show that video mode keeps triggering and did not stop after one.
  ASSERT_TRUE(waitFor([&] { return images >= 3; }));
  // The server dies in the middle of a trigger: video mode stops and the user is told.
  lab("cam", "lab_die", {Value("soft_trigger")});
  // The emptiness test comes first because back() needs an element. The last entry must be false,
  // which means that video mode has ended by itself.
  ASSERT_TRUE(waitFor([&] { return !toggles.empty() && !toggles.back(); }));
  EXPECT_EQ(cam->remote().link()->state(), DeviceLink::State::LOST);
  ASSERT_FALSE(shown.all().empty());
  // The first message has to name the lost camera and its address; later ones may follow from the
  // same failure.
  EXPECT_THAT(shown.all().front(), AllOf(HasSubstr("cam is unavailable"), HasSubstr("@127.0.0.1:" + std::to_string(port))));

  // Back on the same port, switched on again: images flow to video mode once more.
  startServers({"camera:cam:size=16x16"}, port);
  h->toggleStateNow();
  ASSERT_TRUE(h->getIsEnabled());
  int before;
  {
    std::lock_guard l(mutex);
    // Later images are counted from here, so those from before the server's death cannot satisfy
    // the wait below.
    before = images;
  }
  imager::get().videoMode();
  EXPECT_TRUE(waitFor([&] { return images >= before + 3; }));
  imager::get().stopVideo();
  // Waits until the stop has been announced before the imager is taken down.
  EXPECT_TRUE(waitFor([&] { return !toggles.back(); }));
  imager::reset();
}

}  // namespace
}  // namespace vantrel
