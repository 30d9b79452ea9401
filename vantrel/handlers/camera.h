#pragma once
// One camera: enabling, exposure and readout times, image size, trigger mode, and the dye and
// emission wavelength in front of it. Images never pass through the handler: the device
// publishes "new image <camera name>".
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/events.h"
#include "vantrel/handlers/deviceHandler.h"
#include "vantrel/util/colors.h"

namespace vantrel {

class ExecutorHandler;
class TriggerProxy;

// Trigger modes.
inline constexpr int TRIGGER_AFTER = 0;
inline constexpr int TRIGGER_BEFORE = 1;
inline constexpr int TRIGGER_DURATION = 2;
inline constexpr int TRIGGER_SOFT = 3;
inline constexpr int TRIGGER_DURATION_PSEUDOGLOBAL = 4;

class CameraHandler : public DeviceHandler {
 public:
  struct Callbacks : DeviceHandler::Callbacks {
    std::function<std::pair<int, int>(const std::string& name)> getImageSize;  // (width, height)
    std::function<Decimal(const std::string& name, bool isExact)> getTimeBetweenExposures;
    std::function<Decimal(const std::string& name)> getMinExposureTime;  // optional
    std::function<void(const std::string& name, const Decimal& time)> setExposureTime;
    std::function<Decimal(const std::string& name, bool isExact)> getExposureTime;
    std::function<std::vector<std::string>(const std::string& name)> getImageSizes;
    std::function<void(const std::string& name, const std::string& size)> setImageSize;
    std::function<void(const std::string& name, const Value& experiment)> prepareForExperiment;
    std::function<void()> softTrigger;  // optional
  };

  // Use create(): the handler subscribes itself and may register an imager in the depot.
  // With a trigger handler (an executor) and a line, the camera registers on that digital line
  // and triggerNow pulses it; otherwise a "softTrigger" callback gets its own imager handler.
  static std::shared_ptr<CameraHandler> create(std::string name, std::string groupName, Callbacks callbacks,
                                               int exposureMode,
                                               const std::shared_ptr<ExecutorHandler>& trigHandler = nullptr,
                                               const Value& trigLine = Value());
  ~CameraHandler() override;

  void setEnabled(bool shouldEnable = true);
  bool getIsEnabled() const;
  bool hasEnabledQuery() const override { return true; }
  bool hasEnabledSetter() const override { return true; }
  bool queryEnabled() override { return getIsEnabled(); }
  void applyEnabled(bool enable) override { setEnabled(enable); }

  std::pair<int, int> getImageSize();
  std::vector<std::string> getImageSizes();
  void setImageSize(const std::string& size);
  void setExposureTime(const Decimal& time);
  Decimal getExposureTime(bool isExact = false);
  Decimal getTimeBetweenExposures(bool isExact = false);
  Decimal getMinExposureTime(bool isExact = false);
  void prepareForExperiment(const Value& experiment);

  // The device's software trigger, when it has one (experiments fire it for entries no
  // executor can run).
  bool hasSoftTrigger() const { return bool(callbacks_.softTrigger); }
  void softTrigger() { callbacks_.softTrigger(); }
  // Fires the camera's trigger line once; nothing without a line.
  void triggerNow();
  std::shared_ptr<TriggerProxy> triggerProxy() const { return triggerProxy_; }

  int exposureMode() const;
  void setExposureMode(int mode);

  // Stores the dye and wavelength in front of the camera and publishes "filter change".
  void updateFilter(std::optional<std::string> dye, std::optional<double> wavelength = std::nullopt);
  std::optional<std::string> dye() const;
  std::optional<double> wavelength() const;
  Rgb color() const;
  std::string descriptiveName() const;

  void onSaveSettings(Value::Map& settings) override;
  void onLoadSettings(const Value::Map& settings) override;

 private:
  CameraHandler(std::string name, std::string groupName, Callbacks callbacks, int exposureMode);
  void subscribeSoftTrigger();

  Callbacks callbacks_;
  mutable std::mutex mutex_;
  bool isEnabled_ = false;
  int exposureMode_;
  std::optional<std::string> dye_;
  std::optional<double> wavelength_;
  events::SubscriptionId prepareSubscription_ = 0;
  events::SubscriptionId softTriggerSubscription_ = 0;
  std::shared_ptr<TriggerProxy> triggerProxy_;
};

}  // namespace vantrel
