#include "vantrel/util/lightPathFile.h"

#include <gtest/gtest.h>

#include "vantrel/util/decimal.h"

using namespace vantrel;

TEST(LightPathFile, EveryMemberKindSurvivesTheRoundTrip) {
  Value::Map settings;
  settings.set(Value("488 laser"), Value::map({{Value("isEnabled"), Value(true)}, {Value("exposureTime"), Value(12.5)}}));
  settings.set(Value("488 power"), Value(3.25));
  settings.set(Value("Camera 1"), Value(false));
  settings.set(Value("Emission wheel"), Value::tuple({Value(2), Value("GFP"), Value(525)}));
  settings.set(Value("Objective"), Value("60x oil"));
  settings.set(Value("unset power"), Value());
  std::string text = lightPath::toJson(settings);
  EXPECT_NE(text.find("\"Emission wheel\":[2,\"GFP\",525]"), std::string::npos) << text;
  Value::Map back = lightPath::fromJson(text);
  ASSERT_EQ(back.size(), settings.size());
  EXPECT_EQ(*back.find(Value("488 laser")), *settings.find(Value("488 laser")));
  EXPECT_EQ(*back.find(Value("488 power")), Value(3.25));
  EXPECT_EQ(*back.find(Value("Camera 1")), Value(false));
  // The filter comes back as a list with the same items.
  EXPECT_EQ(back.find(Value("Emission wheel"))->asList(), (Value::List{Value(2), Value("GFP"), Value(525)}));
  EXPECT_EQ(*back.find(Value("Objective")), Value("60x oil"));
  EXPECT_TRUE(back.find(Value("unset power"))->isNone());
}

TEST(LightPathFile, ExactDecimalsAreWrittenAsNumbers) {
  Value::Map settings;
  settings.set(Value("light"), Value::map({{Value("exposureTime"), Value(Decimal("7.5"))}}));
  EXPECT_EQ(lightPath::toJson(settings), R"({"light":{"exposureTime":7.5}})");
}

TEST(LightPathFile, TextThatIsNotAJsonObjectFails) {
  for (const char* bad : {"", "not json", "{\"a\": 1", "[1, 2]", "42"})
    EXPECT_THROW(lightPath::fromJson(bad), lightPath::BadLightPathFile) << bad;
}

TEST(LightPathFile, UnknownMembersAndProposedNames) {
  Value::Map settings = lightPath::fromJson(R"({"laser": 1, "ghost": 2, "Camera": true})");
  EXPECT_EQ(lightPath::unknownMembers(settings, {"laser", "Camera"}), (std::vector<std::string>{"ghost"}));
  EXPECT_EQ(lightPath::pathNameOfFile("/home/u/dapi.txt"), "dapi");
  EXPECT_EQ(lightPath::pathNameOfFile("two.parts.txt"), "two.parts");
}
