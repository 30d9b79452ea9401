#include "vantrel/windowPositions.h"

namespace vantrel::windows {

Value positionsToSave(const std::vector<WindowPlace>& windows) {
  Value::Map map;
  bool cameraViewsSeen = false;
  for (const auto& w : windows) {
    std::string key = w.title;
    if (!cameraViewsSeen && key.rfind(CAMERA_VIEWS_PREFIX, 0) == 0) {
      key = CAMERA_VIEWS_KEY;
      cameraViewsSeen = true;
    }
    map.set(Value(key), Value::tuple({w.x, w.y}));
  }
  return Value(std::move(map));
}

bool isShownState(const Value& state) { return state.truthy(); }

}  // namespace vantrel::windows
