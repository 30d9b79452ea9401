// The I/O board drivers against Python board servers (tests/interop/labServers/ioBoard.py):
// path selection at start-up, flips on objective change, temperatures in the log, and a server
// that is down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testSupport.h"
#include "tests/interop/pythonPeer.h"
#include "tests/remote/dataServerStandIn.h"
#include "vantrel/depot.h"
#include "vantrel/devices/ni6036e.h"
#include "vantrel/devices/piDIO.h"
#include "vantrel/util/files.h"
#include "vantrel/util/valueLogger.h"
#include "vantrel/events.h"
#include "vantrel/handlers/deviceLink.h"
#include "vantrel/remote/proxy.h"
#include <fmt/format.h>
#include "vantrel/util/logger.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::PythonPeer;
using testsupport::waitFor;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A file that does not exist reads as an empty string, so the checks that poll a log can begin
// before it has been written.
std::string readAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class IoBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    peer = PythonPeer::labServers({"ioBoard:pi", "ioBoard:ni", "ioBoard:temperature"});
    // The process id keeps concurrent runs of the test program apart, and clearing the directory
    // removes what an earlier run may have left under the same name.
    dir = fs::temp_directory_path() / ("vantrel-ioboards-" + std::to_string(getpid()));
    fs::remove_all(dir);
    logFile = log::makeLogger("debug", dir, "run.log");
    files::initialize(dir / "data", dir);
  }
  void TearDown() override {
    log::shutdown();
    fs::remove_all(dir);
  }

  // What the object recorded since the last reading.
  std::vector<std::string> calls(const std::string& object) {
    std::vector<std::string> out;
    remote::Proxy proxy(peer->uri(object), 10);
    Value lines = proxy.call("lab_calls");
    for (const Value& line : lines.asList()) out.push_back(line.asString());
    return out;
  }

  DeviceConfigMap config(const std::string& paths, int port = 0) {
    DeviceConfigMap c;
    c.set("ipaddress", Value("127.0.0.1"));
    // Port 0 stands for the current peer's port; a test that has killed its peer passes the number
    // it saved.
    c.set("port", Value(std::to_string(port ? port : peer->port())));
    c.set("lines", Value("l0,l1,l2,l3,l4,l5,l6,l7"));
    c.set("paths", Value(paths));
    return c;
  }

  bool logHas(const std::string& text) { return readAll(logFile).find(text) != std::string::npos; }
  // The text of the value log this run opened for the device `name`.
  std::string valueLogOf(const std::string& name) {
    // The list can hold logs from other directories, so the directory is compared as well as the
    // name. rfind with position 0 is a prefix test. No match gives empty text, which lets a
    // waiting check try again.
    for (const fs::path& p : ValueLogger::getLogFiles())
      if (p.parent_path() == fs::absolute(dir) && p.filename().string().rfind(name + "_", 0) == 0) return readAll(p);
    return {};
  }

  std::unique_ptr<PythonPeer> peer;
  fs::path dir, logFile;
};

// Entries are separated by semicolons and read kind:name:flips, with the flips as line,level pairs
// separated by bars. So excitation:widefield:0,1|1,0 sends flipDownUp(0, 1) and then flipDownUp(1,
// 0). The 10x objective has an empty flip list.
const char* TWO_PATHS = "excitation:widefield:0,1|1,0;excitation:TIRF:0,0|1,1;objective:60x:2,1|3,0;objective:10x:";

void changeObjective(const std::string& name) { events::publish("objective change", {Value(name)}); }

TEST_F(IoBoards, NiSelectsTheFirstPathFlipsOnObjectiveChangeAndLogsPushedTemperatures) {
  test::DataServerStandIn dataServer;
  auto ni = std::make_shared<NI6036e>("ni board", config(TWO_PATHS));
  ni->initialize();
  ni->finalizeInitialization();
  // Given the same two excitation paths, this board starts on the first, while the Raspberry Pi
  // board starts on the second.
  EXPECT_EQ(ni->currentPath(), "widefield");
  EXPECT_THAT(calls("ni"), ElementsAre("flipDownUp(int:0, int:1)", "flipDownUp(int:1, int:0)"));
  EXPECT_TRUE(ni->temperatureConnected());
  // Pushed temperatures need one object served on this side; it has to be gone again once the
  // board is destroyed.
  EXPECT_EQ(dataServer.served(), 1u);

  changeObjective("60x");
  EXPECT_THAT(calls("ni"), ElementsAre("flipDownUp(int:2, int:1)", "flipDownUp(int:3, int:0)"));
  changeObjective("10x");
  changeObjective("100x");
  EXPECT_THAT(calls("ni"), IsEmpty()) << "an objective without flips, or unknown, sends nothing";

  ni->setExMode("TIRF");
  EXPECT_THAT(calls("ni"), ElementsAre("flipDownUp(int:0, int:0)", "flipDownUp(int:1, int:1)"));
  EXPECT_THAT(testsupport::failure([&] { ni->setExMode("confocal"); }), HasSubstr("ni board has no excitation path 'confocal'"));

  // lab_push makes the peer send a reading to its client and tells whether there was one: true
  // here, false after the board has gone. The reading arrives in its own time, so both logs are
  // polled.
  remote::Proxy temperature(peer->uri("temperature"), 10);
  EXPECT_TRUE(temperature.call("lab_push", {Value(1234.5), Value(Value::List{Value(21.25), Value(30.5)})}).truthy());
  EXPECT_TRUE(waitFor([&] { return logHas("ni board temperature at 1234.5: [21.25, 30.5]"); })) << readAll(logFile);
  // And into the board's value log: a line of its own, without a header.
  EXPECT_TRUE(waitFor([&] { return valueLogOf("ni board").find(";21.25;30.5\n") != std::string::npos; }))
      << valueLogOf("ni board");
  EXPECT_EQ(valueLogOf("ni board").find("timestamp"), std::string::npos);

  ni.reset();  // disconnects the readings
  EXPECT_EQ(dataServer.served(), 0u);
  EXPECT_FALSE(temperature.call("lab_push", {Value(1.0), Value(Value::List{})}).truthy());
}

