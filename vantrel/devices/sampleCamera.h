#pragma once
// A simulated camera looking at the simulated sample: each image shows the sample where the stage
// is, at the current objective's pixel size, focused at the stage's Z, lit by the enabled lights.
// It takes an image on "dummy take image" and, when it has a trigger line on a played-back timing
// board, on every rising edge of that line, so experiments run on it.
#include <mutex>
#include <optional>

#include "vantrel/devices/device.h"
#include "vantrel/devices/simulatedSample.h"
#include "vantrel/handlers/camera.h"

namespace vantrel {

inline constexpr const char* SAMPLE_CAMERA_CLASS = "vantrel.devices.sampleCamera.SampleCamera";

class SampleCamera : public Device {
 public:
  SampleCamera(std::string name, DeviceConfigMap config = {});
  ~SampleCamera() override;
  void performSubscriptions() override;
  std::vector<HandlerPtr> getHandlers() override;

  const SimulatedSample& sample() const { return sample_; }
  // Renders and publishes one image when the camera is enabled.
  void takeImage();
  // The light on the sample: for each enabled light with a wavelength, its power as a fraction
  // of its maximum (1 for a light without power control).
  static double lightOnSample();
  // The stripes on the sample now, when an "SI angle" or "SI phase" positioner (the handlers named
  // by "siangle" and "siphase") exists: the angle index is the angle positioner's nearest table
  // position (its position rounded without a table), the phase index the phase positioner's
  // position; no pattern otherwise.
  std::optional<StripePattern> currentPattern() const;

 private:
  SimulatedSample sample_;
  std::optional<SensorMaps> sensor_;  // made once: its pixels never change
  StripePattern stripes_;             // period and depths; angle and phase are set per image
  std::string angleName_ = "SI angle", phaseName_ = "SI phase";
  int numAngles_ = 3, numPhases_ = 5;
  double firstAngle_ = 0;             // radians
  int width_ = 512, height_ = 512;
  std::mutex mutex_;
  Decimal exposureTime_ = Decimal(100);
  bool ready_ = false;
  std::shared_ptr<CameraHandler> handler_;
  std::optional<int> triggerLine_;
  std::string outputEvent_;
  uint64_t takeSubscription_ = 0, lineSubscription_ = 0;
};

}  // namespace vantrel
