// The text forms of remote devices' configuration and the pure pieces of the remote cameras:
// settings lines and their conversion by a server's description, filter lines, readout mode
// names, image sizes and image orientation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "vantrel/devices/microscopeCamera.h"
#include "vantrel/devices/settingLines.h"
#include "vantrel/devices/softCamera.h"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Lines = std::vector<std::pair<std::string, std::string>>;

// Goes through the same map form that from() reads, with values left as None for types that have
// no list of choices.
remote::SettingDescription described(const std::string& type, Value values = Value()) {
  return remote::SettingDescription::from(
      Value::map({{Value("type"), Value(type)}, {Value("values"), values}, {Value("readonly"), Value(false)}}));
}

// Either ":" or "=" separates. The value is trimmed but the name keeps its spaces, so "  cooling "
// stays as typed. Blank lines and lines without a separator are skipped.
TEST(SettingLines, SplitAtTheLastSeparatorKeepingTheNameAsWritten) {
  EXPECT_EQ(parseSettingLines("gain: 12\nmode=fast\n\nno separator here\n  cooling :  true  \n"),
            (Lines{{"gain", "12"}, {"mode", "fast"}, {"  cooling ", "true"}}));
  // Two colons: the name holds the first.
  EXPECT_EQ(parseSettingLines("a:b: 3"), (Lines{{"a:b", "3"}}));
  // A later line replaces the value in the earlier place.
  EXPECT_EQ(parseSettingLines("x: 1\ny: 2\nx= 3\r\n"), (Lines{{"x", "3"}, {"y", "2"}}));
}

TEST(SettingLines, ConvertByTheServersDescription) {
  // Each choice is an index and its label, and a label in the text is converted to its index:
  // "slow CH1" becomes 1.
  auto enumValues = Value::list({Value::tuple({0, Value("fast")}), Value::tuple({1, Value("slow CH1")})});
  struct Case {
    std::string type;
    Value values;
    std::string text;
    Value expected;
  };
  std::vector<Case> cases = {
      {"str", Value(), "12", Value("12")},
      {"int", Value(), "12", Value(int64_t(12))},
      {"int", Value(), "-3", Value(int64_t(-3))},
      {"float", Value(), "0.25", Value(0.25)},
      {"float", Value(), "3", Value(3.0)},
      {"bool", Value(), "TRUE", Value(true)},
      {"bool", Value(), "1", Value(true)},
      {"bool", Value(), "yes", Value(false)},
      {"bool", Value(), "0", Value(false)},
      {"enum", enumValues, "1", Value(int64_t(1))},
      {"enum", enumValues, "7", Value(int64_t(7))},  // digits are sent as they are
      {"enum", enumValues, "slow CH1", Value(int64_t(1))},
  };
  for (const Case& c : cases) {
    ConvertedSetting got = convertSetting("cam", "s", c.text, described(c.type, c.values));
    // Must hold before the value is dereferenced below.
    ASSERT_TRUE(got.value) << c.type << " " << c.text;
    EXPECT_EQ(*got.value, c.expected) << c.type << " " << c.text;
    // Equality may not tell 3 from 3.0, so the kind of number is checked separately.
    EXPECT_EQ(got.value->isInt(), c.expected.isInt()) << c.type << " " << c.text;
  }
}

// Two outcomes are kept apart. An unknown enum label or a tuple gives no value and a message in
// skipped, so the caller can carry on with the other settings. Text that does not parse as its
// number type throws, and the message names the camera and the setting. An int is not cut down
// from "12.0".
TEST(SettingLines, SkippedAndRefusedConversions) {
  auto enumValues = Value::list({Value::tuple({0, Value("fast")})});
  ConvertedSetting unknownLabel = convertSetting("cam", "mode", "fastest", described("enum", enumValues));
  EXPECT_FALSE(unknownLabel.value);
  EXPECT_EQ(unknownLabel.skipped, "cam ignoring enum setting 'mode' with unrecognised value.");
  ConvertedSetting tuple = convertSetting("cam", "roi", "(0, 0, 4, 4)", described("tuple"));
  EXPECT_FALSE(tuple.value);
  EXPECT_EQ(tuple.skipped, "cam ignoring tuple setting 'roi' - not yet supported.");
  for (auto [type, text] : {std::pair{"int", "12.0"}, {"int", "twelve"}, {"float", "fast"}, {"int", ""}}) {
    try {
      convertSetting("cam", "speed", text, described(type));
      ADD_FAILURE() << type << " accepted '" << text << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr("cam: setting 'speed'")) << text;
    }
  }
}

