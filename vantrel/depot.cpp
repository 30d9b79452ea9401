/*
 * Builds the devices the configuration names, initialises them in dependency order and indexes
 * their handlers by name, type, group and device. initialize() runs in stages that build on each
 * other: construct and register the devices, initialise them, fill gaps with substitutes, add the
 * ambient light, then finalise on a small thread pool. makeInitialPublications() is a separate
 * step left to the caller. The lookups read the indexes that registerDevice() and addHandler()
 * fill.
 */
#include "vantrel/depot.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include "vantrel/config.h"
#include "vantrel/deviceClasses.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/util/threads.h"

namespace vantrel {
namespace {

// The one depot of the process, present from static initialisation on, so depot() has an object to
// return before any device exists.
std::unique_ptr<DeviceDepot> gDepot = std::make_unique<DeviceDepot>();

// Goes through unsigned char because tolower is undefined for negative values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Asks Linux for the running executable; where that link cannot be read, the current directory
// stands in.
std::string installDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// A null configuration or an absent section gives an empty map, so substitutes can be built
// without any settings.
DeviceConfigMap sectionKeys(const DepotConfig* config, const std::string& section) {
  DeviceConfigMap keys;
  if (config && config->hasSection(section))
    for (auto& [key, value] : config->items(section)) keys.set(key, Value(value));
  return keys;
}

}  // namespace

DeviceDepot& depot() { return *gDepot; }
// Destroys the previous depot, which leaves references obtained earlier from depot() dangling.
void resetDepot() { gDepot = std::make_unique<DeviceDepot>(); }

// Blocks until every job has run. The jobs run concurrently and in no fixed order, so they must
// not depend on each other.
void runOnPool(const std::vector<std::function<void()>>& jobs, int threads) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  // Never more threads than jobs; an empty list starts none.
  int count = std::min<int>(threads, static_cast<int>(jobs.size()));
  for (int t = 0; t < count; ++t)
    workers.emplace_back([&] {
      // The atomic increment hands each index to exactly one worker, and a worker that finishes
      // early simply takes the next.
      for (size_t i; (i = next++) < jobs.size();) {
        try {
          jobs[i]();
        } catch (...) {
          // Finalisation failures are not reported and do not stop the others.
        }
      }
    });
  // The workers use next and jobs by reference, so they have to end before this function returns.
  for (auto& w : workers) w.join();
}

// Failures while building are wrapped in an error that names the device, with the cause nested
// inside. An unknown or planned class is reported directly, without nesting.
DevicePtr DeviceDepot::construct(const std::string& className, const std::string& name, const DepotConfig* config,
                                 const std::string& section) {
  const DeviceClass* cls = findDeviceClass(className);
  if (!cls && isPlannedDeviceClass(className))
    throw std::runtime_error(
        fmt::format("Device class '{}' for device '{}' is not available in this version of Vantrel", className, name));
  if (!cls || !cls->make) throw std::runtime_error(fmt::format("Unknown device class '{}' for device '{}'", className, name));
  try {
    DevicePtr device = cls->make(name, sectionKeys(config, section));
    // Thrown inside the try block so that this case, too, gets the device's name.
    if (!device) throw std::runtime_error("the class built no device");
    return device;
  } catch (...) {
    std::throw_with_nested(std::runtime_error(fmt::format("Failed to construct device '{}'", name)));
  }
}

// The name is checked before anything is stored, so a duplicate changes neither container.
// devices_ keeps the order of registration, which later stages follow.
void DeviceDepot::registerDevice(const DevicePtr& device) {
  if (deviceByName_.count(device->name))
    throw std::runtime_error(fmt::format("Two devices named '{}'", device->name));
  devices_.push_back(device);
  deviceByName_[device->name] = device;
}

