#pragma once
// Finds top-level windows of other processes on the X display and closes them as a window
// manager would. Kept apart from the tests because Xlib's macros clash with GoogleTest.
#include <chrono>
#include <string>

namespace vantrel::testsupport {

// Waits up to `limit` for a window titled `title`, then asks it to close (WM_DELETE_WINDOW).
// Returns false if no such window appeared.
bool closeWindowWhenShown(const std::string& title, std::chrono::milliseconds limit);

}  // namespace vantrel::testsupport
