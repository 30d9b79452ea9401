// Device configuration values that parse but cannot be used: each fails when the depot builds the
// device, naming the device and the key, before anything is allocated or sent to hardware.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testSupport.h"
#include "vantrel/depot.h"

using namespace vantrel;
using vantrel::testsupport::failure;
using ::testing::HasSubstr;

namespace {

const std::string BOARD = "[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\n";
// This names the board as its analogue source, so it is used together with BOARD. It sets no
// travel limits; each case appends its own min and max, or range.
const std::string PIEZO = "[piezo]\ntype = vantrel.devices.stage.SimplePiezo\nanalogsource = board\nanalogline = 0\n";

TEST(DeviceConfigValues, AbsurdValuesFailNamingDeviceAndKey) {
  struct Case {
    std::string depot;
    // Matched as a part of the failure text, so a case may stop before the end of the message.
    std::string message;
  };
  // The cases cover limits that are out of range, limits in the wrong order and numbers that are
  // not finite. NaN needs a check of its own, because every ordering comparison with it is false
  // and a test for minimum at or above maximum would let it through. The messages quote such a
  // value as it was written, 'nan' or 'NaN'.
  const Case cases[] = {
      {"[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\nalines = 2147483647\n",
       "Device 'board': key 'alines' must be between 0 and 64, not 2147483647"},
      {"[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\ndlines = 0\n",
       "Device 'board': key 'dlines' must be between 1 and 64, not 0"},
      {"[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\nanalogmin = 10\nanalogmax = -10\n",
       "Device 'board': key 'analogmin' (10.0) must be below key 'analogmax' (-10.0)"},
      {"[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\nanalogmin = nan\nanalogmax = 10\n",
       "Device 'board': key 'analogmin' must be a finite number, not 'nan'"},
      {BOARD + PIEZO + "min = 100\nmax = 0\n", "Device 'piezo': key 'min' (100) must be below key 'max' (0)"},
      {BOARD + PIEZO + "range = -5\n", "Device 'piezo': key 'range' must be above 0 and at most 1e+06, not -5"},
      {BOARD + PIEZO + "range = 100\nminstep = 0\n", "Device 'piezo': key 'minstep' must be above 0"},
      {BOARD + PIEZO + "range = 100\nminstep = inf\n", "Device 'piezo': key 'minstep' must be a finite number"},
      {"[lamp]\ntype = vantrel.devices.light.SimpleLight\nwavelength = NaN\n",
       "Device 'lamp': key 'wavelength' must be a finite number, not 'NaN'"},
      {"[lamp]\ntype = vantrel.devices.light.SimpleLight\nwavelength = -488\n",
       "Device 'lamp': key 'wavelength' must be above 0"},
      {"[lamp]\ntype = vantrel.devices.light.SimpleLight\nipaddress = 10.0.0.1\nport = 99999\n",
       "Device 'lamp': key 'port' must be between 1 and 65535, not 99999"},
      {"[objectives]\ntype = vantrel.devices.objective.ObjectiveDevice\n60x = 0, (0, 0, 0)\n",
       "Device 'objectives': objective '60x' = '0, (0, 0, 0)': the pixel size must be above 0"},
      {"[objectives]\ntype = vantrel.devices.objective.ObjectiveDevice\n60x = -1, (0, 0, 0)\n",
       "Device 'objectives': objective '60x' = '-1, (0, 0, 0)': the pixel size must be above 0"},
      // The message of a value that does not parse at all stays as it was, with its place.
      {"[objectives]\ntype = vantrel.devices.objective.ObjectiveDevice\n60x = 0.1\n",
       "Device 'objectives': objective '60x' = '0.1': Bad config: objectives."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depot);
    // The depot is shared by the whole process, so each case starts from a reset one and a failure
    // can only come from its own text.
    resetDepot();
    EXPECT_THAT(failure([&] { testsupport::buildDepot(c.depot); }), HasSubstr(c.message));
  }
  // Sound values in the same keys still build.
  resetDepot();
  // 64 is the highest line count accepted for dlines, so this also checks that the upper limit is
  // inclusive. The piezo takes min and max here instead of range.
  testsupport::buildDepot(BOARD + "dlines = 64\nalines = 4\nanalogmin = -10\nanalogmax = 10\n" + PIEZO +
                          "min = 0\nmax = 100\nminstep = 0.01\n" +
                          "[objectives]\ntype = vantrel.devices.objective.ObjectiveDevice\n60x = 0.1, (0, 0, 0)\n");
  // The handler can be found only if the piezo was built on top of its board.
  EXPECT_TRUE(depot().getHandlerWithName("2 piezo"));
  resetDepot();
}

}  // namespace
