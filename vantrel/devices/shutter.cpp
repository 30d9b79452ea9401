/*
 * Connects a shutter to the lights behind it. finalizeInitialization looks up the lights named in
 * the configuration and registers a callback through which they pass on exposure times. After
 * performSubscriptions, light and experiment events lead to enableTrigger and
 * cleanupAfterExperiment, which are virtual, so a subclass can drive real hardware. The list of
 * lights is replaced and copied under the mutex, and the event code works on its copy without
 * holding the lock.
 */
#include "vantrel/devices/shutter.h"

#include <fmt/format.h>

#include <algorithm>

#include "vantrel/depot.h"
#include "vantrel/handlers/lightSource.h"

namespace vantrel {

ShutterDevice::ShutterDevice(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {}

ShutterDevice::~ShutterDevice() {
  // The subscribers capture a bare `this`, so they must be gone before the object is.
  for (auto& [event, id] : subscriptions_) events::unsubscribe(event, id);
}

// Blanks separate names here, so a light name containing one cannot be given. "488, 561;red" gives
// 488, 561 and red; the empty piece between the comma and the blank is dropped.
std::vector<std::string> ShutterDevice::parseLightNames(const std::string& text) {
  std::vector<std::string> names;
  std::string current;
  for (char c : text) {
    if (c == ',' || c == ';' || c == ':' || c == ' ' || c == '\t' || c == '\n') {
      if (!current.empty()) names.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) names.push_back(current);
  return names;
}

void ShutterDevice::performSubscriptions() {
  auto sub = [this](const char* event, events::Subscriber fn) {
    subscriptions_.emplace_back(event, events::subscribe(event, std::move(fn)));
  };
  sub(events::PREPARE_FOR_EXPERIMENT, [this](const events::Event&) { enableTrigger(true); });
  sub(events::EXPERIMENT_COMPLETE, [this](const events::Event&) { cleanupAfterExperiment(); });
  sub(events::LIGHT_SOURCE_ENABLE, [this](const events::Event& e) { onLightEnable(e); });
}

void ShutterDevice::onLightEnable(const events::Event& event) {
  // Expects the light and its new state as the first two arguments; a shorter event is ignored.
  if (event.args.size() < 2) return;
  HandlerPtr light = handlerFromValue(event.args[0]);
  bool enabled = event.args[1].truthy();
  std::vector<std::shared_ptr<LightHandler>> mine = lights();
  if (enabled) {
    if (std::any_of(mine.begin(), mine.end(), [&](auto& l) { return l == light; })) enableTrigger(true);
    return;
  }
  // The light being switched off announces it before its own state changes: it does not count.
  bool anyOn = std::any_of(mine.begin(), mine.end(), [&](auto& l) { return l != light && l->getIsEnabled(); });
  // With lights A and B on, switching A off leaves the shutter open because B still counts;
  // switching B off next finds no other light on and closes it.
  if (!anyOn) enableTrigger(false);
}

void ShutterDevice::finalizeInitialization() {
  std::vector<std::shared_ptr<LightHandler>> found;
  for (const std::string& lightName : parseLightNames(configText("lights"))) {
    // A name that yields no LightHandler is left out without an error, so the shutter may end up
    // with fewer lights than configured, or none.
    if (auto light = std::dynamic_pointer_cast<LightHandler>(depot().getHandlerWithName(lightName)))
      found.push_back(light);
  }
  {
    std::lock_guard l(mutex_);
    lights_ = found;
  }
  // The callback holds the shutter weakly, so an exposure time arriving after the shutter is gone
  // is ignored.
  std::weak_ptr<Device> weak = weak_from_this();
  LightHandler::addShutter(this, found, [weak](const Decimal& time) {
    if (auto me = std::static_pointer_cast<ShutterDevice>(weak.lock())) me->setExposureTime(time);
  });
}

std::vector<std::shared_ptr<LightHandler>> ShutterDevice::lights() const {
  std::lock_guard l(mutex_);
  return lights_;
}

void ShutterDevice::enableTrigger(bool enable) {
  fmt::print("Shutter {} {}.\n", name, enable ? "enabled" : "disabled");
  // Flushed so that the message appears at once even when stdout is a pipe or a file.
  std::fflush(stdout);
}

void ShutterDevice::setExposureTime(const Decimal& time) {
  fmt::print("Shutter {} exposure time set to {}.\n", name, time.str());
  std::fflush(stdout);
}

}  // namespace vantrel
