/*
 * Builds a small captioned frame and announces the program's exit when the user closes it.
 */
#include "vantrel/gui/mainFrame.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "vantrel/events.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

MainFrame::MainFrame() : wxFrame(nullptr, wxID_ANY, "Vantrel", wxDefaultPosition, wxSize(850, 200)) {
  auto* panel = new wxPanel(this);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(panel, wxID_ANY, "Vantrel microscope control"), 0, wxALL, 12);
  panel->SetSizer(sizer);
  Bind(wxEVT_CLOSE_WINDOW, &MainFrame::onClose, this);
}

void MainFrame::onClose(wxCloseEvent& event) {
  try {
    events::publish(events::PROGRAM_EXIT);
  } catch (...) {
    // Whatever a subscriber throws is reported here, so Skip is still reached; it lets the default
    // close handling destroy the frame.
    reportCurrentException("Error while closing the main window");
  }
  event.Skip();
}

}  // namespace vantrel::gui
