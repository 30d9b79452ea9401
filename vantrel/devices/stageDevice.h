#pragma once
// The base of stage devices: the drawing primitives of the stage (circles and rectangles the
// stage displays draw), read from the configuration key `primitives`, one per non-empty line.
#include <mutex>
#include <optional>

#include "vantrel/devices/device.h"

namespace vantrel {

class StageDevice : public Device {
 public:
  using Device::Device;
  // Read on first call, then reused.
  std::vector<std::string> getPrimitives();

 private:
  std::mutex mutex_;
  std::optional<std::vector<std::string>> primitives_;
};

}  // namespace vantrel
