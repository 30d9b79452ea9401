/*
 * Builds the button row of the experiment dialogs and makes an ordinary close hide the dialog.
 * Reset and Start run the caller's functions through guarded; Cancel just hides the dialog, so its
 * controls keep their contents.
 */
#include "vantrel/gui/dialogs/experiment/dialogButtons.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

#include "vantrel/gui/guiUtils.h"

namespace vantrel::gui {

// The row is returned unattached: the caller must add it to a sizer of the dialog.
wxSizer* makeExperimentButtons(wxDialog* dialog, std::function<void()> reset, std::function<void()> start) {
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* resetButton = new wxButton(dialog, wxID_ANY, "Reset");
  resetButton->SetToolTip("Reload this window with all default values");
  resetButton->Bind(wxEVT_BUTTON, guarded("Reset", std::move(reset)));
  buttons->Add(resetButton, 0, wxALL, 5);
  buttons->AddStretchSpacer();
  auto* cancel = new wxButton(dialog, wxID_ANY, "Cancel");
  cancel->Bind(wxEVT_BUTTON, [dialog](wxCommandEvent&) { dialog->Hide(); });
  buttons->Add(cancel, 0, wxALL, 5);
  auto* startButton = new wxButton(dialog, wxID_ANY, "Start");
  startButton->SetToolTip("Start the experiment");
  startButton->Bind(wxEVT_BUTTON, guarded("Start", std::move(start)));
  buttons->Add(startButton, 0, wxALL, 5);
  return buttons;
}

void hideOnClose(wxDialog* dialog) {
  dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent& e) {
    // A close that cannot be vetoed has to go through, so it is left to the default handling.
    if (e.CanVeto()) {
      dialog->Hide();
      e.Veto();
    } else {
      e.Skip();
    }
  });
}

}  // namespace vantrel::gui
