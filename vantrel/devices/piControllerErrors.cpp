/*
 * Sorts the PI controller's numeric error codes into harmless and real ones and gives each a
 * readable text.
 */
#include "vantrel/devices/piControllerErrors.h"

#include <fmt/format.h>

#include <map>

namespace vantrel {

// A requested stop leaves code 10 behind, so it passes like 0; 5, -1024 and codes the table below
// lacks all give true.
bool isPiControllerError(int code) { return code != PI_NO_ERROR && code != PI_STOPPED_BY_COMMAND; }

std::string describePiError(int code) {
  // Built during the first call and only read afterwards; the language makes concurrent first
  // callers wait for that one construction.
  static const std::map<int, std::string> TEXTS = {
      {1, "Syntax error"},
      {2, "Unknown command"},
      {3, "Command too long"},
      {4, "Error while scanning"},
      {5, "Can't move because servo is off or axis has no reference. Most likely the axis needs to be rehomed; "
          "remove the objective from its mount (or otherwise ensure no collision is possible with the sample "
          "holder, e.g. raise the Picomotors) and then do sendXYCommand('FRF'). Please know what you are doing "
          "before you try this."},
      {7, "Position out of limits"},
      {8, "Velocity out of limits"},
      {10, "Controller was stopped by command"},
      {15, "Invalid axis"},
      {17, "Parameter out of range"},
      {23, "Invalid axis"},
      {24, "Incorrect number of parameters"},
      {25, "Invalid floating-point number"},
      {26, "Missing parameter"},
      {-1024, "Position error too large; servo automatically switched off"},
  };
  auto it = TEXTS.find(code);
  return it != TEXTS.end() ? it->second : fmt::format("Unknown error code [{}]", code);
}

}  // namespace vantrel
