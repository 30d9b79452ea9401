#pragma once
// The simulated imager: taking an image publishes "dummy take image", which the simulated
// cameras answer with one image each.
#include "vantrel/devices/device.h"

namespace vantrel {

inline constexpr const char* DUMMY_TAKE_IMAGE = "dummy take image";

class DummyImagerDevice : public Device {
 public:
  using Device::Device;
  std::vector<HandlerPtr> getHandlers() override;
};

}  // namespace vantrel
