#pragma once
// The program's top window until the full main window with its device panels takes its place:
// a frame titled "Vantrel" whose closing ends the program.
#include <wx/frame.h>

namespace vantrel::gui {

class MainFrame : public wxFrame {
 public:
  MainFrame();

 private:
  void onClose(wxCloseEvent& event);
};

}  // namespace vantrel::gui
