#pragma once
// What the PI motion controller's error codes (its reply to "ERR?") mean.
#include <string>

namespace vantrel {

// The controller ran the command: no error, or stopped on request ("HLT").
inline constexpr int PI_NO_ERROR = 0;
inline constexpr int PI_STOPPED_BY_COMMAND = 10;
// The axes are not referenced (or their servos are off): homing cures it.
inline constexpr int PI_NOT_REFERENCED = 5;

bool isPiControllerError(int code);
// The code's text; "Unknown error code [<code>]" for codes the table lacks.
std::string describePiError(int code);

}  // namespace vantrel
