#include "vantrel/windowPositions.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::windows;

TEST(WindowPositions, CameraViewsStoredUnderPlainKeyWhileTitleCarriesReadout) {
  Value saved = positionsToSave({{"Vantrel", 10, 20},
                                 {"Camera views (12, 40) = 1023", 300, 40},
                                 {"Camera views again", 1, 1},
                                 {"Mosaic", -5, 7}});
  const Value::Map& m = saved.asMap();
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(*saved.get("Camera views"), Value::tuple({300, 40}));
  // Only the first such title takes the plain key.
  EXPECT_EQ(*saved.get("Camera views again"), Value::tuple({1, 1}));
  EXPECT_EQ(*saved.get("Mosaic"), Value::tuple({-5, 7}));
  EXPECT_EQ(saved.get("Camera views (12, 40) = 1023"), nullptr);
}

TEST(WindowPositions, WindowStateAcceptsNumbersAndBooleans) {
  EXPECT_FALSE(isShownState(Value(0)));
  EXPECT_FALSE(isShownState(Value(false)));
  EXPECT_TRUE(isShownState(Value(1)));
  EXPECT_TRUE(isShownState(Value(true)));
}
