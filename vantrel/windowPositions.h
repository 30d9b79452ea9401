#pragma once
// The rules for remembering window positions and the visibility of secondary windows, kept
// apart from the toolkit so they can be tested without a display.
#include <string>
#include <vector>

#include "vantrel/util/value.h"

namespace vantrel::windows {

inline constexpr const char* WINDOW_POSITIONS = "WindowPositions";
inline constexpr const char* WINDOW_STATE = "windowState";
// The camera views window puts pixel readouts after this prefix in its title.
inline constexpr const char* CAMERA_VIEWS_PREFIX = "Camera views ";
inline constexpr const char* CAMERA_VIEWS_KEY = "Camera views";

struct WindowPlace {
  std::string title;
  int x = 0;
  int y = 0;
};

// The map title -> (x, y) to store at exit. The first window whose title starts with
// "Camera views " is stored under "Camera views" instead.
Value positionsToSave(const std::vector<WindowPlace>& windows);

// Whether a stored "windowState" value means shown (0 and false mean hidden).
bool isShownState(const Value& state);

}  // namespace vantrel::windows
