// The spinning-disk unit against a test device server: its slide as a filter wheel, switching it
// on and off, calibration, and the status refresh that drives its panel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/interop/pythonPeer.h"
#include "tests/testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/devices/clarity.h"
#include "vantrel/events.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/userConfig.h"

namespace vantrel {
namespace {

using test::PythonPeer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Serves both as the time-out of the test's own calls to the server and as the limit when polling
// for a filter change.
constexpr double WAIT_SECONDS = 10;

// Runs the Clarity device against a server process and watches it from two sides: the server's log
// of calls received, and the status events on the bus. A test starts the server first, because the
// device's configuration needs its address.
class ClarityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events::resetBus();
    resetDepot();
    configDir = std::filesystem::temp_directory_path() / ("vantrel-clarity-" + std::to_string(getpid()));
    std::filesystem::create_directories(configDir);
    userConfig::initialize(configDir);
    // Keeps each status as "handler STATE", for instance "clarity ON". Events whose first argument
    // is not a handler are skipped.
    statusSubscription = events::subscribe(events::DEVICE_STATUS, [this](const events::Event& e) {
      std::lock_guard l(mutex);
      if (auto h = handlerFromValue(e.args.at(0))) statuses.push_back(h->name + " " + STATES::toStr(int(e.args.at(1).asInt())));
    });
  }
  void TearDown() override {
    // Unsubscribing first keeps status changes during the shutdown out of the list.
    events::unsubscribe(events::DEVICE_STATUS, statusSubscription);
    servers.reset();
    resetDepot();
    userConfig::reset();
    std::filesystem::remove_all(configDir);
  }

  // Puts the low 16 bits of the process number into the two middle bytes of a loopback address, so
  // that test processes running together get different ones. Process 4660 gives 18 and 52.
  static std::string serverSection() {
    int pid = getpid();
    return "[server]\nipaddress = 127." + std::to_string((pid >> 8) & 255) + "." + std::to_string(pid & 255) + ".9\n";
  }
  // Returns null when the depot's device is not a Clarity, so callers assert the result before
  // using it.
  std::shared_ptr<Clarity> start(const std::string& uri) {
    testsupport::buildDepot(serverSection() + "[clarity]\ntype = vantrel.devices.aurox.Clarity\nuri = " + uri + "\n");
    return std::dynamic_pointer_cast<Clarity>(depot().getDeviceWithName("clarity"));
  }
  // Talks to the server over a connection of its own, past the device under test, so it shows the
  // unit's real state rather than what the device believes. The servers member must be set.
  Value lab(const std::string& method, Value::List args = {}) {
    remote::Proxy proxy(servers->uri("unit"), WAIT_SECONDS);
    return proxy.call(method, std::move(args));
  }
  // Reading the log also empties it: tests call this once to discard earlier entries and again to
  // see just the new ones.
  std::vector<std::string> labCalls() {
    std::vector<std::string> out;
    Value lines = lab("lab_calls");
    for (const Value& line : lines.asList()) out.push_back(line.asString());
    return out;
  }
  std::vector<std::string> takeStatuses() {
    std::lock_guard l(mutex);
    return std::exchange(statuses, {});
  }

  std::filesystem::path configDir;
  std::unique_ptr<PythonPeer> servers;
  std::mutex mutex;
  std::vector<std::string> statuses;
  events::SubscriptionId statusSubscription = 0;
};

