/*
 * Fills a StageDeviceUi with callbacks for questions, a busy dialog and drawing, and registers it
 * for the stage drivers. The dialog callbacks move their work to the GUI thread, and the three
 * busy ones share a single weak reference to the dialog.
 */
#include "vantrel/gui/stageDeviceUiHooks.h"

#include <epoxy/gl.h>  // before any wx GL header
#include <wx/progdlg.h>
#include <wx/weakref.h>

#include <memory>

#include "vantrel/devices/stageDeviceUi.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

void installStageDeviceUi() {
  StageDeviceUi ui;
  ui.askPermission = [](const std::string& question) {
    bool answer = false;
    // Capturing the local answer by reference works only because this call waits for the GUI
    // thread to finish.
    callInMainThreadAndWait([&] { answer = getUserPermission(wxString::FromUTF8(question)); });
    return answer;
  };
  // Touched only on the GUI thread; the driver asks from whichever thread runs its command.
  auto busy = std::make_shared<wxWeakRef<wxProgressDialog>>();
  ui.openBusy = [busy](const std::string& title, const std::string& message) {
    callInMainThread([busy, title, message] {
      // An earlier dialog still open is replaced, so at most one is tracked. The weak reference
      // turns null when its dialog is destroyed.
      if (*busy) (*busy)->Destroy();
      *busy = new wxProgressDialog(wxString::FromUTF8(title), wxString::FromUTF8(message), 100, nullptr,
                                   wxPD_APP_MODAL);
      (*busy)->Pulse();
    });
  };
  ui.pulseBusy = [busy] {
    callInMainThread([busy] {
      if (*busy) (*busy)->Pulse();
    });
  };
  ui.closeBusy = [busy] {
    callInMainThread([busy] {
      if (*busy) (*busy)->Destroy();
      *busy = nullptr;
    });
  };
  // Draws directly, with no change of thread, so it needs a current GL context and must be called
  // while the view is being drawn.
  ui.fillQuad = [](const std::array<XYPoint, 4>& corners, const std::array<double, 3>& colour) {
    glColor3d(colour[0], colour[1], colour[2]);
    glBegin(GL_QUADS);
    for (const XYPoint& p : corners) glVertex2d(p.x, p.y);
    glEnd();
  };
  setStageDeviceUi(std::move(ui));
}

}  // namespace vantrel::gui
