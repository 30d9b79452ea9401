/*
 * Opens a viewer for each dropped file, handling failures one file at a time so that one bad file
 * does not keep the rest from opening.
 */
#include "vantrel/gui/viewFileDropTarget.h"

#include <wx/msgdlg.h>

#include "vantrel/gui/fileViewerWindow.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

bool ViewFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& filenames) {
  for (const wxString& name : filenames) {
    try {
      new FileViewer(name.utf8_string(), parent_);
    } catch (...) {
      std::string message = currentExceptionMessage();
      reportCurrentException("Failed to open " + name.utf8_string());
      wxMessageBox(wxString::FromUTF8(message), "Cannot open file", wxOK | wxICON_ERROR, parent_);
    }
  }
  // Accepts the drop even when some files failed.
  return true;
}

}  // namespace vantrel::gui
