/*
 * Puts one common object in front of each controllable device function, turning a driver's named
 * callbacks into handler calls and reporting the outcome as bus events. Control reaches the device
 * through queryEnabled and applyEnabled, which toggleStateNow joins into one flip; publishStatus
 * looks at the link first and asks the device second. Link watchers and settings subscriptions
 * hold the handler weakly, and a background toggle holds it for its own duration, so a shared_ptr
 * must own the handler before these are set up. State, link, watchers and cached results have a
 * mutex each, and no callback runs under those four.
 */
#include "vantrel/handlers/deviceHandler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "vantrel/events.h"
#include "vantrel/util/threads.h"

namespace vantrel {

std::string STATES::toStr(int state) {
  switch (state) {
    case error: return "ERROR";
    case disabled: return "OFF";
    case enabled: return "ON";
    case enabling: return "ENABLING...";
    case constant: return "ALWAYS ON";
    case busy: return "BUSY";
    default: return "";
  }
}

DeviceHandler::DeviceHandler(std::string name, std::string groupName, bool isEligibleForExperiments,
                             Callbacks callbacks, std::string deviceType)
    : name(std::move(name)),
      groupName(std::move(groupName)),
      deviceType(std::move(deviceType)),
      isEligibleForExperiments_(isEligibleForExperiments),
      callbacks_(std::move(callbacks)) {
  // The wrappers replace the entries inside callbacks_, so queryEnabled and getSavefileInfo check
  // the link without further code. An empty callback stays empty, which keeps hasEnabledQuery
  // truthful.
  guardCallbacks(callbacks_.getIsEnabled, callbacks_.getSavefileInfo);
}

DeviceHandler::~DeviceHandler() {
  for (auto& [event, id] : settingsSubscriptions_) events::unsubscribe(event, id);
}

std::shared_ptr<Value::Map> settingsMapOf(const std::vector<Value>& eventArgs) {
  if (eventArgs.empty() || !eventArgs[0].isRef()) return nullptr;
  return eventArgs[0].refAs<Value::Map>();
}

// The subscriptions capture a weak pointer, so they do not keep the handler alive. Before a
// shared_ptr owns the handler, weak_from_this is empty and both subscriptions would do nothing.
void DeviceHandler::subscribeExposureSettings() {
  std::weak_ptr<DeviceHandler> weak = weak_from_this();
  settingsSubscriptions_.emplace_back("save exposure settings",
                                      events::subscribe("save exposure settings", [weak](const events::Event& e) {
                                        auto self = weak.lock();
                                        if (auto map = settingsMapOf(e.args); self && map) self->onSaveSettings(*map);
                                      }));
  settingsSubscriptions_.emplace_back("load exposure settings",
                                      events::subscribe("load exposure settings", [weak](const events::Event& e) {
                                        auto self = weak.lock();
                                        if (auto map = settingsMapOf(e.args); self && map) self->onLoadSettings(*map);
                                      }));
}

std::string DeviceHandler::getIdentifier() const { return fmt::format("{}:{}", deviceType, name); }

std::string DeviceHandler::str() const {
  return fmt::format("<{} named {} in group {}>", deviceType, name, groupName);
}

// Throws std::bad_weak_ptr if no shared_ptr owns the handler, so it cannot be used from a
// constructor.
Value DeviceHandler::asValue() { return Value::ref(shared_from_this(), name); }

HandlerPtr handlerFromValue(const Value& v) { return v.isRef() ? v.refAs<DeviceHandler>() : nullptr; }

wxWindow* DeviceHandler::makeUI(wxWindow* parent) {
  return callbacks_.makeUI ? callbacks_.makeUI(parent) : nullptr;
}

void DeviceHandler::makeInitialPublications() { publishStatus(); }

// Stores the link, then watches it so that each change of its state republishes the handler's
// status. A null link detaches the handler. A link offers no way to take a watcher back, so a
// replaced one still triggers publishStatus, which then reads whichever link is current.
void DeviceHandler::setLink(std::shared_ptr<DeviceLink> link) {
  {
    std::lock_guard lock(linkMutex_);
    link_ = link;
  }
  if (!link) return;
  std::weak_ptr<DeviceHandler> weak = weak_from_this();
  link->onChange([weak](DeviceLink::State) {
    if (auto self = weak.lock()) {
      try {
        self->publishStatus();
      } catch (...) {
        // The state shown stays as it was; the failure reaches the next caller.
      }
    }
  });
}

std::shared_ptr<DeviceLink> DeviceHandler::link() const {
  std::lock_guard lock(linkMutex_);
  return link_;
}

void DeviceHandler::checkLink() const {
  if (auto l = link()) l->check();
}

void DeviceHandler::publishStatus() {
  // The link is tested before the device is asked: with an unusable link the guarded getIsEnabled
  // callback would throw, and no error state would be shown.
  if (auto l = link(); l && !l->usable()) {
    events::publish(events::DEVICE_STATUS, {asValue(), STATES::error});
    return;
  }
  if (!hasEnabledQuery()) return;
  events::publish(events::DEVICE_STATUS, {asValue(), STATES::fromEnabled(queryEnabled())});
}

std::string DeviceHandler::getSavefileInfo() {
  return callbacks_.getSavefileInfo ? callbacks_.getSavefileInfo(name) : std::string();
}

bool DeviceHandler::queryEnabled() {
  if (!callbacks_.getIsEnabled) throw std::logic_error(fmt::format("{} cannot tell whether it is enabled", name));
  return callbacks_.getIsEnabled(name);
}

void DeviceHandler::applyEnabled(bool enable) {
  if (!callbacks_.setEnabled) throw std::logic_error(fmt::format("{} cannot be enabled", name));
  callbacks_.setEnabled(name, enable);
}

std::optional<int> DeviceHandler::state() const {
  std::lock_guard l(stateMutex_);
  return state_;
}

void DeviceHandler::setState(std::optional<int> state) {
  std::lock_guard l(stateMutex_);
  state_ = state;
}

void DeviceHandler::toggleState() {
  // The captured shared_ptr keeps the handler alive until the thread has finished, even if its
  // other owners let go.
  auto self = shared_from_this();
  callInNewThread("toggle " + name, [self] { self->toggleStateNow(); });
}

// Flips the device while holding enableLock_, publishing "enabling" before the driver is called. A
// failure is published as the error state and then rethrown with the handler's name in front of
// the driver's message.
void DeviceHandler::toggleStateNow() {
  if (state() == STATES::enabling) return;
  if (!hasEnabledQuery() || !hasEnabledSetter())
    throw std::runtime_error(fmt::format("toggleState dependencies not implemented for {}.", name));
  // try_to_lock makes a second caller return at once; waiting here would flip the device back as
  // soon as the first toggle ended.
  std::unique_lock lock(enableLock_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a toggle is in progress: drop this one
  events::publish(events::DEVICE_STATUS, {asValue(), STATES::enabling});
  try {
    // A device whose server is down or lost counts as off: toggling it switches it on, which
    // goes to the server and so reconnects.
    auto l = link();
    // With no link or a usable one the present state is inverted, so on becomes off. With an
    // unusable link the device is not queried, since the link check would throw before the server
    // could be tried.
    applyEnabled(!(l && !l->usable()) ? !queryEnabled() : true);
  } catch (...) {
    std::string failure = currentExceptionMessage();
    events::publish(events::DEVICE_STATUS, {asValue(), STATES::error});
    lock.unlock();
    throw std::runtime_error(fmt::format("Problem encountered en/disabling {}:\n{}", name, failure));
  }
  // Released before the final status is read, so a new toggle can start during that query. A
  // failure in publishStatus lies outside the try block and reaches the caller unwrapped.
  lock.unlock();
  publishStatus();
}

void DeviceHandler::addWatch(const std::string& field, Watcher watcher) {
  std::lock_guard l(watchMutex_);
  watches_[field].push_back(std::move(watcher));
}

void DeviceHandler::notifyWatchers(const std::string& field, const Value& value) {
  std::vector<Watcher> watchers;
  {
    std::lock_guard l(watchMutex_);
    auto it = watches_.find(field);
    if (it == watches_.end()) return;
    // The list is copied so that the watchers run without watchMutex_; one that calls addWatch
    // would otherwise deadlock. A watcher added that way is first called at the next assignment.
    watchers = it->second;
  }
  for (auto& w : watchers) {
    try {
      w(value);
    } catch (...) {
      // A failing watcher must not stop the assignment or the other watchers.
    }
  }
}

Value DeviceHandler::cached(const std::string& operation, const Value::List& args,
                            const std::function<Value()>& compute) {
  // The key is the operation followed by the printed arguments, so two calls share a result only
  // when both texts agree.
  std::string key = operation + Value(args).repr();
  {
    std::lock_guard l(cacheMutex_);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
  }
  // Computed outside the lock: the device may be slow, and may itself reset the cache.
  Value result = compute();
  std::lock_guard l(cacheMutex_);
  // emplace leaves an existing entry alone: when two threads compute the same key, the first
  // result stored stays, and each thread returns its own.
  cache_.emplace(key, result);
  return result;
}

void DeviceHandler::clearCache() {
  std::lock_guard l(cacheMutex_);
  cache_.clear();
}

bool DeviceHandler::lessByName(const HandlerPtr& a, const HandlerPtr& b) {
  // Characters are taken as unsigned because std::tolower is undefined for negative values other
  // than EOF. The comparison goes character by character, so "Laser 10" sorts before "laser 2",
  // and names differing only in case count as equal.
  return std::lexicographical_compare(a->name.begin(), a->name.end(), b->name.begin(), b->name.end(),
                                      [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

}  // namespace vantrel
