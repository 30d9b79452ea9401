#pragma once
// The windows stage drivers use: the homing question, the busy dialog while a stage homes, and
// filled shapes over the macro stage XY view.
namespace vantrel::gui {

void installStageDeviceUi();

}  // namespace vantrel::gui
