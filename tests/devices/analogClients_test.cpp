// The devices that move through an executor's analogue line: the polarisation rotator with its
// voltages per angle and wavelength, and the dummy analogue device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handlers/virtualClock.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/devices/dummyAnalog.h"
#include "vantrel/devices/playbackExecutor.h"
#include "vantrel/devices/polarizationRotator.h"
#include "vantrel/handlers/analogLine.h"

using namespace vantrel;
using vantrel::testsupport::failure;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Clients join this executor by giving its section name, board, as their analogsource.
const char* BOARD = "[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\n";

class AnalogClientsTest : public ::testing::Test {
 protected:
  void SetUp() override { resetDepot(); }
  void TearDown() override { resetDepot(); }
  std::shared_ptr<PlaybackExecutor> board() {
    // The cast is unchecked and holds only because BOARD defines this device as a
    // PlaybackExecutor, so a test has to build its depot from BOARD first.
    return std::static_pointer_cast<PlaybackExecutor>(depot().getDeviceWithName("board"));
  }
  // Gives null both for an unknown name and for a handler that is not an analogue line, so tests
  // assert the result before using it.
  std::shared_ptr<AnalogLineHandler> line(const std::string& name) {
    return std::dynamic_pointer_cast<AnalogLineHandler>(depot().getHandlerWithName(name));
  }
  // As a member it is in place before SetUp and lasts beyond TearDown, so the depot is built and
  // reset under the virtual clock.
  testsupport::VirtualClockScope clock_;
};

// Blank lines are skipped and spaces around keys and numbers dropped. The added row repeats the
// idle voltage once per angle, 0.4 three times, under a none key.
TEST(RotatorVoltageTable, KeysAreWavelengthTextsAndAKeylessIdleRowIsAdded) {
  Value table = PolarizationDevice::voltageTable("488: 1.5, -0.25,2\n\n 561 :0.5,0.75, 1\n", 0.4);
  ASSERT_TRUE(table.isMap());
  const Value::Map& map = table.asMap();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(Value("488")), Value::list({1.5, -0.25, 2.0}));
  EXPECT_EQ(map.at(Value("561")), Value::list({0.5, 0.75, 1.0}));
  EXPECT_EQ(map.at(Value()), Value::list({0.4, 0.4, 0.4}));

  // A table that names its own fallback row gets none added.
  for (const char* text : {"default: 1, 2, 3\n488: 4, 5, 6", "488: 4, 5, 6\n: 7, 8, 9"}) {
    SCOPED_TRACE(text);
    Value t = PolarizationDevice::voltageTable(text, 0.4);
    // Two rows in and two rows out: either spelling, default or a missing key, counts as a
    // fallback. Its first voltage, 1 or 7, shows that it came from the text and not from the idle
    // voltage.
    EXPECT_EQ(t.asMap().size(), 2u);
    const Value* fallback = t.asMap().find(Value());
    if (!fallback) fallback = t.asMap().find(Value("default"));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->asList().size(), 3u);
    EXPECT_NE(fallback->asList()[0], Value(0.4));
  }

  EXPECT_THAT(failure([] { PolarizationDevice::voltageTable("488 1, 2, 3", 0); }), HasSubstr("no ':'"));
  EXPECT_THAT(failure([] { PolarizationDevice::voltageTable("488: 1, x, 3", 0); }), HasSubstr("Bad voltages"));
}

