#pragma once
// The nanomover's question to the user (whether to exercise the stage), asked with the
// program's permission dialog on the GUI thread.
namespace vantrel::gui {

void installNanomoverUi();

}  // namespace vantrel::gui
