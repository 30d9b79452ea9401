#pragma once
// The shortcut keys every main window shares: stage stepping, step sizes, imaging and view
// rescaling, seen before the focused control (a character hook).
#include <array>
#include <functional>
#include <optional>

class wxWindow;

namespace vantrel::gui {

struct Shortcut {
  enum class Kind { RESCALE_VIEWS, CHANGE_MOVER, TRANSFER_IMAGE, RECENTER, STEP, STEP_SIZE, TAKE_IMAGE, NOTHING };
  Kind kind;
  std::array<int, 3> direction{};  // STEP: the axis direction; STEP_SIZE: +1 or -1 in [0]
};

// The shortcut of a key code, or nothing: the key is passed on.
std::optional<Shortcut> shortcutFor(int keyCode);
// Whether a key must reach the focused control untouched: anything typed into a text field,
// Tab and Escape anywhere, and Return, Space and Tab on a push or toggle button.
bool passesThrough(const wxWindow* focused, int keyCode);

// Actions that belong to other windows; unset ones do nothing.
struct KeyboardHooks {
  std::function<void()> rescaleViews;
  std::function<void()> transferCameraImage;
};
KeyboardHooks& keyboardHooks();

// Installs the shortcut handling on `window`, with Ctrl+M opening the window menu and Ctrl+P
// showing or hiding the shell window.
void setKeyboardHandlers(wxWindow* window);

}  // namespace vantrel::gui
