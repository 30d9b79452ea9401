#pragma once
// One excitation light: on for imaging, optionally on continuously, with the exposure time that
// the imager and experiments use.
#include <map>
#include <memory>
#include <set>

#include "vantrel/events.h"
#include "vantrel/handlers/deviceHandler.h"

namespace vantrel {

class LightHandler : public DeviceHandler {
 public:
  struct Callbacks : DeviceHandler::Callbacks {
    // setEnabled (name, on) comes from the base table.
    std::function<void(const std::string& name, const Decimal& time)> setExposureTime;
    std::function<Decimal(const std::string& name)> getExposureTime;
    std::function<void(const std::string& name, bool on)> setExposing;  // optional
  };

  static std::shared_ptr<LightHandler> create(std::string name, std::string groupName, Callbacks callbacks,
                                              double wavelength, const Decimal& exposureTime);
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

  // Toggles continuous exposure on a new background thread.
  void setExposing();
  void setExposingNow();

  void setExposureTime(const Decimal& value, bool outermost = true);
  Decimal getExposureTime();
  Decimal exposureTime() const;  // the last value set
  double getWavelength() const { return wavelength; }
  std::string getSavefileInfo() override;
  void makeInitialPublications() override;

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
};

using LightPtr = std::shared_ptr<LightHandler>;

}  // namespace vantrel
