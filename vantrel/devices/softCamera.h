#pragma once
// The older driver for software-triggered cameras whose server publishes the object "vexoCam":
// its own method names, images pushed as ("new image", image, timestamp).
#include <atomic>
#include <memory>

#include "vantrel/devices/cameraDevice.h"
#include "vantrel/devices/listener.h"
#include "vantrel/events.h"
#include "vantrel/handlers/deviceLink.h"
#include "vantrel/remote/deviceServer.h"
#include "vantrel/util/ndarray.h"

namespace vantrel {

class CameraHandler;

// `image` turned and mirrored by a camera transform: a quarter turn first (the last column
// becomes the first row), then left-right, then up-down.
std::shared_ptr<NdArray> orientImage(const NdArray& image, const Orientation& transform);

class SoftCamera : public CameraDevice {
 public:
  static constexpr const char* OBJECT_NAME = "vexoCam";
  SoftCamera(std::string name, DeviceConfigMap config);
  ~SoftCamera() override;

  // "dummy take image": a soft trigger while enabled.
  void performSubscriptions() override;
  std::vector<HandlerPtr> getHandlers() override;

  bool setEnabled(bool on);
  bool isEnabled() const { return enabled_; }
  // ("new image", image, timestamp) from the server; other actions are ignored.
  void receiveData(const Value::List& args);
  const std::shared_ptr<DeviceLink>& link() const { return link_; }

 private:
  std::shared_ptr<DeviceLink> link_;
  std::shared_ptr<remote::SoftCameraServer> server_;
  std::unique_ptr<Listener> listener_;
  Listener::Callback receiver_;
  std::shared_ptr<CameraHandler> handler_;
  std::atomic<bool> enabled_{false};
  events::SubscriptionId triggerSubscription_ = 0;
};

}  // namespace vantrel
