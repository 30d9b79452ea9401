#include "vantrel/gui/display.h"

// Xlib's macros (None, Status, Bool...) stay in this file.
#include <X11/Xlib.h>

namespace vantrel::gui {

bool displayAvailable() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

}  // namespace vantrel::gui
