#pragma once
// Fixed filter sets from the configuration: `cameras` lists the camera devices, every other key
// is one drawer listing "dye: wavelength" for each camera in the same order.
#include "vantrel/devices/device.h"
#include "vantrel/handlers/drawer.h"

namespace vantrel {

class Drawer : public Device {
 public:
  Drawer(std::string name = "drawer", DeviceConfigMap config = {});
  std::vector<HandlerPtr> getHandlers() override;
  const std::vector<DrawerSettings>& drawers() const { return drawers_; }

 private:
  std::vector<DrawerSettings> drawers_;
};

// The pieces of `text` between separators (any of `separators`, each optionally followed by
// spaces); empty pieces are dropped.
std::vector<std::string> splitList(const std::string& text, const std::string& separators);

}  // namespace vantrel
