#pragma once
// Four simulated cameras that answer "dummy take image" with a bar pattern turned 10 degrees
// further on every image.
#include <array>
#include <atomic>
#include <mutex>

#include "vantrel/devices/device.h"
#include "vantrel/handlers/camera.h"

namespace vantrel {

class DummyCamera : public Device {
 public:
  static constexpr int NUM_CAMERAS = 4;
  static constexpr int BAR_COUNT = 16;

  DummyCamera(std::string name = "dummy camera manager", DeviceConfigMap config = {});
  ~DummyCamera() override;
  void performSubscriptions() override;
  std::vector<HandlerPtr> getHandlers() override;

  // How long enabling a camera takes; the real wait a person sees, shortened by tests.
  double enableDelaySeconds = 1.0;

  // Publishes one image per ready camera (or only for `only`, when given and ready).
  void takeImages(const HandlerPtr& only = nullptr);

 private:
  std::vector<std::string> sizes_ = {"512x512", "256x512"};
  std::mutex mutex_;
  Decimal exposureTime_ = Decimal(100);
  std::array<int, NUM_CAMERAS> sizeIndex_{};
  std::array<bool, NUM_CAMERAS> ready_{};
  std::atomic<int64_t> imageCount_{0};
  std::vector<std::shared_ptr<CameraHandler>> handlers_;
  uint64_t subscription_ = 0;
};

// The simulated test image: columns sin(i * pi / bars), rotated about the centre by
// `degrees` with bilinear interpolation (0 outside), scaled to the full 16-bit range.
std::shared_ptr<NdArray> makeTestPattern(int width, int height, double degrees, int bars = DummyCamera::BAR_COUNT);

}  // namespace vantrel
