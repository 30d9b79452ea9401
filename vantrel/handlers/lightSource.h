#pragma once
// One excitation light: on for imaging, optionally on continuously, with the exposure time that
// the imager and experiments use.
#include <map>
#include <memory>
#include <set>

#include "vantrel/events.h"
#include "vantrel/handlers/deviceHandler.h"

namespace vantrel {

class ExecutorHandler;
class TriggerProxy;

class LightHandler : public DeviceHandler {
 public:
  struct Callbacks : DeviceHandler::Callbacks {
    // setEnabled (name, on) comes from the base table.
    std::function<void(const std::string& name, const Decimal& time)> setExposureTime;
    std::function<Decimal(const std::string& name)> getExposureTime;
    std::function<void(const std::string& name, bool on)> setExposing;  // optional
  };

  // With a trigger handler (an executor) and a line, the light registers on that digital line:
  // triggerNow pulses it, continuous exposure drives it (unless the callbacks switch it
  // themselves) and "user abort" sets it low.
  static std::shared_ptr<LightHandler> create(std::string name, std::string groupName, Callbacks callbacks,
                                              double wavelength, const Decimal& exposureTime,
                                              const std::shared_ptr<ExecutorHandler>& trigHandler = nullptr,
                                              const Value& trigLine = Value());
  ~LightHandler() override;

  const double wavelength;
  const Decimal defaultExposureTime;

  // A STATES value: enabled (on for imaging), constant (exposing continuously) or disabled.
  void setEnabled(int newState);
  bool getIsEnabled() const { return state() == STATES::enabled; }
  bool getIsExposingContinuously() const { return state() == STATES::constant; }
  bool hasEnabledQuery() const override { return true; }
  bool hasEnabledSetter() const override { return true; }
  bool queryEnabled() override { return getIsEnabled(); }
  void applyEnabled(bool enable) override { setEnabled(enable ? STATES::enabled : STATES::disabled); }

  // Fires the light's trigger line once; nothing without a line.
  void triggerNow();
  std::shared_ptr<TriggerProxy> triggerProxy() const { return triggerProxy_; }

  // Toggles continuous exposure on a new background thread.
  void setExposing();
  void setExposingNow();

  void setExposureTime(const Decimal& value, bool outermost = true);
  Decimal getExposureTime();
  Decimal exposureTime() const;  // the last value set
  double getWavelength() const { return wavelength; }
  std::string getSavefileInfo() override;
  void publishStatus() override;

  void onSaveSettings(Value::Map& settings) override;
  void onLoadSettings(const Value::Map& settings) override;

  // Lights behind one shutter share one exposure time. `shutterSetExposure` (optional) sets
  // the shutter device's own exposure time.
  static void addShutter(const void* shutter, const std::vector<std::shared_ptr<LightHandler>>& lights,
                         std::function<void(const Decimal&)> shutterSetExposure = {});

 private:
  LightHandler(std::string name, std::string groupName, Callbacks callbacks, double wavelength,
               const Decimal& exposureTime);

  Callbacks callbacks_;
  std::mutex enableLock_;
  mutable std::mutex mutex_;
  Decimal exposureTime_;
  std::shared_ptr<TriggerProxy> triggerProxy_;
  events::SubscriptionId abortSubscription_ = 0;
};

using LightPtr = std::shared_ptr<LightHandler>;

}  // namespace vantrel
