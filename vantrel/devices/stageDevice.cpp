/*
 * Splits the configured text into trimmed, non-blank lines on the first call and hands out copies
 * of that cached list, the mutex covering both filling and copying.
 */
#include "vantrel/devices/stageDevice.h"

#include <sstream>

namespace vantrel {

std::vector<std::string> StageDevice::getPrimitives() {
  std::lock_guard l(mutex_);
  if (!primitives_) {
    primitives_.emplace();
    std::istringstream lines(configText("primitives"));
    for (std::string line; std::getline(lines, line);) {
      size_t a = line.find_first_not_of(" \t\r"), b = line.find_last_not_of(" \t\r");
      if (a != std::string::npos) primitives_->push_back(line.substr(a, b - a + 1));
    }
  }
  return *primitives_;
}

}  // namespace vantrel
