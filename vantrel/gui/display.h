#pragma once
// Whether the program can show windows at all.

namespace vantrel::gui {

// Whether the X display that the toolkit will use can be opened. The toolkit runs on X11 even
// under Wayland, so this is the display that counts.
bool displayAvailable();

}  // namespace vantrel::gui
