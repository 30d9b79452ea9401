/*
 * Checks how the depot turns a configuration text into devices and handlers: the order of
 * construction, the substitutes for missing hardware, the finalisation, the error texts and the
 * lookups. The fixture saves each test's short configuration to a temporary file, loads it and
 * hands it to the depot, where sections of type test.Device become TestDevice objects through a
 * registered factory. Those objects produce the handlers their section names and note the calls
 * they get in a journal reached through a global pointer. The depot is shared by the tests, so it
 * is reset before and after each one.
 */
#include "vantrel/depot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "vantrel/config.h"
#include "vantrel/deviceClasses.h"
#include "vantrel/events.h"
#include "testSupport.h"

using namespace vantrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A device that produces the handlers named in its "handlers" key (type from "kind", group
// from "group") and records the order of the calls the depot makes.
struct Journal {
  // Guards additions, so devices and handlers may write from different threads. The tests read the
  // lines without it, after initialize() has returned.
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard l(mutex);
    lines.push_back(std::move(s));
  }
};
// The depot builds devices through a factory with a fixed signature, so they reach the running
// test's journal through this global. SetUp must set it before a depot is initialised, because the
// devices use it without a null check.
Journal* gJournal = nullptr;

class TestDevice : public Device {
 public:
  TestDevice(std::string name, DeviceConfigMap config, std::string kind, std::string group)
      : Device(std::move(name), std::move(config)), kind_(std::move(kind)), group_(std::move(group)) {
    // With fail = construct the exception leaves the constructor, so the error table can check
    // that the depot puts the device's name in front of this text.
    if (configText("fail") == "construct") throw std::runtime_error("no such hardware");
  }
  void initialize() override { gJournal->add("init " + name); }
  // Splits the list at commas without trimming: "h1,h2" gives "h1" from position 0 and "h2" from
  // position 3. A comma at the very end adds no empty handler, since the loop then stops at the
  // list's size. Each call creates new handler objects.
  std::vector<HandlerPtr> getHandlers() override {
    std::vector<HandlerPtr> out;
    std::string list = configText("handlers");
    size_t start = 0;
    while (start < list.size()) {
      size_t comma = list.find(',', start);
      std::string h = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // The section's own group and kind win over the values given when the class was registered.
      out.push_back(std::make_shared<FinalizingHandler>(h, configText("group", group_), configText("kind", kind_)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return out;
  }
  void finalizeInitialization() override { gJournal->add("finalize device " + name); }

  struct FinalizingHandler : DeviceHandler {
    FinalizingHandler(std::string n, std::string g, std::string t)
        : DeviceHandler(std::move(n), std::move(g), false, {}, std::move(t)) {}
    void finalizeInitialization() override { gJournal->add("finalize handler " + name); }
  };

 private:
  std::string kind_, group_;
};

void registerTestClass(const std::string& className, std::string kind, std::string group, std::string handlers) {
  // The factory runs long after this function has returned, so it captures the strings by copy.
  // The handler list is filled in only where the section has no such key, and only in the
  // factory's own copy of the configuration.
  registerDeviceClass({className, [=](const std::string& name, DeviceConfigMap config) -> DevicePtr {
                         if (!config.contains("handlers")) config.set("handlers", Value(handlers));
                         return std::make_shared<TestDevice>(name, std::move(config), kind, group);
                       }});
}

class DepotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gJournal = &journal;
    resetDepot();
    findDeviceClass("");  // the built-in table first, so that the stand-ins below replace its entries
    registerTestClass("test.Device", GENERIC_DEVICE, "test", "");
    vantrel::testsupport::ensureServerClass();
  }
  void TearDown() override { resetDepot(); }

  DepotConfig configFrom(const std::string& text) {
    std::string path = ::testing::TempDir() + "depot-" + std::to_string(getpid()) + ".conf";
    // The stream is a temporary, so the text is flushed and the file closed before DepotConfig
    // opens it. The process id in the name keeps test processes running side by side from
    // overwriting each other's file.
    std::ofstream(path) << text;
    DepotConfig config(path);
    std::remove(path.c_str());
    return config;
  }
  // Returns the names the depot reports through its callback, in the order they came, and keeps
  // its console output out of the test log.
  std::vector<std::string> initialize(const std::string& text) {
    std::vector<std::string> reports;
    testing::internal::CaptureStdout();
    try {
      depot().initialize(configFrom(text), [&](const std::string& n) { reports.push_back(n); });
    } catch (...) {
      // GoogleTest allows one stdout capture at a time, so a failing initialisation must end its
      // capture too; otherwise the next call would abort the test program.
      testing::internal::GetCapturedStdout();
      throw;
    }
    testing::internal::GetCapturedStdout();
    return reports;
  }
  std::string failureOf(const std::string& text) {
    return testsupport::failure([&] { initialize(text); });
  }
  std::vector<std::string> deviceNames() {
    std::vector<std::string> out;
    for (auto& d : depot().getAllDevices()) out.push_back(d->name);
    return out;
  }

  Journal journal;
};

TEST_F(DepotTest, OneCameraGetsSubstitutesForEverythingElse) {
  auto reports = initialize("[cam]\ntype = test.Device\nkind = camera\nhandlers = my camera\n");
  // A single report covers all the substitutes, while getAllDevices() lists them one by one. There
  // is no dummy camera manager here because cam already supplies a camera.
  EXPECT_THAT(reports, ElementsAre("server", "cam", "dummy-devices"));
  EXPECT_THAT(deviceNames(), ElementsAre("server", "cam", "objectives", "dummy Z stage", "dummy XY stage", "imager"));
  ASSERT_EQ(depot().getHandlersOfType(CAMERA).size(), 1u);
  EXPECT_EQ(depot().getHandlersOfType(CAMERA)[0]->name, "my camera");
  EXPECT_NE(depot().getHandlerWithName("ambient"), nullptr);
  // A handler can exist without a device behind it, so callers of getDeviceOfHandler() must expect
  // null.
  EXPECT_EQ(depot().getDeviceOfHandler(depot().getHandlerWithName("ambient")), nullptr);
}

TEST_F(DepotTest, NothingConfiguredBuildsTheWholeSimulatedInstrument) {
  auto reports = initialize("");
  EXPECT_THAT(reports, ElementsAre("server", "dummy-devices"));
  EXPECT_THAT(deviceNames(), ElementsAre("server", "objectives", "dummy Z stage", "dummy XY stage",
                                         "dummy camera manager", "imager"));
  std::vector<std::string> cameras;
  for (auto& h : depot().getHandlersOfType(CAMERA)) cameras.push_back(h->name);
  EXPECT_THAT(cameras, ElementsAre("Dummy camera 1", "Dummy camera 2", "Dummy camera 3", "Dummy camera 4"));
  auto movers = depot().getSortedStageMovers();
  ASSERT_EQ(movers.size(), 3u);
  EXPECT_EQ(movers[2][0]->name, "2 dummy mover");
  EXPECT_EQ(depot().getHandlersOfType(IMAGER)[0]->name, "Dummy imager");
  EXPECT_EQ(depot().getHandlersOfType(OBJECTIVE)[0]->name, "objective");
}

TEST_F(DepotTest, DevicesAreInitialisedAfterTheSourcesTheyName) {
  auto reports = initialize(
      "[light]\ntype = test.Device\ntriggersource = board\n"
      "[piezo]\ntype = test.Device\nanalogsource = light\n"
      "[board]\ntype = test.Device\n");
  // The file order is light, piezo, board, but light names board and piezo names light, so the
  // chain is turned round. Both triggersource and analogsource count as dependencies.
  EXPECT_THAT(reports, ElementsAre("server", "board", "light", "piezo", "dummy-devices"));
}

TEST_F(DepotTest, AllDevicesAreFinalisedBeforeAnyHandler) {
  initialize("[a]\ntype = test.Device\nhandlers = h1,h2\n[b]\ntype = test.Device\nhandlers = h3\n");
  std::vector<std::string> finals;
  for (auto& l : journal.lines)
    for (const char* who : {"device a", "device b", "handler h1", "handler h2", "handler h3"})
      if (l == std::string("finalize ") + who) finals.push_back(l);
  ASSERT_EQ(finals.size(), 5u);
  // The order inside the two groups is left open, so each is sorted by itself. Sorting all five
  // together would hide a handler finalised too early; here it would stay among the first two and
  // fail the comparison.
  std::sort(finals.begin(), finals.begin() + 2);
  std::sort(finals.begin() + 2, finals.end());
  EXPECT_THAT(finals, ElementsAre("finalize device a", "finalize device b", "finalize handler h1",
                                  "finalize handler h2", "finalize handler h3"));
}

TEST_F(DepotTest, ConfigurationFaultsStopWithTheirMessages) {
  struct Case {
    std::string config;
    std::string message;
  } cases[] = {
      {"[lamp]\nwavelength = 405\n", "Missing 'type' key for device 'lamp'"},
      {"[lamp]\ntype = vantrel.devices.nothing.Here\n", "vantrel.devices.nothing.Here"},
      {"[lamp]\ntype = test.Device\nfail = construct\n", "Failed to construct device 'lamp' / no such hardware"},
      {"[lamp]\ntype = test.Device\ntriggersource = ghost\n", "Device lamp depends on non-existent device ghost."},
      {"[a]\ntype = test.Device\nhandlers = same\n[b]\ntype = test.Device\nhandlers = same\n",
       "Multiple handlers with the same name [same] from devices [b] and [a]"},
      {"[a]\ntype = test.Device\ntriggersource = b\n[b]\ntype = test.Device\nanalogsource = a\n"
       "[c]\ntype = test.Device\n",
       "Devices a, b depend on each other"},
      {"[self]\ntype = test.Device\ntriggersource = self\n", "Devices self depend on each other"},
      {"[p]\ntype = test.Device\nport = twelve\n", "Failed to construct device 'p' / Device 'p': key 'port' must be an integer"},
  };
  // A failed initialisation may leave devices behind, so the depot is reset for each case. In the
  // case of the loop between a and b, the unrelated device c must stay out of the message.
  for (auto& c : cases) {
    resetDepot();
    EXPECT_THAT(failureOf(c.config), HasSubstr(c.message)) << c.config;
  }
}

TEST_F(DepotTest, LookupsByNameTypeGroupAndDevice) {
  initialize("[board]\ntype = test.Device\nkind = experiment executor\nhandlers = DSP,Analog\n"
             "[Lamp]\ntype = test.Device\nhandlers = lamp 405\ngroup = 405 light\n");
  EXPECT_EQ(depot().getHandlerWithName("LAMP 405")->name, "lamp 405");
  EXPECT_EQ(depot().getHandlerWithName("none"), nullptr);
  EXPECT_EQ(depot().getHandlersInGroup("405 light").size(), 1u);
  // The same call accepts either kind of name: a device's name gives its handlers of that type,
  // here DSP and Analog, and a handler's name gives just that handler.
  EXPECT_EQ(depot().getHandler("board", EXECUTOR).size(), 2u);
  EXPECT_EQ(depot().getHandler("DSP", EXECUTOR).size(), 1u);
  EXPECT_EQ(depot().getDeviceWithName("lamp"), nullptr);  // devices: exact names only
  EXPECT_EQ(depot().getDeviceOfHandler(depot().getHandlerWithName("DSP"))->name, "board");
}

}  // namespace