TEST_F(IoBoards, PiSelectsTheSecondPathAndPollsItsTemperature) {
  // The interval belongs to the class, not to one board, so it is put back at the end. Otherwise
  // the fast polling would carry over into later tests, one of which expects an exact list with a
  // single get_temperature().
  RaspberryPi::setPollInterval(std::chrono::milliseconds(20));
  auto pi = std::make_shared<RaspberryPi>("pi board", config(TWO_PATHS));
  pi->initialize();
  pi->finalizeInitialization();
  EXPECT_EQ(pi->currentPath(), "TIRF");
  EXPECT_TRUE(waitFor([&] { return logHas("pi board temperature: 41.5"); })) << readAll(logFile);
  EXPECT_TRUE(waitFor([&] { return valueLogOf("pi board").find(";41.5\n") != std::string::npos; }))
      << valueLogOf("pi board");
  std::vector<std::string> seen;
  // Each reading empties the peer's record, so the calls are gathered over several readings. Two
  // temperature requests show that polling repeats.
  EXPECT_TRUE(waitFor([&] {
    for (auto& c : calls("pi")) seen.push_back(c);
    return std::count(seen.begin(), seen.end(), "get_temperature()") >= 2;
  }));
  EXPECT_THAT(std::vector<std::string>(seen.begin(), seen.begin() + 2),
              ElementsAre("flipDownUp(int:0, int:0)", "flipDownUp(int:1, int:1)"));

  changeObjective("60x");
  // Three values are given for eight lines; the lines without a value are set to 0, so eight flips
  // follow the two of the objective.
  pi->setLines({true, false, true});
  // Polling goes on in the background and mixes its requests with the flips, so they are filtered
  // out before the order is compared.
  std::vector<std::string> flips;
  for (auto& c : calls("pi"))
    if (c != "get_temperature()") flips.push_back(c);
  EXPECT_THAT(flips, ElementsAre("flipDownUp(int:2, int:1)", "flipDownUp(int:3, int:0)", "flipDownUp(int:0, int:1)",
                                 "flipDownUp(int:1, int:0)", "flipDownUp(int:2, int:1)", "flipDownUp(int:3, int:0)",
                                 "flipDownUp(int:4, int:0)", "flipDownUp(int:5, int:0)", "flipDownUp(int:6, int:0)",
                                 "flipDownUp(int:7, int:0)"));
  RaspberryPi::setPollInterval(RaspberryPi::DEFAULT_POLL_INTERVAL);
}

TEST_F(IoBoards, ServerDownAtStartUpDoesNotStopTheDepotAndLaterCallsFailAtOnce) {
  // A port with nothing behind it: the peer's own, once it has gone.
  int port = peer->port();
  peer->kill();
  // An unreachable I/O board does not make the depot fail: both devices exist, with their links
  // DOWN and no path chosen.
  testsupport::buildDepot(fmt::format(
      "[pi board]\ntype = vantrel.devices.piDIO.RaspberryPi\nipaddress = 127.0.0.1\nport = {0}\npaths = {1}\n"
      "[ni board]\ntype = vantrel.devices.ni6036e.NI6036e\nipaddress = 127.0.0.1\nport = {0}\npaths = {1}\n",
      port, TWO_PATHS));
  for (const char* name : {"pi board", "ni board"}) {
    auto board = std::dynamic_pointer_cast<IoBoard>(depot().getDeviceWithName(name));
    ASSERT_TRUE(board) << name;
    EXPECT_EQ(board->link()->state(), DeviceLink::State::DOWN) << name;
    EXPECT_EQ(board->currentPath(), "") << name;
    // Refused by the link, before any call goes out.
    EXPECT_THROW(board->setExMode("widefield"), DeviceUnavailableError) << name;
    std::string message = testsupport::failure([&] { board->setExMode("widefield"); });
    EXPECT_THAT(message, HasSubstr(std::string(name) + " is unavailable: its server at 127.0.0.1:" + std::to_string(port)));
    EXPECT_TRUE(logHas(std::string(name) + " is unavailable")) << readAll(logFile);
  }
  EXPECT_FALSE(std::dynamic_pointer_cast<NI6036e>(depot().getDeviceWithName("ni board"))->temperatureConnected());
  // Releases the boards while the log is still open and before TearDown removes the directory.
  resetDepot();
}

TEST_F(IoBoards, APathChosenAgainReachesAServerThatCameBack) {
  int port = peer->port();
  peer->kill();
  auto pi = std::make_shared<RaspberryPi>("pi board", config(TWO_PATHS, port));
  pi->initialize();
  pi->finalizeInitialization();
  ASSERT_FALSE(pi->link()->usable());
  peer = PythonPeer::labServers({"ioBoard:pi"}, port);
  // Reconnecting alone does not send the flips of a path: the list below has one temperature
  // request and then the flips of the path chosen afterwards.
  pi->reconnect();
  EXPECT_TRUE(pi->link()->usable());
  pi->setExMode("widefield");
  EXPECT_THAT(calls("pi"), ElementsAre("get_temperature()", "flipDownUp(int:0, int:1)", "flipDownUp(int:1, int:0)"));
}

}  // namespace
}  // namespace vantrel
