#pragma once
// Remembering where the top-level windows are between runs (the user setting "WindowPositions").
#include <vector>

class wxTopLevelWindow;

namespace vantrel::gui {

// Every top-level window that exists now, dialogs included.
std::vector<wxTopLevelWindow*> topLevelWindows();

// Moves every top-level window whose title has a usable stored position there; then any
// top-level window that is on no current screen, at its stored or its own position, is put on
// the primary screen.
void restoreWindowPositions();

// Stores the position of every top-level window except the start-up progress dialog and the
// file viewers.
void storeWindowPositions();

}  // namespace vantrel::gui
