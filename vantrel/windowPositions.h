#pragma once
// The rules for remembering window positions and the visibility of secondary windows, kept
// apart from the toolkit so they can be tested without a display.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/util/value.h"

namespace vantrel::windows {

inline constexpr const char* WINDOW_POSITIONS = "WindowPositions";
inline constexpr const char* WINDOW_STATE = "windowState";
// The camera views window puts pixel readouts after this prefix in its title.
inline constexpr const char* CAMERA_VIEWS_PREFIX = "Camera views ";
inline constexpr const char* CAMERA_VIEWS_KEY = "Camera views";
// File viewers come and go with their files: their places are not remembered.
inline constexpr const char* FILE_VIEWER_PREFIX = "Viewer for ";
// A window counts as on a screen when a strip this wide and this high at its top (where the
// title bar is) lies on one.
inline constexpr int MIN_VISIBLE_WIDTH = 40;
inline constexpr int TITLE_STRIP_HEIGHT = 20;

struct WindowPlace {
  std::string title;
  int x = 0;
  int y = 0;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Whether the place of a window with this title is remembered.
bool isRemembered(const std::string& title);

// The map title -> (x, y) to store at exit. The first window whose title starts with
// "Camera views " is stored under "Camera views" instead; file viewers are left out.
Value positionsToSave(const std::vector<WindowPlace>& windows);

// The usable entries of the stored "WindowPositions" value, by title. An entry that is not a
// pair of whole numbers, or a value that is not a map, is reported naming the key and ignored.
std::map<std::string, Point> readPositions(const Value& stored);

// Whether the stored "windowState" value under `key` means shown: 0 and false mean hidden, other
// whole numbers and true shown. Any other value is reported naming the key and means hidden.
bool readShownState(const std::string& key, const Value& state);

// Where a window with the frame `window` must move to be reachable: nothing when it is on one of
// `screens`; otherwise its position moved into `primaryArea` (the primary screen's work area),
// as little as possible.
std::optional<Point> placeOnScreen(const Rect& window, const std::vector<Rect>& screens, const Rect& primaryArea);

}  // namespace vantrel::windows