TEST_F(ClarityTest, SlideIsAWheelOfItsOwnThatSwitchesTheUnit) {
  servers = PythonPeer::labServers({"clarity:unit"});
  auto clarity = start(servers->uri("unit"));
  ASSERT_TRUE(clarity);
  auto slide = std::dynamic_pointer_cast<FilterHandler>(depot().getHandlerWithName("clarity_slide"));
  // The slide and the emission filters are two separate handlers of one device: the slide is a
  // generic device with four positions, the other a light filter with three.
  ASSERT_EQ(slide, clarity->slideHandler());
  EXPECT_EQ(slide->deviceType, GENERIC_DEVICE);
  EXPECT_EQ(slide->groupName, "clarity");
  EXPECT_FALSE(slide->getIsEligibleForExperiments());
  EXPECT_EQ(slide->makeUI(nullptr), nullptr);
  EXPECT_EQ(clarity->filterHandler()->deviceType, LIGHT_FILTER);
  EXPECT_EQ(clarity->filterHandler()->filters().size(), 3u);

  std::vector<std::string> names;
  for (const Filter& f : slide->filters()) names.push_back(f.str());
  EXPECT_THAT(names, ElementsAre("0: bypass", "1: low", "2: mid", "3: high"));
  EXPECT_EQ(slide->currentFilter()->label, "low");

  slide->setFilter(slide->filters()[3]);
  // The change is not waited for by setFilter, so the test polls until position 3 is reported or
  // the time is up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(WAIT_SECONDS));
  while (!(slide->lastFilter() && slide->lastFilter()->position == 3) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(slide->lastFilter()->label, "high");
  EXPECT_THAT(labCalls(), Contains("set_slide_position(int:3)"));

  slide->applyEnabled(true);
  EXPECT_TRUE(slide->queryEnabled());
  slide->applyEnabled(false);
  EXPECT_FALSE(lab("get_is_enabled").truthy());
  clarity->setCalibration(true);
  // The log is read once into a variable because three checks need the same entries.
  auto calls = labCalls();
  EXPECT_THAT(calls, Contains("enable()"));
  EXPECT_THAT(calls, Contains("disable()"));
  EXPECT_EQ(calls.back(), "set_calibration(bool:True)");
}

TEST_F(ClarityTest, StatusGivesTheStateAndOnlyAnIdleUnitRefreshesItsFilters) {
  servers = PythonPeer::labServers({"clarity:unit"});
  auto clarity = start(servers->uri("unit"));
  ASSERT_TRUE(clarity);
  // Busy takes precedence over on in the state shown. An idle unit need not be on: the
  // switched-off case also refreshes its filters.
  struct Case {
    bool on, busy, door;
    const char* state;
    bool refreshes;
  };
  for (const Case& c : {Case{false, false, true, "OFF", true}, Case{true, true, false, "BUSY", false},
                        Case{true, false, false, "ON", true}}) {
    SCOPED_TRACE(c.state);
    lab("lab_status", {c.on, c.busy, c.door});
    // Discards the calls and statuses left by start-up and by the previous case, so that the
    // checks below see those of refreshStatus alone.
    labCalls();
    takeStatuses();
    std::optional<Value::Map> status = clarity->refreshStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at(Value("door open")), Value(c.door));
    EXPECT_EQ(status->at(Value("calibration")), Value(false));
    EXPECT_THAT(takeStatuses(), ElementsAre(std::string("clarity ") + c.state, std::string("clarity_slide ") + c.state));
    auto calls = labCalls();
    if (c.refreshes) {
      EXPECT_THAT(calls, Contains("get_slide_position()"));
      EXPECT_THAT(calls, Contains("get_setting(str:'position')"));
    } else {
      // The exact match matters here: a busy unit is asked for its status and nothing else.
      EXPECT_THAT(calls, ElementsAre("get_status()"));
    }
  }
}

TEST_F(ClarityTest, UnreachableUnitShowsTheErrorState) {
  int port;
  {
    // A real server is started just to obtain a port number. It ends with this block, which leaves
    // a port where nobody answers.
    auto peer = PythonPeer::labServers({"generic:nothing"});
    port = peer->port();
  }
  auto clarity = start("PYRO:unit@127.0.0.1:" + std::to_string(port));
  // The device is still created when its unit cannot be reached; the failure shows in the refresh,
  // which returns no status and puts both handlers into the error state.
  ASSERT_TRUE(clarity);
  takeStatuses();
  EXPECT_FALSE(clarity->refreshStatus());
  EXPECT_THAT(takeStatuses(), ElementsAre("clarity ERROR", "clarity_slide ERROR"));
}

}  // namespace
}  // namespace vantrel
