#pragma once
// The base of camera devices: the camera's own image orientation from the configuration,
// combined with the light path's, and the dye and wavelength it starts with.
#include <array>
#include <mutex>
#include <optional>

#include "vantrel/devices/device.h"

namespace vantrel {

using Orientation = std::array<bool, 3>;  // flip left-right, flip up-down, rotate 90 degrees

// "(lr, ud, rot)": three integers 0 or 1 in parentheses separated by commas.
Orientation parseTransform(const std::string& text);

// Each flag is the exclusive-or of the two; two quarter turns make a half turn, which inverts
// both flips.
Orientation combineTransforms(const Orientation& base, const Orientation& path);

class CameraDevice : public Device {
 public:
  CameraDevice(std::string name, DeviceConfigMap config);

  Orientation baseTransform() const { return baseTransform_; }
  Orientation currentTransform() const;
  // Combines the base orientation with the light path's and stores the result.
  virtual void updateTransform(const Orientation& pathTransform);
  // Gives this device's camera handler the configured dye and wavelength, unless it has some.
  void finalizeInitialization() override;

 private:
  Orientation baseTransform_{};
  mutable std::mutex mutex_;
  Orientation transform_{};
};

}  // namespace vantrel
