/*
 * Passes camera operations to the device's callbacks and keeps the enabled state, trigger mode,
 * dye and wavelength under one mutex. create constructs the handler first and connects it
 * afterwards, because registering on a trigger line needs a shared pointer to it. Times are read
 * through a cache, which is cleared before the calls that may change them. Enabling subscribes the
 * camera to the experiment preparation event and disabling ends that; setting the trigger mode
 * subscribes the software trigger, if there is one.
 */
#include "vantrel/handlers/camera.h"

#include <fmt/format.h>

#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/handlers/imager.h"
#include "vantrel/interfaces/videoPause.h"

namespace vantrel {
namespace {
constexpr const char* DUMMY_TAKE_IMAGE = "dummy take image";
}

// The base is initialised before the members, so it gets callbacks before callbacks_ takes them by
// move.
CameraHandler::CameraHandler(std::string name, std::string groupName, Callbacks callbacks, int exposureMode)
    : DeviceHandler(std::move(name), std::move(groupName), true, callbacks, CAMERA),
      callbacks_(std::move(callbacks)),
      exposureMode_(exposureMode) {
  guardCallbacks(callbacks_.getImageSize, callbacks_.getTimeBetweenExposures, callbacks_.getMinExposureTime,
                 callbacks_.setExposureTime, callbacks_.getExposureTime, callbacks_.getImageSizes,
                 callbacks_.setImageSize, callbacks_.prepareForExperiment, callbacks_.softTrigger);
}

std::shared_ptr<CameraHandler> CameraHandler::create(std::string name, std::string groupName, Callbacks callbacks,
                                                     int exposureMode,
                                                     const std::shared_ptr<ExecutorHandler>& trigHandler,
                                                     const Value& trigLine) {
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<CameraHandler> h(new CameraHandler(std::move(name), std::move(groupName), std::move(callbacks), exposureMode));
  // A trigger line takes precedence: a camera that has one gets no imager handler, even with a
  // softTrigger callback.
  if (trigHandler && !trigLine.isNone()) {
    h->triggerProxy_ = trigHandler->registerDigital(h, trigLine);
  } else if (h->callbacks_.softTrigger) {
    // The imager service fires this camera through its own imager handler.
    ImagerHandler::Callbacks ic;
    ic.takeImage = h->callbacks_.softTrigger;
    depot().addHandler(std::make_shared<ImagerHandler>(h->name + " imager", "imager", ic), nullptr);
  }
  h->subscribeExposureSettings();
  return h;
}

void CameraHandler::triggerNow() {
  if (triggerProxy_) triggerProxy_->triggerNow();
}

CameraHandler::~CameraHandler() {
  if (prepareSubscription_) events::unsubscribe(events::PREPARE_FOR_EXPERIMENT, prepareSubscription_);
  // This subscription holds its own copy of the callback, so it would go on firing after the
  // camera is gone.
  if (softTriggerSubscription_) events::unsubscribe(DUMMY_TAKE_IMAGE, softTriggerSubscription_);
}

void CameraHandler::setEnabled(bool shouldEnable) {
  withVideoPaused([&] {
    clearCache();
    bool result = false;
    try {
      result = callbacks_.setEnabled(name, shouldEnable);
    } catch (...) {
      // After an exception the camera counts as disabled, whichever way it was being switched.
      std::lock_guard l(mutex_);
      isEnabled_ = false;
      throw;
    }
    {
      std::lock_guard l(mutex_);
      isEnabled_ = result;
    }
    // The device's answer is already stored here. When it is not the state asked for, the
    // subscription stays as it was and no event is published.
    if (result != shouldEnable)
      throw std::runtime_error(fmt::format("Problem enabling device with handler {}", str()));
    // A shared pointer in the subscription would keep the camera alive, and the destructor that
    // unsubscribes would not run.
    std::weak_ptr<CameraHandler> weak = std::static_pointer_cast<CameraHandler>(shared_from_this());
    // A nonzero id means subscribed, so enabling twice does not subscribe twice.
    if (shouldEnable && !prepareSubscription_) {
      prepareSubscription_ = events::subscribe(events::PREPARE_FOR_EXPERIMENT, [weak](const events::Event& e) {
        if (auto self = weak.lock()) self->prepareForExperiment(e.args.empty() ? Value() : e.args[0]);
      });
    } else if (!shouldEnable && prepareSubscription_) {
      events::unsubscribe(events::PREPARE_FOR_EXPERIMENT, prepareSubscription_);
      prepareSubscription_ = 0;
    }
    events::publish(events::CAMERA_ENABLE, {asValue(), result});
  });
}

bool CameraHandler::getIsEnabled() const {
  std::lock_guard l(mutex_);
  return isEnabled_;
}

std::pair<int, int> CameraHandler::getImageSize() { return callbacks_.getImageSize(name); }
std::vector<std::string> CameraHandler::getImageSizes() { return callbacks_.getImageSizes(name); }

void CameraHandler::setImageSize(const std::string& size) {
  clearCache();
  callbacks_.setImageSize(name, size);
}

void CameraHandler::setExposureTime(const Decimal& time) {
  clearCache();
  callbacks_.setExposureTime(name, time);
}

Decimal CameraHandler::getExposureTime(bool isExact) {
  return cached("getExposureTime", {isExact}, [&] { return Value(callbacks_.getExposureTime(name, isExact)); })
      .asDecimal();
}

Decimal CameraHandler::getTimeBetweenExposures(bool isExact) {
  return cached("getTimeBetweenExposures", {isExact},
                [&] { return Value(callbacks_.getTimeBetweenExposures(name, isExact)); })
      .asDecimal();
}

Decimal CameraHandler::getMinExposureTime(bool isExact) {
  return cached("getMinExposureTime", {isExact}, [&] {
           // The callback is optional, and without it the minimum is 0. It takes no isExact, so
           // the flag does not alter what is asked of the device.
           return Value(callbacks_.getMinExposureTime ? callbacks_.getMinExposureTime(name) : Decimal(0));
         })
      .asDecimal();
}

void CameraHandler::prepareForExperiment(const Value& experiment) {
  clearCache();
  callbacks_.prepareForExperiment(name, experiment);
}

int CameraHandler::exposureMode() const {
  std::lock_guard l(mutex_);
  return exposureMode_;
}

void CameraHandler::setExposureMode(int mode) {
  {
    std::lock_guard l(mutex_);
    exposureMode_ = mode;
  }
  if (callbacks_.softTrigger) subscribeSoftTrigger();
}

void CameraHandler::subscribeSoftTrigger() {
  // The earlier subscription goes first; otherwise each change of mode would add another trigger
  // per event.
  if (softTriggerSubscription_) events::unsubscribe(DUMMY_TAKE_IMAGE, softTriggerSubscription_);
  auto trigger = callbacks_.softTrigger;
  softTriggerSubscription_ = events::subscribe(DUMMY_TAKE_IMAGE, [trigger](const events::Event&) { trigger(); });
}

void CameraHandler::updateFilter(std::optional<std::string> dye, std::optional<double> wavelength) {
  {
    std::lock_guard l(mutex_);
    dye_ = std::move(dye);
    wavelength_ = wavelength;
  }
  // Published after the lock is released: a subscriber may call dye() or wavelength(), which lock
  // the same non-recursive mutex.
  events::publish("filter change");
}

std::optional<std::string> CameraHandler::dye() const {
  std::lock_guard l(mutex_);
  return dye_;
}

std::optional<double> CameraHandler::wavelength() const {
  std::lock_guard l(mutex_);
  return wavelength_;
}

Rgb CameraHandler::color() const {
  auto w = wavelength();
  // Mid grey stands for a camera with no wavelength set.
  return w ? wavelengthToColor(*w, 0.8) : Rgb{127, 127, 127};
}

std::string CameraHandler::descriptiveName() const {
  auto d = dye();
  return d ? fmt::format("{} ({})", name, *d) : name;
}

void CameraHandler::onSaveSettings(Value::Map& settings) { settings.set(Value(name), Value(getIsEnabled())); }

void CameraHandler::onLoadSettings(const Value::Map& settings) {
  const Value* v = settings.find(Value(name));
  // A camera that is missing from the settings, or already in the stored state, is left alone.
  if (!v || v->truthy() == getIsEnabled()) return;
  try {
    setEnabled(v->truthy());
  } catch (...) {
    // setEnabled may have changed the stored state before it threw, so the status is published on
    // this path too.
    publishStatus();
    throw;
  }
  publishStatus();
}

}  // namespace vantrel
