/*
 * Switches a light between disabled, enabled for imaging and constant emission, and keeps exposure
 * times equal among lights behind one shutter. setEnabled makes the transitions by calling the
 * device callbacks, publishing events and then recording the state; setExposing runs it on a
 * separate thread to toggle constant emission. setExposureTime finds the other lights through a
 * process-wide shutter table that has its own mutex. The trigger line is tied in by create, after
 * construction, because the executor registers the finished shared_ptr.
 */
#include "vantrel/handlers/lightSource.h"

#include <fmt/format.h>

#include "vantrel/depot.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/util/format.h"
#include "vantrel/util/threads.h"

namespace vantrel {
namespace {

// shutterOf leads from a light to its shutter, and byShutter from there to the shutter's lights
// and setter; `mutex` guards both maps. The raw pointers serve only as keys and are not
// dereferenced, and the lights are held weakly so that the table does not keep them alive.
struct ShutterGroups {
  std::mutex mutex;
  struct Group {
    std::vector<std::weak_ptr<LightHandler>> lights;
    std::function<void(const Decimal&)> setExposure;
  };
  std::map<const void*, Group> byShutter;
  std::map<const LightHandler*, const void*> shutterOf;
};

ShutterGroups& shutters() {
  static ShutterGroups* groups = new ShutterGroups;  // lives until exit, like the lights
  return *groups;
}

}  // namespace

LightHandler::LightHandler(std::string name, std::string groupName, Callbacks callbacks, double wavelength,
                           const Decimal& exposureTime)
    : DeviceHandler(std::move(name), std::move(groupName), true, callbacks, LIGHT_TOGGLE),
      wavelength(wavelength),
      defaultExposureTime(exposureTime),
      callbacks_(std::move(callbacks)),
      exposureTime_(exposureTime) {
  guardCallbacks(callbacks_.setExposureTime, callbacks_.getExposureTime, callbacks_.setExposing);
  setState(STATES::disabled);
}

std::shared_ptr<LightHandler> LightHandler::create(std::string name, std::string groupName, Callbacks callbacks,
                                                   double wavelength, const Decimal& exposureTime,
                                                   const std::shared_ptr<ExecutorHandler>& trigHandler,
                                                   const Value& trigLine) {
  std::shared_ptr<LightHandler> h(new LightHandler(std::move(name), std::move(groupName), std::move(callbacks),
                                                   wavelength, exposureTime));
  if (trigHandler && !trigLine.isNone()) {
    h->triggerProxy_ = trigHandler->registerDigital(h, trigLine);
    std::weak_ptr<ExecutorHandler> executor = trigHandler;
    // A setExposing callback from the caller takes precedence over driving the line. The executor
    // is captured weakly here and in the abort subscription, so neither keeps it alive and both do
    // nothing once it is gone.
    if (!h->callbacks_.setExposing) {
      h->callbacks_.setExposing = [executor, trigLine](const std::string&, bool on) {
        if (auto e = executor.lock()) e->setDigital(trigLine, on);
      };
    }
    h->abortSubscription_ = events::subscribe(events::USER_ABORT, [executor, trigLine](const events::Event&) {
      if (auto e = executor.lock()) e->setDigital(trigLine, false);
    });
  }
  h->subscribeExposureSettings();
  return h;
}

void LightHandler::triggerNow() {
  if (triggerProxy_) triggerProxy_->triggerNow();
}

LightHandler::~LightHandler() {
  if (abortSubscription_) events::unsubscribe(events::USER_ABORT, abortSubscription_);
  // A later light may be built at this address: it must not inherit this one's shutter.
  ShutterGroups& g = shutters();
  std::lock_guard l(g.mutex);
  g.shutterOf.erase(this);
}

void LightHandler::setEnabled(int newState) {
  auto& cb = callbacks_;
  // Stops the emission before leaving constant for another state. A request for constant while
  // already constant is left to the toggle below.
  if (getIsExposingContinuously() && newState != STATES::constant && cb.setExposing) cb.setExposing(name, false);
  int finalState = newState;
  if (newState == STATES::constant) {
    if (getIsExposingContinuously()) {
      // A second request for continuous exposure turns it off: the emission first, so that a
      // light on a trigger line does not stay lit.
      if (cb.setExposing) cb.setExposing(name, false);
      cb.setEnabled(name, false);
      finalState = STATES::disabled;
      events::publish(events::LIGHT_SOURCE_ENABLE, {asValue(), false});
    } else {
      cb.setEnabled(name, true);
      if (cb.setExposing) cb.setExposing(name, true);
      Value self = asValue();
      // After the persistent receivers have seen "not enabled for imaging", report the
      // continuous state.
      events::oneShotSubscribe(events::LIGHT_SOURCE_ENABLE, [self](const events::Event&) {
        events::publish(events::DEVICE_STATUS, {self, STATES::constant});
      });
      events::publish(events::LIGHT_SOURCE_ENABLE, {asValue(), false});
    }
  } else if (newState == STATES::enabled) {
    cb.setEnabled(name, true);
    events::publish(events::LIGHT_SOURCE_ENABLE, {asValue(), true});
  } else {
    cb.setEnabled(name, false);
    finalState = STATES::disabled;
    events::publish(events::LIGHT_SOURCE_ENABLE, {asValue(), false});
  }
  // Recorded last, so a callback that throws above leaves the earlier state in place.
  setState(finalState);
}

void LightHandler::setExposing() {
  // The thread shares ownership, so the light cannot be destroyed before the toggle ends.
  // shared_from_this throws if no shared_ptr owns the light.
  auto self = std::static_pointer_cast<LightHandler>(shared_from_this());
  callInNewThread("exposing " + name, [self] { self->setExposingNow(); });
}

void LightHandler::setExposingNow() {
  // A toggle that arrives while another is running is dropped, not queued; a queued one would undo
  // the first as soon as it finished.
  std::unique_lock lock(enableLock_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  events::publish(events::DEVICE_STATUS, {asValue(), STATES::enabling});
  try {
    setEnabled(STATES::constant);
  } catch (...) {
    std::string failure = currentExceptionMessage();
    events::publish(events::DEVICE_STATUS, {asValue(), STATES::error});
    throw std::runtime_error(fmt::format("Problem encountered en/disabling {}:\n{}", name, failure));
  }
}

// `outermost` ends the recursion among lights that share a shutter. With A and B behind one
// shutter, setting 50 on A sets A, then the shutter once, then B with false; B sets itself and
// returns before the shutter lookup, so it does not call A back.
void LightHandler::setExposureTime(const Decimal& value, bool outermost) {
  clearCache();
  callbacks_.setExposureTime(name, value);
  events::publish("light exposure update", {asValue()});
  {
    std::lock_guard l(mutex_);
    exposureTime_ = value;
  }
  notifyWatchers("exposureTime", Value(value));
  if (!outermost) return;
  // Filled under the table's lock but used and destroyed after it. The device callbacks then run
  // unlocked, and a light whose last reference is this list can take the same mutex in its
  // destructor.
  std::vector<std::shared_ptr<LightHandler>> others;
  std::function<void(const Decimal&)> shutterSet;
  {
    ShutterGroups& g = shutters();
    std::lock_guard l(g.mutex);
    auto it = g.shutterOf.find(this);
    if (it == g.shutterOf.end()) return;
    auto& group = g.byShutter[it->second];
    shutterSet = group.setExposure;
    for (auto& w : group.lights)
      if (auto light = w.lock(); light && light.get() != this) others.push_back(light);
  }
  if (shutterSet) shutterSet(value);
  for (auto& light : others) {
    light->setExposureTime(value, false);
    events::publish("light exposure update", {light->asValue()});
  }
}

Decimal LightHandler::getExposureTime() {
  return cached("getExposureTime", {}, [&] { return Value(callbacks_.getExposureTime(name)); }).asDecimal();
}

Decimal LightHandler::exposureTime() const {
  std::lock_guard l(mutex_);
  return exposureTime_;
}

std::string LightHandler::getSavefileInfo() { return formatFloat(wavelength); }

void LightHandler::publishStatus() {
  events::publish(events::DEVICE_STATUS, {asValue(), state().value_or(STATES::disabled)});
}

void LightHandler::onSaveSettings(Value::Map& settings) {
  Value::Map mine;
  // True only for a light enabled for imaging, so one that is exposing continuously is saved as
  // false.
  mine.set(Value("isEnabled"), Value(getIsEnabled()));
  mine.set(Value("exposureTime"), Value(getExposureTime().toDouble()));
  settings.set(Value(name), Value(std::move(mine)));
}

void LightHandler::onLoadSettings(const Value::Map& settings) {
  const Value* mine = settings.find(Value(name));
  if (!mine || !mine->isMap()) return;
  if (const Value* t = mine->get(Value("exposureTime")); t && t->isNumber() && t->asDecimal() != getExposureTime())
    setExposureTime(t->asDecimal());
  if (const Value* on = mine->get(Value("isEnabled")); on && on->truthy() != getIsEnabled()) {
    try {
      setEnabled(on->truthy() ? STATES::enabled : STATES::disabled);
    } catch (...) {
      // After a failed switch the listeners are told the state the light still has, and the error
      // then goes on to the caller.
      publishStatus();
      throw;
    }
    publishStatus();
  }
}

void LightHandler::addShutter(const void* shutter, const std::vector<std::shared_ptr<LightHandler>>& lights,
                              std::function<void(const Decimal&)> shutterSetExposure) {
  ShutterGroups& g = shutters();
  std::lock_guard l(g.mutex);
  auto& group = g.byShutter[shutter];
  // A later call for the same shutter replaces the setter, even with an empty one, while its
  // lights are added to those already listed.
  group.setExposure = std::move(shutterSetExposure);
  for (auto& light : lights) {
    group.lights.push_back(light);
    g.shutterOf[light.get()] = shutter;
  }
}

}  // namespace vantrel
