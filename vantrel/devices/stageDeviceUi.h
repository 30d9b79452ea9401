#pragma once
// What stage drivers ask of the windows: a question to the user, a busy dialog while the stage
// homes, and filling shapes over the macro stage view. The gui library installs these hooks at
// start-up (installStageDeviceUi); unset, a question is declined and nothing is shown or drawn.
#include <array>
#include <functional>
#include <string>

#include "vantrel/devices/bannedZones.h"

namespace vantrel {

struct StageDeviceUi {
  // An OK/Cancel question, answered on the GUI thread; true for OK.
  std::function<bool(const std::string& question)> askPermission;
  // A busy dialog that shows no progress, only that something runs: opened, pulsed, closed.
  std::function<void(const std::string& title, const std::string& message)> openBusy;
  std::function<void()> pulseBusy;
  std::function<void()> closeBusy;
  // Fills the quadrilateral with the colour (red, green, blue from 0 to 1) in the drawing under
  // way; called only while the macro stage XY view draws, on its thread, in stage micrometres.
  std::function<void(const std::array<XYPoint, 4>& corners, const std::array<double, 3>& colour)> fillQuad;
};

void setStageDeviceUi(StageDeviceUi ui);
// A copy of the installed hooks.
StageDeviceUi stageDeviceUi();

}  // namespace vantrel
