// Shutters in front of lights: which light events open and close them, the shared exposure
// time, and the SR470 controller's Telnet session and exact commands against a fake on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "devices/fakes/fakeTextController.h"
#include "handlers/virtualClock.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/devices/shutter.h"
#include "vantrel/devices/sr470.h"
#include "vantrel/devices/telnetFilter.h"
#include "vantrel/handlers/lightSource.h"

using namespace vantrel;
using testsupport::FakeTextController;
using testsupport::failure;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Takes ints because values such as 255 do not fit a signed char, and a braced list of chars would
// reject them as narrowing. Appending one character at a time also keeps zero bytes.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

const char* LIGHTS =
    "[blue]\ntype = vantrel.devices.light.SimpleLight\nwavelength = 488\n"
    "[green]\ntype = vantrel.devices.light.SimpleLight\nwavelength = 561\n"
    "[red]\ntype = vantrel.devices.light.SimpleLight\nwavelength = 640\n";

// Looks the light up afresh on each call, since resetting the depot replaces its handlers. The
// result is null if the named handler is not a light.
std::shared_ptr<LightHandler> light(const std::string& name) {
  return std::dynamic_pointer_cast<LightHandler>(depot().getHandlerWithName(name));
}

// Standard output written while `f` runs.
std::string printed(const std::function<void()>& f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

// The clock scope is a member, so it is in place before SetUp and is removed after TearDown.
// Depots are therefore built and reset under the virtual clock.
class ShutterTest : public ::testing::Test {
 protected:
  void SetUp() override { resetDepot(); }
  void TearDown() override { resetDepot(); }
  testsupport::VirtualClockScope clock_;
};

TEST(ShutterLightNames, AnySeparatorFollowedByBlanks) {
  // A blank alone separates too, as between d and e, and the two blanks after the colon yield no
  // empty name. Empty text gives an empty list, not a list with one empty name.
  EXPECT_THAT(ShutterDevice::parseLightNames("a, b;c:  d e"), ElementsAre("a", "b", "c", "d", "e"));
  EXPECT_THAT(ShutterDevice::parseLightNames(""), IsEmpty());
}

TEST(TelnetNegotiation, EveryOptionIsRefusedAndOnlyDataRemains) {
  TelnetFilter filter;
  // DO echo, WILL suppress-go-ahead, a subnegotiation, an escaped 255, WONT/DONT (no answer),
  // and a command split across two reads.
  std::string data = filter.feed(bytes({255, 253, 1, 'h', 'i', 255, 251, 3, 255, 250, 24, 1, 255, 240, 255, 255,
                                        255, 252, 5, 255, 254, 6, 255}));
  // The first read ended in a lone 255, so the filter must remember it. With 253 and 31 it
  // completes a DO request, and only the exclamation mark is data.
  data += filter.feed(bytes({253, 31, '!'}));
  EXPECT_EQ(data, "hi" + bytes({255}) + "!");
  // Replies gather over both reads in the order of the requests: DO 1 is answered with WONT 1 (255
  // 252 1), WILL 3 with DONT 3 (255 254 3), and the split DO 31 with WONT 31.
  EXPECT_EQ(filter.takeReplies(), bytes({255, 252, 1, 255, 254, 3, 255, 252, 31}));
  // Taking the replies empties the store, so no answer is sent twice.
  EXPECT_EQ(filter.takeReplies(), "");
}

TEST_F(ShutterTest, OpensWhileAnyOfItsLightsIsEnabled) {
  // Red belongs to neither shutter, and the second shutter has no lights key at all, which must
  // give an empty list and not an error.
  testsupport::buildDepot(std::string(LIGHTS) + "[shut]\ntype = vantrel.devices.shutter.ShutterDevice\n"
                                                "lights = blue; green\n"
                                                "[bare]\ntype = vantrel.devices.shutter.ShutterDevice\n");
  auto shutter = std::static_pointer_cast<ShutterDevice>(depot().getDeviceWithName("shut"));
  EXPECT_THAT(shutter->lights(), ElementsAre(light("blue"), light("green")));
  EXPECT_THAT(std::static_pointer_cast<ShutterDevice>(depot().getDeviceWithName("bare"))->lights(), IsEmpty());
  // Keeps the lines that start with this shutter's name, so whatever the lights or the other
  // shutter print does not disturb the comparison. The blank after the name excludes longer names
  // with the same beginning.
  auto onlyShut = [](const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.find("Shutter shut ") == 0) out += line + "\n";
    return out;
  };

  EXPECT_EQ(onlyShut(printed([] { light("blue")->setEnabled(STATES::enabled); })), "Shutter shut enabled.\n");
  EXPECT_EQ(onlyShut(printed([] { light("red")->setEnabled(STATES::enabled); })), "");
  // A second light opens the shutter again although it is already open; the command is repeated,
  // not suppressed.
  EXPECT_EQ(onlyShut(printed([] { light("green")->setEnabled(STATES::enabled); })), "Shutter shut enabled.\n");
  // Green is still on: the shutter stays open.
  EXPECT_EQ(onlyShut(printed([] { light("blue")->setEnabled(STATES::disabled); })), "");
  EXPECT_EQ(onlyShut(printed([] { light("green")->setEnabled(STATES::disabled); })), "Shutter shut disabled.\n");

  // Preparing an experiment opens the shutter with all lights off. The end of the experiment
  // prints nothing for this kind of shutter.
  EXPECT_EQ(onlyShut(printed([] { events::publish(events::PREPARE_FOR_EXPERIMENT); })), "Shutter shut enabled.\n");
  EXPECT_EQ(onlyShut(printed([] { events::publish(events::EXPERIMENT_COMPLETE); })), "");
  // Lights behind one shutter share its exposure time.
  EXPECT_EQ(onlyShut(printed([] { light("blue")->setExposureTime(Decimal(50)); })),
            "Shutter shut exposure time set to 50.\n");
  // The time was set on blue alone, so green can only have it through the shutter they share.
  EXPECT_EQ(light("green")->exposureTime(), Decimal(50));
}

