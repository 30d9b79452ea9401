/*
 * Describes a light that has no controls of its own: switching it only waits half a second, and
 * the exposure time is merely remembered, under mutex_. The configuration may name another
 * device's executor handler and a line as its trigger.
 */
#include "vantrel/devices/light.h"

#include "vantrel/depot.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/util/clock.h"

namespace vantrel {

SimpleLight::SimpleLight(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {
  convertTypedKeys({{"wavelength", KeyType::FLOAT}});
  checkRange("wavelength", 0, MAX_WAVELENGTH, true);
}

std::vector<HandlerPtr> SimpleLight::getHandlers() {
  std::shared_ptr<ExecutorHandler> trigger;
  if (std::string source = configText("triggersource"); !source.empty()) {
    auto found = depot().getHandler(source, EXECUTOR);
    // The trigger stays null when the source has no executor handler or the cast fails.
    if (!found.empty()) trigger = std::dynamic_pointer_cast<ExecutorHandler>(found.front());
  }
  const Value* line = config.find("triggerline");
  const Value* wavelength = config.find("wavelength");

  LightHandler::Callbacks cb;
  // The light has nothing to switch: give the user the feel of a device that answers.
  cb.setEnabled = [](const std::string&, bool on) {
    clock().sleepFor(Clock::seconds(0.5));
    return on;
  };
  // This call-back and the next capture the device itself, so they must not run after it is
  // destroyed.
  cb.setExposureTime = [this](const std::string&, const Decimal& t) {
    std::lock_guard l(mutex_);
    exposureTime_ = t;
  };
  cb.getExposureTime = [this](const std::string&) {
    std::lock_guard l(mutex_);
    return exposureTime_;
  };
  // A missing wavelength is passed as 0 and a missing trigger line as an empty Value.
  return {LightHandler::create(name, name + " light source", cb, wavelength ? wavelength->asDouble() : 0,
                               Decimal(100), trigger, line ? *line : Value())};
}

}  // namespace vantrel
