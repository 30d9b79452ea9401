/*
 * Hands the nanomover a yes/no question that blocks the calling thread until the GUI thread has
 * answered, which keeps the by-reference capture valid.
 */
#include "vantrel/gui/nanomoverUi.h"

#include "vantrel/devices/nanomover.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

void installNanomoverUi() {
  Nanomover::setAsk([](const std::string& text, const std::string& title) {
    bool answer = false;
    callInMainThreadAndWait(
        [&] { answer = getUserPermission(wxString::FromUTF8(text), wxString::FromUTF8(title)); });
    return answer;
  });
}

}  // namespace vantrel::gui
