/*
 * Converts window positions to and from their stored form and decides whether a window can be
 * reached on the present screens. positionsToSave() builds the map that readPositions() checks
 * entry by entry on the way back. placeOnScreen() uses stripOnScreen() to judge a position and
 * clampInto() to choose a new one.
 */
#include "vantrel/windowPositions.h"

#include <algorithm>

#include "vantrel/util/userConfig.h"

namespace vantrel::windows {

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The title strip must lie on this one screen: its full height, and MIN_VISIBLE_WIDTH of its width
// or the whole width of a narrower window.
bool stripOnScreen(Rect w, const Rect& s) {
  w.width = std::max(w.width, 1);  // a window not laid out yet counts by its corner
  int left = std::max(w.x, s.x), right = std::min(w.x + w.width, s.x + s.width);
  int needed = std::min(MIN_VISIBLE_WIDTH, w.width);
  return right - left >= needed && w.y >= s.y && w.y + TITLE_STRIP_HEIGHT <= s.y + s.height;
}

// `position` moved as little as possible so that `size` fits from it into [start, start + room).
int clampInto(int position, int size, int start, int room) {
  // Also keeps std::clamp valid, whose upper bound must not be below its lower. Position 1900,
  // size 800, start 0 and room 1920 give 1120.
  if (size >= room) return start;
  return std::clamp(position, start, start + room - size);
}

}  // namespace

bool isRemembered(const std::string& title) { return !startsWith(title, FILE_VIEWER_PREFIX); }

Value positionsToSave(const std::vector<WindowPlace>& windows) {
  Value::Map map;
  bool cameraViewsSeen = false;
  for (const auto& w : windows) {
    if (!isRemembered(w.title)) continue;
    std::string key = w.title;
    // The first such window is stored under the shared key, further ones under their own titles.
    if (!cameraViewsSeen && startsWith(key, CAMERA_VIEWS_PREFIX)) {
      key = CAMERA_VIEWS_KEY;
      cameraViewsSeen = true;
    }
    map.set(Value(key), Value::tuple({w.x, w.y}));
  }
  return Value(std::move(map));
}

std::map<std::string, Point> readPositions(const Value& stored) {
  std::map<std::string, Point> out;
  if (!stored.isMap()) {
    userConfig::warnUnfit(WINDOW_POSITIONS, stored, "a map of window titles to positions (x, y)");
    return out;
  }
  for (const auto& [title, place] : stored.asMap()) {
    std::string name = title.isString() ? title.asString() : title.repr();
    // Booleans are not positions, though they are whole numbers to the literal notation.
    if (!title.isString() || !place.isSequence() || place.size() != 2 || !place[0].isInt() || !place[1].isInt()) {
      userConfig::warnUnfit(WINDOW_POSITIONS, place, "a position (x, y) of two whole numbers", name);
      continue;
    }
    // Limited while still 64 bits wide, so the narrowing to int cannot change the value.
    out[name] = Point{int(std::clamp<int64_t>(place[0].asInt(), -1'000'000, 1'000'000)),
                      int(std::clamp<int64_t>(place[1].asInt(), -1'000'000, 1'000'000))};
  }
  return out;
}

bool readShownState(const std::string& key, const Value& state) {
  if (state.isBool() || state.isInt()) return state.truthy();
  userConfig::warnUnfit(key, state, "0, 1, False or True");
  return false;
}

std::optional<Point> placeOnScreen(const Rect& window, const std::vector<Rect>& screens, const Rect& primaryArea) {
  // One screen that shows enough of the strip is sufficient; no value then tells the caller to
  // leave the window where it is.
  for (const Rect& s : screens)
    if (stripOnScreen(window, s)) return std::nullopt;
  return Point{clampInto(window.x, window.width, primaryArea.x, primaryArea.width),
               clampInto(window.y, window.height, primaryArea.y, primaryArea.height)};
}

}  // namespace vantrel::windows