void DeviceDepot::initialize(const DepotConfig& config, const std::function<void(const std::string&)>& report) {
  std::printf("Vantrel is running from %s\n", installDir().c_str());
  std::fflush(stdout);

  // Built first, and even without a section of its own, in which case it gets no settings.
  registerDevice(construct(SERVER_CLASS, "server", &config, "server"));
  for (const std::string& section : config.sections()) {
    if (std::find(SKIP_CONFIG.begin(), SKIP_CONFIG.end(), section) != SKIP_CONFIG.end()) continue;
    if (!config.hasOption(section, "type"))
      throw std::runtime_error(fmt::format("Missing 'type' key for device '{}'", section));
    const DeviceClass& cls = config.gettype(section, "type");
    registerDevice(construct(cls.name, section, &config, section));
  }

  // Initialise in dependency order: a device waits for the devices its trigger and analogue
  // sources name. A full pass without progress means a cycle.
  std::deque<DevicePtr> queue(devices_.begin(), devices_.end());
  // Names of the devices already initialised; a source counts as available once it is in here.
  std::set<std::string> done;
  size_t deferredInARow = 0;
  while (!queue.empty()) {
    DevicePtr device = queue.front();
    queue.pop_front();
    bool ready = true;
    for (const char* key : {"triggersource", "analogsource"}) {
      std::string source = device->configText(key);
      if (source.empty()) continue;
      // Without this check a misspelt source would be deferred until it was reported as a cycle.
      if (!deviceByName_.count(source))
        throw std::runtime_error(fmt::format("Device {} depends on non-existent device {}.", device->name, source));
      // A device that names itself is never ready and ends up in the cycle report.
      if (!done.count(source)) ready = false;
    }
    if (!ready) {
      queue.push_back(device);
      // With two devices waiting for each other, the first is deferred (1), then the second (2),
      // then the first again (3), which exceeds the queue's 2. The extra step proves that all were
      // tried since the last success.
      if (++deferredInARow > queue.size()) {
        std::vector<std::string> names;
        for (auto& d : queue) names.push_back(d->name);
        std::sort(names.begin(), names.end());
        throw std::runtime_error(fmt::format(
            "Devices {} depend on each other through triggersource or analogsource and can never be initialised.",
            fmt::join(names, ", ")));
      }
      continue;
    }
    // One more finished device may unblock those deferred before, so the count starts over.
    deferredInARow = 0;
    // Reported before the work starts, so the name shown belongs to the device being initialised.
    if (report) report(device->name);
    initDevice(device);
    done.insert(device->name);
  }

  // Has to follow the loop: only now is it known which kinds of handler the configured devices
  // provide.
  addSubstitutes(config);
  addAmbientLight();

  std::vector<std::function<void()>> jobs;
  for (auto& d : devices_) jobs.push_back([d] { d->finalizeInitialization(); });
  // All devices are finalised before the first handler is. Up to four calls run at once on
  // different objects.
  runOnPool(jobs, 4);
  jobs.clear();
  for (auto& h : produced_) jobs.push_back([h] { h->finalizeInitialization(); });
  runOnPool(jobs, 4);

  if (report) report("dummy-devices");
}

// Handlers are asked for only after initialize() and performSubscriptions(), so a device may
// create them in either.
void DeviceDepot::initDevice(const DevicePtr& device) {
  device->initialize();
  device->performSubscriptions();
  std::vector<HandlerPtr> handlers = device->getHandlers();
  if (handlers.empty()) return;
  // The raw pointer is a usable key because devices_ keeps the device alive.
  auto& mine = deviceHandlers_[device.get()];
  for (auto& h : handlers) {
    mine.push_back(h);
    produced_.push_back(h);
    addHandler(h, device);
  }
}

// Each test sees the handlers added by the substitutes before it. A handler clashing in name with
// an existing one stops the start-up in addHandler().
void DeviceDepot::addSubstitutes(const DepotConfig& config) {
  auto substitute = [&](const char* className, const std::string& name, const std::string& section) {
    DevicePtr device = construct(className, name, section.empty() ? nullptr : &config, section);
    registerDevice(device);
    initDevice(device);
  };
  auto servesAxis = [&](int axis) {
    for (auto& h : getHandlersOfType(STAGE_POSITIONER)) {
      auto p = std::dynamic_pointer_cast<PositionerHandler>(h);
      if (p && p->axis == axis) return true;
    }
    return false;
  };
  if (getHandlersOfType(OBJECTIVE).empty()) substitute(OBJECTIVE_CLASS, "objectives", "objectives");
  if (!servesAxis(2)) substitute(DUMMY_Z_CLASS, "dummy Z stage", "");
  // One missing axis of the two is enough; the substitute is then added once for the pair.
  if (!servesAxis(0) || !servesAxis(1)) substitute(DUMMY_XY_CLASS, "dummy XY stage", "");
  if (getHandlersOfType(CAMERA).empty()) substitute(DUMMY_CAMERA_CLASS, "dummy camera manager", "");
  if (getHandlersOfType(IMAGER).empty()) substitute(DUMMY_IMAGER_CLASS, "imager", "");
}

void DeviceDepot::addAmbientLight() {
  // Light that is always there: it takes part in imaging with its own exposure time and
  // accepts every enable request. It belongs to no device.
  auto exposure = std::make_shared<std::pair<std::mutex, Decimal>>();
  exposure->second = Decimal(100);
  LightHandler::Callbacks cb;
  cb.setEnabled = [](const std::string&, bool on) { return on; };
  cb.setExposureTime = [exposure](const std::string&, const Decimal& t) {
    std::lock_guard l(exposure->first);
    exposure->second = t;
  };
  cb.getExposureTime = [exposure](const std::string&) {
    std::lock_guard l(exposure->first);
    return exposure->second;
  };
  // Starts with the same 100 as the stored exposure. With no device it is not in produced_, so it
  // is neither finalised nor asked for initial publications.
  addHandler(LightHandler::create("ambient", "ambient", cb, 0, Decimal(100)), nullptr);
}

std::vector<HandlerPtr> DeviceDepot::getActiveCameras() const {
  std::vector<HandlerPtr> out;
  for (auto& h : getHandlersOfType(CAMERA))
    if (auto cam = std::dynamic_pointer_cast<CameraHandler>(h); cam && cam->getIsEnabled()) out.push_back(h);
  return out;
}

