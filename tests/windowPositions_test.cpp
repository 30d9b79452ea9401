/*
 * Checks how window positions are saved under their titles, read back from stored settings, and
 * corrected when the screens have changed. Saving turns titles into stable keys and leaves file
 * viewers out. Reading tolerates bad entries: each is skipped with a warning on standard error,
 * which the tests capture and search. Placement is checked purely with rectangles, so no display
 * is needed.
 */
#include "vantrel/windowPositions.h"

#include <gtest/gtest.h>

#include "vantrel/util/literal.h"

using namespace vantrel;
using namespace vantrel::windows;

TEST(WindowPositions, CameraViewsStoredUnderPlainKeyWhileTitleCarriesReadout) {
  Value saved = positionsToSave({{"Vantrel", 10, 20},
                                 {"Camera views (12, 40) = 1023", 300, 40},
                                 {"Camera views again", 1, 1},
                                 {"Mosaic", -5, 7}});
  const Value::Map& m = saved.asMap();
  // Four windows give four entries: the second camera title keeps its full text as key instead of
  // overwriting the first.
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(*saved.get("Camera views"), Value::tuple({300, 40}));
  // Only the first such title takes the plain key.
  EXPECT_EQ(*saved.get("Camera views again"), Value::tuple({1, 1}));
  EXPECT_EQ(*saved.get("Mosaic"), Value::tuple({-5, 7}));
  // The readout changes with the pointer, so a key containing it would not match in the next
  // session.
  EXPECT_EQ(saved.get("Camera views (12, 40) = 1023"), nullptr);
}

TEST(WindowPositions, FileViewersAreNotRemembered) {
  Value saved = positionsToSave({{"Vantrel", 10, 20},
                                 {"Viewer for /data/a.mrc", 5, 5},
                                 {"Viewer for /data/a.mrc: (3, 4): 12.00", 6, 6}});
  EXPECT_EQ(saved.asMap().size(), 1u);
  EXPECT_NE(saved.get("Vantrel"), nullptr);
}

TEST(WindowPositions, UnfitStoredPositionsAreSkippedWithAWarningNamingTheKey) {
  // Each capture must be ended by GetCapturedStderr before another begins, so the text is fetched
  // once and kept for the searches below.
  testing::internal::CaptureStderr();
  auto read = readPositions(parseLiteral(
      "{'Vantrel': (100.5, 100), 'Mosaic': (10, 20), 'Logging panels': [3, 4], 'Shell': (1, 2, 3),"
      " 'Stage': 'left', 'Status': (True, 1), 5: (1, 1)}"));
  std::string err = testing::internal::GetCapturedStderr();
  // Only two of the seven entries survive. The others fail on a fraction, a wrong length, a text,
  // a boolean coordinate and a key that is not text.
  EXPECT_EQ(read.size(), 2u);
  EXPECT_EQ(read["Mosaic"], (Point{10, 20}));
  EXPECT_EQ(read["Logging panels"], (Point{3, 4})) << "a list serves as well as a group";
  for (const char* bad : {"'Vantrel'", "'Shell'", "'Stage'", "'Status'", "'5'"})
    EXPECT_NE(err.find(std::string("'WindowPositions' entry ") + bad), std::string::npos) << bad << "\n" << err;
  EXPECT_NE(err.find("(100.5, 100)"), std::string::npos) << err;

  testing::internal::CaptureStderr();
  // A stored value that is not a map at all gives no positions and one warning showing the value.
  EXPECT_TRUE(readPositions(Value(3)).empty());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("'WindowPositions' holds 3"), std::string::npos);
}

TEST(WindowPositions, WindowStateAcceptsNumbersAndBooleansOnly) {
  struct Case {
    Value state;
    bool shown;
    // Whether a warning naming the key is expected. Unusable states count as hidden, so the result
    // alone cannot tell them from a plain 0.
    bool warned;
  };
  const Case cases[] = {{Value(0), false, false},    {Value(false), false, false}, {Value(1), true, false},
                        {Value(true), true, false},  {Value("yes"), false, true},  {Value(0.5), false, true},
                        {Value(), false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state.repr());
    testing::internal::CaptureStderr();
    EXPECT_EQ(readShownState("windowStateShell", c.state), c.shown);
    std::string err = testing::internal::GetCapturedStderr();
    // Compared in both directions, so a needless warning for a valid state fails too.
    EXPECT_EQ(err.find("'windowStateShell'") != std::string::npos, c.warned) << err;
  }
}

TEST(WindowPositions, WindowsOffEveryScreenArePutOnThePrimaryOne) {
  // The work area leaves out a strip 30 high at the top of the primary screen, which is why
  // corrected windows land at y = 30 and not 0. The second screen starts where the first ends, at
  // x = 1920.
  const Rect primary{0, 0, 1920, 1200}, work{0, 30, 1920, 1170}, right{1920, 0, 1280, 1024};
  struct Case {
    const char* what;
    Rect window;
    std::vector<Rect> screens;
    // Empty when the window may stay where it is, otherwise its new top left corner.
    std::optional<Point> moved;
  };
  // A window is shifted just far enough to fit: at x = 2400 and 200 wide it goes to 1920 - 200 =
  // 1720 and keeps y = 65. With 40 pixels of title bar showing (x = 1880) it stays, with 20 (x =
  // 1900) it moves. One too large for the work area is aligned to its top left corner.
  const Case cases[] = {
      {"inside", {100, 100, 600, 400}, {primary}, std::nullopt},
      {"default far right", {2400, 65, 200, 100}, {primary}, Point{1720, 65}},
      {"on a second screen", {2400, 65, 200, 100}, {primary, right}, std::nullopt},
      {"from a larger screen", {3000, 1500, 600, 400}, {primary}, Point{1320, 800}},
      {"left and above", {-900, -50, 600, 400}, {primary}, Point{0, 30}},
      {"title bar just showing", {1880, 500, 600, 400}, {primary}, std::nullopt},
      {"title bar too little", {1900, 500, 600, 400}, {primary}, Point{1320, 500}},
      {"title bar above the top", {100, -5, 600, 400}, {primary}, Point{100, 30}},
      {"larger than the screen", {-3000, 50, 2500, 1500}, {primary}, Point{0, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placeOnScreen(c.window, c.screens, work), c.moved);
  }
}
