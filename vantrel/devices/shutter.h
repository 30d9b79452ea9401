#pragma once
// A shutter in front of one or more light sources: it opens for imaging while any of its lights
// is enabled, and for experiments. This base drives no hardware and only reports what it would do.
#include <memory>
#include <mutex>
#include <vector>

#include "vantrel/devices/device.h"
#include "vantrel/events.h"
#include "vantrel/util/decimal.h"

namespace vantrel {

class LightHandler;

inline constexpr const char* SHUTTER_CLASS = "vantrel.devices.shutter.ShutterDevice";

class ShutterDevice : public Device {
 public:
  ShutterDevice(std::string name, DeviceConfigMap config);
  ~ShutterDevice() override;

  void performSubscriptions() override;
  // Finds its lights among the handlers and becomes their shutter.
  void finalizeInitialization() override;

  virtual void enableTrigger(bool enable = true);
  virtual void setExposureTime(const Decimal& time);
  virtual void cleanupAfterExperiment() {}

  std::vector<std::shared_ptr<LightHandler>> lights() const;
  // "lights": names separated by ",", ";", ":" or a blank, each followed by optional blanks.
  static std::vector<std::string> parseLightNames(const std::string& text);

 private:
  void onLightEnable(const events::Event& event);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<LightHandler>> lights_;
  std::vector<std::pair<const char*, events::SubscriptionId>> subscriptions_;
};

}  // namespace vantrel
