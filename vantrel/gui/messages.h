#pragma once
// Messages that core code publishes for the user, shown in message boxes.
#include <string>

class wxWindow;

namespace vantrel::gui {

// Shows `text` in a modal message box on the GUI thread (at once when called there).
void showMessage(const std::string& text, wxWindow* parent = nullptr);

// Shows every "show message" publication from now on (start-up calls it once).
void installMessageDisplay();

}  // namespace vantrel::gui