// An SR470 on loopback: it opens with Telnet negotiation and its banner, and answers no command.
struct Sr470Fake {
  // With greets false the fake accepts the connection but stays silent, which lets a test reach
  // the driver's timeout.
  explicit Sr470Fake(bool greets = true)
      : controller([](const std::string&) { return std::nullopt; },
                   greets ? bytes({255, 253, 1, 255, 251, 3}) + "\r\nWelcome\r\nSR470 Telnet Session:" : "") {}
  // Commands without the client's negotiation bytes, which go to `negotiation`.
  // Waits (generously) for `count` commands first; the driver does not wait for the fake to read.
  std::vector<std::string> commands(size_t count = 0) {
    // The outcome of the wait is not checked here; if commands are missing, the caller's
    // comparison shows which ones.
    controller.waitFor([count](const std::vector<std::string>& r) { return r.size() >= count; });
    std::vector<std::string> out;
    negotiation.clear();
    for (std::string line : controller.received()) {
      // The client's answers carry no line end, so they arrive glued to the front of the next
      // command. Each is three bytes long and starts with 255. Cutting them out turns 255 252 1
      // 255 254 3 "POLR 0" into "POLR 0" and leaves six bytes in negotiation.
      for (size_t i; (i = line.find(static_cast<char>(255))) != std::string::npos;) {
        negotiation += line.substr(i, 3);
        line.erase(i, 3);
      }
      out.push_back(line);
    }
    return out;
  }
  // The port is the one the fake is listening on. The section names blue and green, so a caller
  // puts LIGHTS in front of it; extra adds further keys, such as a timeout.
  std::string config(const std::string& extra = {}) const {
    return "[sr470]\ntype = vantrel.devices.sr470.StanfordShutter\nipaddress = 127.0.0.1\nport = " +
           std::to_string(controller.port()) + "\nlights = blue, green\n" + extra;
  }
  FakeTextController controller;
  std::string negotiation;
};

TEST_F(ShutterTest, Sr470FollowsTheExternalTriggerAndIsReenabledAfterAnExperiment) {
  Sr470Fake fake;
  testsupport::buildDepot(std::string(LIGHTS) + fake.config());
  EXPECT_THAT(fake.commands(3), ElementsAre("POLR 0", "SRCE 2", "ENAB 1"));
  EXPECT_EQ(fake.negotiation, bytes({255, 252, 1, 255, 254, 3}));

  // Clearing first makes the count passed to commands refer to what this event sends, not to the
  // start-up commands.
  fake.controller.clearReceived();
  events::publish(events::EXPERIMENT_COMPLETE);
  EXPECT_THAT(fake.commands(4), ElementsAre("ASRT 0", "POLR 0", "SRCE 2", "ENAB 1"));

  fake.controller.clearReceived();
  light("blue")->setEnabled(STATES::enabled);
  light("blue")->setExposureTime(Decimal(20));  // timed by the trigger: no command
  light("blue")->setEnabled(STATES::disabled);
  // Each change of the light sends polarity and source again before ENAB. A command caused by the
  // exposure time would show up between the two groups of three.
  EXPECT_THAT(fake.commands(6), ElementsAre("POLR 0", "SRCE 2", "ENAB 1", "POLR 0", "SRCE 2", "ENAB 0"));
}

TEST_F(ShutterTest, Sr470ThatDoesNotAnswerFailsWithinItsTimeout) {
  Sr470Fake silent(false);
  std::string message = failure([&] { testsupport::buildDepot(std::string(LIGHTS) + silent.config("timeout = 0.5\n")); });
  EXPECT_THAT(message, HasSubstr("sr470: the SR470 at 127.0.0.1:"));
  EXPECT_THAT(message, HasSubstr("sent no \"SR470 Telnet Session:\" within 0.5 s"));
  // The driver waits for the banner before it sends its first command, so a silent controller
  // receives nothing.
  EXPECT_THAT(silent.commands(), IsEmpty());

  // Nobody listening at all.
  uint16_t closedPort;
  { closedPort = FakeTextController([](const std::string&) { return std::nullopt; }).port(); }
  // The fake that supplied closedPort was a temporary and is already gone, so nothing listens on
  // that port. The error must then speak of the connection, not of a missing banner.
  resetDepot();
  std::string refused = failure([&] {
    testsupport::buildDepot("[sr470]\ntype = vantrel.devices.sr470.StanfordShutter\nipaddress = 127.0.0.1\nport = " +
                            std::to_string(closedPort) + "\ntimeout = 0.5\n");
  });
  EXPECT_THAT(refused, HasSubstr("sr470: cannot connect to the controller at 127.0.0.1:"));
}

}  // namespace
