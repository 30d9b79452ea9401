#pragma once
// Finds top-level windows of other processes on the X display and closes them as a window
// manager would. Kept apart from the tests because Xlib's macros clash with GoogleTest.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::testsupport {

// Waits up to `limit` for a window titled `title`, then asks it to close (WM_DELETE_WINDOW).
// Returns false if no such window appeared.
bool closeWindowWhenShown(const std::string& title, std::chrono::milliseconds limit);

// What the X server shows in a screen rectangle, as RGB bytes row by row (empty on failure):
// the pixels a person would see, whatever drew them.
std::vector<uint8_t> grabScreen(int x, int y, int width, int height);

}  // namespace vantrel::testsupport
