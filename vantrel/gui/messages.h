#pragma once
// Messages that core code publishes for the user, shown in message boxes.
#include <string>

class wxWindow;

namespace vantrel::gui {

// Shows `text` in a modal message box on the GUI thread (at once when called there).
void showMessage(const std::string& text, wxWindow* parent = nullptr);

// Shows every "show message" publication from now on, and answers the questions experiments put
// to the user (OK/Cancel) with a warning dialog on the GUI thread. Start-up calls it once.
void installMessageDisplay();

}  // namespace vantrel::gui
