// Parsing the outlines stage devices declare.
#include "vantrel/devices/stagePrimitive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vantrel;

namespace {

TEST(StagePrimitive, CircleIs32PointsAroundTheCentreStartingOnTheRight) {
  auto p = Primitive::factory("c 20000, 6000, 3000");
  ASSERT_TRUE(p);
  EXPECT_TRUE(dynamic_cast<Circle*>(p.get()));
  const auto& v = p->vertices();
  // The vertices are a flat list of x, y pairs: 32 points make 64 floats.
  ASSERT_EQ(v.size(), 2u * CIRCLE_SEGMENTS);
  EXPECT_FLOAT_EQ(v[0], 23000);
  EXPECT_FLOAT_EQ(v[1], 6000);
  // A quarter turn on: straight above the centre.
  EXPECT_NEAR(v[2 * 8], 20000, 1e-3);
  // Point 8 of 32 is a quarter turn; its y sits at index 17 and is 6000 + 3000.
  EXPECT_FLOAT_EQ(v[2 * 8 + 1], 9000);
  for (int i = 0; i < CIRCLE_SEGMENTS; ++i) {
    double angle = 2 * std::numbers::pi * i / CIRCLE_SEGMENTS;
    // Floats of this size are about 0.002 apart, so the tolerance cannot be much tighter.
    EXPECT_NEAR(v[2 * i], 20000 + 3000 * std::cos(angle), 1e-2) << i;
    EXPECT_NEAR(v[2 * i + 1], 6000 + 3000 * std::sin(angle), 1e-2) << i;
  }
}

TEST(StagePrimitive, RectangleIsCentredWithCornersInOrder) {
  auto p = Primitive::factory("r 12500 6000 3000 3000");
  ASSERT_TRUE(p);
  EXPECT_TRUE(dynamic_cast<Rectangle*>(p.get()));
  // Half of each side is 1500, so x runs from 12500 - 1500 = 11000 to 14000 and y from 4500 to
  // 7500.
  EXPECT_EQ(p->vertices(), (std::vector<float>{11000, 4500, 14000, 4500, 14000, 7500, 11000, 7500}));
}

TEST(StagePrimitive, SeparatorsQuotesAndCapitalKinds) {
  const std::vector<float> square{11000, 4500, 14000, 4500, 14000, 7500, 11000, 7500};
  // Commas, semicolons, bars and blanks separate alike, also when repeated, and quotes are ignored
  // wherever they stand.
  for (const char* text : {"R 12500,6000,3000,3000", "'r' 12500;6000 | 3000,, 3000", "\"r 12500 6000 3000 3000\"",
                           "  r   12500 6000 3000 3000  "}) {
    SCOPED_TRACE(text);
    auto p = Primitive::factory(text);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->vertices(), square);
  }
  auto c = Primitive::factory("C|0|0|1");
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ(c->vertices()[0], 1);
}

TEST(StagePrimitive, UnknownKindsAndBadNumbersGiveNothing) {
  // The count of numbers must match the kind exactly, three for a circle and four for a rectangle.
  // "nan" is refused although standard float parsing accepts it.
  for (const char* text : {"x 1 2 3", "circle 1 2 3", "", " , ", "c 1 2", "c 1 2 3 4", "r 1 2 3", "c a 2 3",
                           "r 1 2 3 nan"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Primitive::factory(text));
  }
}

}  // namespace
