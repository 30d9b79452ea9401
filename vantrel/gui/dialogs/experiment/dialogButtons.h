#pragma once
// What the experiment dialogs share around their fields.
#include <functional>

class wxDialog;
class wxSizer;

namespace vantrel::gui {

// The bottom row: "Reset" (tooltip "Reload this window with all default values"), a stretch,
// "Cancel" (hides the dialog) and "Start" (tooltip "Start the experiment").
wxSizer* makeExperimentButtons(wxDialog* dialog, std::function<void()> reset, std::function<void()> start);

// Closing the window hides it: the one dialog keeps its fields for the next time.
void hideOnClose(wxDialog* dialog);

}  // namespace vantrel::gui
