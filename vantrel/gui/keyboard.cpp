/*
 * Handles the shortcut keys of a window before its focused control sees them.
 * setKeyboardHandlers() tries the Ctrl accelerators first, then asks shortcutFor() for a meaning
 * and passesThrough() whether the focused control has a prior claim, and lets run() carry out what
 * is left. A key that is acted on is not skipped, so it goes no further.
 */
#include "vantrel/gui/keyboard.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/event.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/window.h>

#include "vantrel/gui/windowMenu.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

// Only the key code counts, not the modifiers, so Shift+Up steps just as Up does.
std::optional<Shortcut> shortcutFor(int key) {
  using K = Shortcut::Kind;
  switch (key) {
    case WXK_NUMPAD_MULTIPLY: return Shortcut{K::RESCALE_VIEWS};
    case WXK_NUMPAD_DIVIDE: return Shortcut{K::CHANGE_MOVER};
    case WXK_NUMPAD_DECIMAL: return Shortcut{K::TRANSFER_IMAGE};
    case WXK_NUMPAD_SUBTRACT: return Shortcut{K::RECENTER};
    case WXK_DOWN: return Shortcut{K::STEP, {0, 0, -1}};
    case WXK_UP: return Shortcut{K::STEP, {0, 0, 1}};
    case WXK_NUMPAD2: return Shortcut{K::STEP, {0, -1, 0}};
    case WXK_NUMPAD8: return Shortcut{K::STEP, {0, 1, 0}};
    case WXK_NUMPAD4: return Shortcut{K::STEP, {1, 0, 0}};
    case WXK_NUMPAD6: return Shortcut{K::STEP, {-1, 0, 0}};
    case WXK_NUMPAD3: return Shortcut{K::STEP_SIZE, {-1, 0, 0}};
    case WXK_NUMPAD9: return Shortcut{K::STEP_SIZE, {1, 0, 0}};
    // Unlike an empty result, NOTHING consumes the key: it does no work but does not reach the
    // focused control either.
    case WXK_NUMPAD5: return Shortcut{K::NOTHING};
    case WXK_NUMPAD_ADD:
    case WXK_NUMPAD0: return Shortcut{K::TAKE_IMAGE};
    default: return std::nullopt;
  }
}

bool passesThrough(const wxWindow* focused, int key) {
  if (key == WXK_TAB || key == WXK_ESCAPE) return true;
  // With no focus the pointer is null and the casts fail, so only Tab and Escape pass.
  if (dynamic_cast<const wxTextCtrl*>(focused) || dynamic_cast<const wxComboBox*>(focused)) return true;
  bool isButton = dynamic_cast<const wxButton*>(focused) || dynamic_cast<const wxToggleButton*>(focused);
  return isButton && (key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_SPACE);
}

KeyboardHooks& keyboardHooks() {
  static KeyboardHooks hooks;
  return hooks;
}

namespace {
// Stage and imager are looked up at each key press; while one does not exist, its keys are
// consumed without effect.
void run(const Shortcut& s) {
  using K = Shortcut::Kind;
  auto hook = [](const std::function<void()>& f) {
    if (f) f();
  };
  switch (s.kind) {
    case K::RESCALE_VIEWS: hook(keyboardHooks().rescaleViews); break;
    case K::TRANSFER_IMAGE: hook(keyboardHooks().transferCameraImage); break;
    case K::CHANGE_MOVER: if (stageMover::exists()) stageMover::get().changeMover(); break;
    case K::RECENTER: if (stageMover::exists()) stageMover::get().recenterFineMotion(); break;
    case K::STEP: if (stageMover::exists()) stageMover::get().step(s.direction); break;
    case K::STEP_SIZE: if (stageMover::exists()) stageMover::get().changeStepSize(s.direction[0]); break;
    case K::TAKE_IMAGE: if (imager::exists()) imager::get().takeImage(false); break;
    case K::NOTHING: break;
  }
}
}  // namespace

void setKeyboardHandlers(wxWindow* window) {
  window->Bind(wxEVT_CHAR_HOOK, [window](wxKeyEvent& event) {
    int key = event.GetKeyCode();
    // The window-wide accelerators come first, whatever control has the focus.
    if (event.GetModifiers() == wxMOD_CONTROL && (key == 'M' || key == 'P')) {
      try {
        if (key == 'M')
          martialWindows(window);
        else
          showHideShell(window);
      } catch (...) {
        reportCurrentException(key == 'M' ? "Window menu" : "Shell window");
      }
      // Returning without Skip() consumes the key, even when the action failed.
      return;
    }
    std::optional<Shortcut> shortcut = shortcutFor(key);
    if (!shortcut || passesThrough(wxWindow::FindFocus(), key)) {
      // Skip() lets the toolkit go on to deliver the key to the focused control; without it,
      // typing in text fields would be lost.
      event.Skip();
      return;
    }
    try {
      run(*shortcut);
    } catch (...) {
      // Failures are reported here so that no exception leaves the event handler.
      reportCurrentException("Shortcut key");
    }
  });
}

}  // namespace vantrel::gui
