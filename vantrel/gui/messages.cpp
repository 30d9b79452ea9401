/*
 * Brings published messages and experiments' questions to the user as dialogs on the GUI thread. A
 * message is queued or shown without a result, while a question blocks the asking thread until it
 * is answered.
 */
#include "vantrel/gui/messages.h"

#include <wx/msgdlg.h>

#include "vantrel/events.h"
#include "vantrel/experiment/experiment.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

void showMessage(const std::string& text, wxWindow* parent) {
  callInMainThread([text, parent] {
    wxMessageDialog dialog(parent, wxString::FromUTF8(text), "Vantrel", wxOK | wxICON_INFORMATION | wxCENTRE);
    showModal(dialog);
  });
}

void installMessageDisplay() {
  events::subscribe(events::SHOW_MESSAGE, [](const events::Event& e) {
    if (e.args.empty()) return;
    showMessage(e.args[0].isString() ? e.args[0].asString() : e.args[0].str());
  });
  // Experiments ask from whichever thread runs them; the dialog belongs to the GUI thread.
  Experiment::setQuestionHook([](const std::string& question) {
    // The waiting call is essential: the lambda writes to this local by reference.
    bool answer = false;
    callInMainThreadAndWait([&] { answer = getUserPermission(wxString::FromUTF8(question)); });
    return answer;
  });
}

}  // namespace vantrel::gui
