// The nanomover's configured limits, its handlers and its up/down status light.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vantrel/devices/nanomover.h"

namespace vantrel {
namespace {

// Spacing is free and a limit may be negative, but the text must hold exactly three pairs inside
// one outer pair of parentheses.
TEST(NanomoverLimits, ThreeParenthesisedPairsOfWholeNumbersOrNothing) {
  EXPECT_EQ(parseNanomoverLimits("((0, 25000), (-100,20000),( 7300 , 25000 ))"),
            (NanomoverLimits{{{0, 25000}, {-100, 20000}, {7300, 25000}}}));
  // Each text breaks one rule: empty, no outer parentheses, two pairs, four pairs, a number with
  // fraction and exponent, a letter, and a lower limit above its upper one (9000 over 100).
  for (const char* bad : {"", "(0, 25000), (0, 25000), (7300, 25000)", "((0, 25000), (0, 25000))",
                          "((0, 25000), (0, 25000), (7300, 25000), (0, 1))", "((0, 2.5e4), (0, 25000), (7300, 25000))",
                          "((0, x), (0, 25000), (7300, 25000))", "((9000, 100), (0, 25000), (7300, 25000))"})
    EXPECT_EQ(parseNanomoverLimits(bad), std::nullopt) << bad;
}

// "Stage middle" excludes both its ends: 10000 and 16000 themselves read "Stage up", while
// 9999.999 is still down.
TEST(NanomoverLight, DownMiddleAndUpWithTheExactThresholds) {
  struct Case {
    double z;
    const char* text;
  } cases[] = {{9999.999, "Stage DOWN"}, {10000, "Stage up"},  {10000.001, "Stage middle"},
               {15999.9, "Stage middle"}, {16000, "Stage up"}, {-5, "Stage DOWN"}};
  for (const Case& c : cases) EXPECT_EQ(nanomoverLight(c.z).text, c.text) << c.z;
  EXPECT_EQ(nanomoverLight(0).colour, (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(nanomoverLight(12000).colour, (std::array<int, 3>{255, 255, 0}));
  EXPECT_EQ(nanomoverLight(20000).colour, (std::array<int, 3>{170, 170, 170}));
}

// A null argument leaves the softlimits key out altogether, which is not the same as giving it an
// empty text.
DeviceConfigMap config(const char* softlimits) {
  DeviceConfigMap c;
  c.set("ipaddress", Value("127.0.0.1"));
  c.set("port", Value("8000"));
  if (softlimits) c.set("softlimits", Value(softlimits));
  return c;
}

// Handlers come in axis order, so index 2 is z and takes the third pair. The middle is the
// midpoint of the first two pairs: (1000 + 21000) / 2 = 11000 and (2000 + 12000) / 2 = 7000.
TEST(Nanomover, HandlersTakeTheirAxisLimitsAndBadLimitsTheDefaults) {
  auto stage = std::make_shared<Nanomover>("nano", config("((1000, 21000), (2000, 12000), (8000, 24000))"));
  auto handlers = stage->getHandlers();
  ASSERT_EQ(handlers.size(), 3u);
  auto z = std::static_pointer_cast<PositionerHandler>(handlers[2]);
  EXPECT_EQ(z->name, "2 nanomover");
  EXPECT_EQ(z->getHardLimits(), (PositionerHandler::Limits{8000, 24000}));
  EXPECT_EQ(z->getSoftLimits(), (PositionerHandler::Limits{8000, 24000}));
  EXPECT_EQ(z->getStepSizes().front(), 0.01);
  EXPECT_EQ(z->getStepSize(), 0.1);
  auto x = std::static_pointer_cast<PositionerHandler>(handlers[0]);
  EXPECT_EQ(x->getStepSize(), 1);
  EXPECT_EQ(stage->middle(), (std::array<double, 2>{11000, 7000})) << "the middle lies inside the travel";

  // The cast gives both list elements the type const char*; a bare nullptr would leave the loop's
  // list without a common type.
  for (const char* text : {static_cast<const char*>(nullptr), "((0, 1), (0, 1))"}) {
    auto fallback = std::make_shared<Nanomover>("nano", config(text));
    EXPECT_EQ(fallback->limits(), NANOMOVER_DEFAULT_LIMITS);
  }
}

}  // namespace
}  // namespace vantrel