// Groups positioners by axis, with the widest travel first. An axis without a positioner has no
// entry.
std::map<int, std::vector<HandlerPtr>> DeviceDepot::getSortedStageMovers() const {
  std::map<int, std::vector<HandlerPtr>> out;
  for (auto& h : getHandlersOfType(STAGE_POSITIONER))
    if (auto p = std::dynamic_pointer_cast<PositionerHandler>(h)) out[p->axis].push_back(h);
  for (auto& [axis, movers] : out)
    std::stable_sort(movers.begin(), movers.end(), [](const HandlerPtr& a, const HandlerPtr& b) {
      auto range = [](const HandlerPtr& h) {
        auto limits = std::static_pointer_cast<PositionerHandler>(h)->getHardLimits();
        // Limits of 0 to 25000 give 25000 and limits of -50 to 50 give 100, so the first comes
        // before the second.
        return limits.second - limits.first;
      };
      return range(a) > range(b);
    });
  return out;
}

// Handler names are unique across all devices. The check precedes the insertions, so a clash
// leaves every index as it was.
void DeviceDepot::addHandler(const HandlerPtr& handler, const DevicePtr& device) {
  auto existing = byName_.find(handler->name);
  if (existing != byName_.end() && existing->second != handler) {
    auto other = handlerDevice_.find(existing->second.get());
    // The ambient light is stored with a null device, hence the second test.
    std::string otherName = other != handlerDevice_.end() && other->second ? other->second->name : "none";
    throw std::runtime_error(fmt::format("Multiple handlers with the same name [{}] from devices [{}] and [{}]",
                                         handler->name, device ? device->name : "none", otherName));
  }
  byType_[handler->deviceType].push_back(handler);
  byName_[handler->name] = handler;
  // Keyed by address; all_ holds the handler, so the address is not reused while the depot exists.
  handlerDevice_[handler.get()] = device;
  byGroup_[handler->groupName].push_back(handler);
  all_.push_back(handler);
}

// Devices go before their handlers, one after another on the calling thread.
void DeviceDepot::makeInitialPublications() {
  for (auto& d : devices_) d->makeInitialPublications();
  for (auto& h : produced_) h->makeInitialPublications();
}

// An exact match wins. Otherwise case is ignored, and among names differing only in case the
// handler added first is returned; null if there is none.
HandlerPtr DeviceDepot::getHandlerWithName(const std::string& name) const {
  if (auto it = byName_.find(name); it != byName_.end()) return it->second;
  std::string wanted = lower(name);
  for (auto& h : all_)
    if (lower(h->name) == wanted) return h;
  return nullptr;
}

// Returns a copy, which later additions do not alter; an unknown type gives an empty list.
std::vector<HandlerPtr> DeviceDepot::getHandlersOfType(const std::string& deviceType) const {
  auto it = byType_.find(deviceType);
  return it == byType_.end() ? std::vector<HandlerPtr>{} : it->second;
}

std::vector<HandlerPtr> DeviceDepot::getHandlersInGroup(const std::string& groupName) const {
  auto it = byGroup_.find(groupName);
  return it == byGroup_.end() ? std::vector<HandlerPtr>{} : it->second;
}

std::vector<HandlerPtr> DeviceDepot::getAllHandlers() const { return all_; }
std::vector<DevicePtr> DeviceDepot::getAllDevices() const { return devices_; }
std::vector<HandlerPtr> DeviceDepot::producedHandlers() const { return produced_; }

// Unlike the handler lookup, this one is case-sensitive.
DevicePtr DeviceDepot::getDeviceWithName(const std::string& name) const {
  auto it = deviceByName_.find(name);
  return it == deviceByName_.end() ? nullptr : it->second;
}

// Null has two meanings: an unknown handler, or one that belongs to no device.
DevicePtr DeviceDepot::getDeviceOfHandler(const HandlerPtr& handler) const {
  auto it = handlerDevice_.find(handler.get());
  return it == handlerDevice_.end() ? nullptr : it->second;
}

std::vector<HandlerPtr> DeviceDepot::getHandler(const DevicePtr& device, const std::string& deviceType) const {
  std::vector<HandlerPtr> out;
  // Lets the overload below pass on the result of a failed name lookup.
  if (!device) return out;
  auto it = deviceHandlers_.find(device.get());
  if (it == deviceHandlers_.end()) return out;
  for (auto& h : it->second)
    if (h->deviceType == deviceType) out.push_back(h);
  return out;
}

// The name may be a handler's or a device's. A handler of the right type is returned alone; one of
// another type does not end the search, which goes on with the device of that name.
std::vector<HandlerPtr> DeviceDepot::getHandler(const std::string& deviceName, const std::string& deviceType) const {
  if (HandlerPtr h = getHandlerWithName(deviceName); h && h->deviceType == deviceType) return {h};
  return getHandler(getDeviceWithName(deviceName), deviceType);
}

}  // namespace vantrel