// The form is position, colon, label, then optionally a comma and a value. The value stays text
// ("525", not a number), spaces around the parts are dropped and blank lines are skipped.
TEST(FilterLines, PositionLabelAndOptionalValue) {
  auto filters = parseFilterLines("wheel", "1: GFP, 525\n2:mCherry,610\n\n  3 ,  empty  \n4: DAPI\n");
  ASSERT_EQ(filters.size(), 4u);
  EXPECT_EQ(filters[0], Filter(1, "GFP", Value("525")));
  EXPECT_EQ(filters[1], Filter(2, "mCherry", Value("610")));
  EXPECT_EQ(filters[2], Filter(3, "empty"));
  EXPECT_TRUE(filters[3].value.isNone());
  EXPECT_EQ(filters[3].label, "DAPI");
  // These fail on a position that is not a number, or on a missing colon. The error names the
  // device so that the faulty configuration section can be found.
  for (const char* bad : {"GFP: 1", "one: GFP", "5"}) {
    try {
      parseFilterLines("wheel", bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr("wheel")) << bad;
    }
  }
}

// Commas and semicolons both separate, empty pieces are dropped, and spaces inside a name are
// kept.
TEST(FilterLines, NameLists) {
  EXPECT_THAT(parseNameList("cam A, cam B;cam C ;; "), ElementsAre("cam A", "cam B", "cam C"));
  EXPECT_TRUE(parseNameList("").empty());
}

// An empty list still yields one entry, "default". The channel suffix is removed when every mode
// has the same one, compared without regard to case: "ch1" and "Ch1" match, so "EM 30MHz Ch1"
// becomes "EM 30MHz".
TEST(ReadoutModes, NamesShortenedAndChannelsKeptOnlyWhenTheyDiffer) {
  EXPECT_THAT(readoutModeNames({}), ElementsAre("default"));
  EXPECT_THAT(readoutModeNames({"CONVENTIONAL 10MHz CH1", "EM 30MHz CH2"}),
              ElementsAre("CONV 10MHz CH1", "EM 30MHz CH2"));
  EXPECT_THAT(readoutModeNames({"conventional 10MHz ch1", "EM 30MHz Ch1"}), ElementsAre("CONV 10MHz", "EM 30MHz"));
  EXPECT_THAT(readoutModeNames({"fast", "slow"}), ElementsAre("fast", "slow"));
}

// The region is x, y, width and height, and the offsets do not affect the size. Division drops the
// remainder: 512 / 3 gives 170. A binning of 0 throws instead of dividing by zero.
TEST(RemoteCameraImages, SizeIsTheRegionDividedByTheBinning) {
  EXPECT_EQ(binnedImageSize({0, 0, 512, 512}, {3, 1}), (std::pair<int, int>{170, 512}));
  EXPECT_EQ(binnedImageSize({16, 8, 2048, 1024}, {2, 4}), (std::pair<int, int>{1024, 256}));
  EXPECT_THROW(binnedImageSize({0, 0, 512, 512}, {0, 1}), std::runtime_error);
}

TEST(RemoteCameraImages, OrientationTurnsThenMirrors) {
  // 2 rows x 3 columns: 0 1 2 / 3 4 5.
  std::byte* data = nullptr;
  auto image = NdArray::zeros(DType::UInt16, {2, 3}, &data);
  // Each pixel holds its own index, so an expected list shows directly where every pixel went.
  for (uint16_t i = 0; i < 6; ++i) std::memcpy(data + i * 2, &i, 2);
  // Compares the shape as well as the data, and reads the pixels in storage order, so an oriented
  // image must be packed row by row.
  auto pixels = [](const NdArray& a) {
    return std::make_pair(a.shape, std::vector<uint16_t>(a.as<uint16_t>(), a.as<uint16_t>() + a.count()));
  };
  using Pixels = std::pair<std::vector<int64_t>, std::vector<uint16_t>>;
  EXPECT_EQ(pixels(*orientImage(*image, {false, false, false})), (Pixels{{2, 3}, {0, 1, 2, 3, 4, 5}}));
  // A quarter turn: the last column becomes the first row.
  EXPECT_EQ(pixels(*orientImage(*image, {false, false, true})), (Pixels{{3, 2}, {2, 5, 1, 4, 0, 3}}));
  // The flags are mirror left to right, mirror top to bottom, and quarter turn. This one reverses
  // each row.
  EXPECT_EQ(pixels(*orientImage(*image, {true, false, false})), (Pixels{{2, 3}, {2, 1, 0, 5, 4, 3}}));
  EXPECT_EQ(pixels(*orientImage(*image, {false, true, false})), (Pixels{{2, 3}, {3, 4, 5, 0, 1, 2}}));
  // The turn gives the rows 2 5, 1 4, 0 3; mirroring left to right gives 5 2, 4 1, 3 0; reversing
  // the rows gives 3 0, 4 1, 5 2.
  EXPECT_EQ(pixels(*orientImage(*image, {true, true, true})), (Pixels{{3, 2}, {3, 0, 4, 1, 5, 2}}));
}

}  // namespace
}  // namespace vantrel