TEST_F(AnalogClientsTest, RotatorMovesItsLineByAngleAndWavelength) {
  testsupport::buildDepot(std::string(BOARD) +
                          "[rotator]\ntype = vantrel.devices.polarizationRotator.PolarizationDevice\n"
                          "analogsource = board\nanalogline = 2\noffset = 1\ngain = 100\nidlevoltage = 0.5\n"
                          "sivoltages = 488: 1, 2, 3\n  561: 4, 5, 6\n");
  auto rotator = line("rotator");
  ASSERT_TRUE(rotator);
  EXPECT_EQ(rotator->line, 2);
  EXPECT_EQ(rotator->groupName, "board analogs");
  // The pair is angle index and wavelength. 490 is served by the 488 row, whose entry 1 is 2; 555
  // is served by the 561 row, whose entry 2 is 6.
  EXPECT_DOUBLE_EQ(rotator->positionFor(Value::list({1, 490})), 2);
  EXPECT_DOUBLE_EQ(rotator->positionFor(Value::list({2, 555})), 6);
  // Without a wavelength: the idle row.
  EXPECT_DOUBLE_EQ(rotator->indexedPosition(1), 0.5);
  rotator->moveAbsolute(rotator->positionFor(Value::list({0, 561})));
  // The line gets gain * (offset + position), here 100 * (1 + 4) = 500, while getPosition() still
  // returns the plain 4.
  EXPECT_DOUBLE_EQ(board()->analogLevels()[2], 100 * (1 + 4));
  EXPECT_DOUBLE_EQ(rotator->getPosition(), 4);
}

TEST_F(AnalogClientsTest, DummyDeviceHasPositionsAndAMicrosecondPerUnit) {
  testsupport::buildDepot(std::string(BOARD) +
                          "[dummy]\ntype = vantrel.devices.dummyAnalog.DummyAnalogDevice\nanalogsource = board\n"
                          "analogline = 1\ngain = 2\noffset = 0.5\npositions = 1; 2.5 ,-3,4\n"
                          "[plain]\ntype = vantrel.devices.dummyAnalog.DummyAnalogDevice\nanalogsource = board\n"
                          "analogline = 3\n");
  auto dummy = line("dummy");
  ASSERT_TRUE(dummy);
  EXPECT_EQ(dummy->positions(), Value::list({1.0, 2.5, -3.0, 4.0}));
  // From 10 to 4 the distance is 6, giving 6 microseconds; the direction does not make the time
  // negative.
  EXPECT_EQ(dummy->getMovementTime(10, 4), (std::pair{Decimal::fromDouble(6 * 0.000001), Decimal::fromDouble(0.000001)}));
  dummy->moveAbsolute(dummy->indexedPosition(2));
  // Index 2 is the position -3, so the level is 2 * (0.5 - 3) = -5.
  EXPECT_DOUBLE_EQ(board()->analogLevels()[1], 2 * (0.5 - 3));

  auto plain = line("plain");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->positions().isNone());
  plain->moveAbsolute(7);
  // With neither gain nor offset configured, the position reaches the line unchanged.
  EXPECT_DOUBLE_EQ(board()->analogLevels()[3], 7);

  EXPECT_THAT(DummyAnalogDevice::parsePositions(" 1 ;2,3 "), ElementsAre(1, 2, 3));
  // Commas and semicolons may be mixed, but an empty entry between two separators is an error and
  // is not skipped.
  EXPECT_THAT(failure([] { DummyAnalogDevice::parsePositions("1;;2"); }), HasSubstr("Bad analogue positions"));
}

TEST_F(AnalogClientsTest, WithoutAnExecutorThereIsNoControlSource) {
  testsupport::buildDepot(std::string(BOARD) + "[lamp]\ntype = vantrel.devices.light.SimpleLight\nwavelength = 488\n");
  // A source that exists but is no executor, such as lamp, is treated like one that does not
  // exist.
  for (const char* source : {"", "lamp", "nothing"}) {
    SCOPED_TRACE(source);
    DeviceConfigMap config;
    config.set("analogline", Value("0"));
    if (*source) config.set("analogsource", Value(source));
    // The devices are created directly, not by the depot, which refuses unknown dependencies
    // itself. Construction succeeds; the missing source is reported only when the handlers are
    // requested.
    PolarizationDevice rotator("rotator", config);
    EXPECT_EQ(failure([&] { rotator.getHandlers(); }), "No control source.");
    DummyAnalogDevice dummy("dummy", config);
    EXPECT_EQ(failure([&] { dummy.getHandlers(); }), "No control source.");
  }
}

}  // namespace
