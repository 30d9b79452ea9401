/*
 * Connects devices that live in a device server to the handlers through which they are controlled.
 * getHandlers builds the handlers and gives them the link of the device's RemoteSettings;
 * finalizeInitialization then brings settings, or the state the handlers show, in line with the
 * server, so it has to run second. The callbacks of the laser and the filter wheel become calls on
 * the shared server object. Only the laser's exposure time and the wheel's filter list are kept
 * here, behind each device's mutex.
 */
#include "vantrel/devices/microscopeDevice.h"

#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/devices/remoteDeviceUi.h"
#include "vantrel/devices/settingLines.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/handlers/filter.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/remote/errors.h"
#include "vantrel/util/colors.h"
#include "vantrel/util/threads.h"

namespace vantrel {

namespace {

// Grey for a laser whose wavelength is not configured.
constexpr Rgb UNKNOWN_WAVELENGTH_COLOR = {0xaa, 0xaa, 0xaa};

// Gives null when no source is configured, when no executor has that name, or when the first one
// found is not an ExecutorHandler; the light is then created without a trigger source.
std::shared_ptr<ExecutorHandler> triggerSource(const Device& device) {
  std::string source = device.configText("triggersource");
  if (source.empty()) return nullptr;
  auto found = depot().getHandler(source, EXECUTOR);
  return found.empty() ? nullptr : std::dynamic_pointer_cast<ExecutorHandler>(found.front());
}

}  // namespace

// ---- MicroscopeBase

MicroscopeBase::MicroscopeBase(std::string name, DeviceConfigMap config)
    : Device(std::move(name), std::move(config)) {
  // The parameter `name` has been moved from by now, so the member must be used.
  remote_ = std::make_shared<RemoteSettings>(this->name, uri);
}

std::vector<HandlerPtr> MicroscopeBase::getHandlers() {
  DeviceHandler::Callbacks cb;
  // The device owns its handlers and they own this callback, so a shared pointer here would keep
  // the device alive for ever. A weak one needs the device to be held by a shared_ptr before
  // getHandlers runs.
  std::weak_ptr<Device> weak = weak_from_this();
  cb.makeUI = [weak](wxWindow* parent) -> wxWindow* {
    auto self = std::static_pointer_cast<MicroscopeBase>(weak.lock());
    return self ? self->makeSettingsButton(parent) : nullptr;
  };
  auto handler = std::make_shared<DeviceHandler>(name, "universal devices", false, cb, GENERIC_DEVICE);
  handler->setLink(remote_->link());
  handlers = {handler};
  return handlers;
}

void MicroscopeBase::finalizeInitialization() {
  runStartupStep(name, [this] {
    if (hasConfig("settings")) remote_->applyConfiguredSettings(configText("settings"));
    remote_->readStoredDefaults(name + "_SETTINGS");
    // A device that had nothing to send has not yet met its server: reading the settings
    // shows now, not at first use, whether the server is there.
    if (remote_->link()->state() == DeviceLink::State::UNTRIED) remote_->mergeSettings(remote_->getAllSettings());
  });
}

void MicroscopeBase::showSettings(wxWindow* parent) {
  remote_->showSettings(parent, handlers.empty() ? nullptr : handlers.front());
}

wxWindow* MicroscopeBase::makeSettingsButton(wxWindow* parent) {
  // Without a gui the hook is empty and the result is null, so callers must be ready for no
  // button. `panel` keeps just the latest button made.
  auto ui = remoteDeviceUi();
  if (!ui.makeSettingsButton) return nullptr;
  panel = ui.makeSettingsButton(remote_, name, parent);
  return panel;
}

// ---- MicroscopeSwitchableDevice

void MicroscopeSwitchableDevice::finalizeInitialization() {
  MicroscopeBase::finalizeInitialization();
  runStartupStep(name, [this] { enabled = remote_->server().getIsEnabled(); });
}

// ---- MicroscopeLaser

MicroscopeLaser::MicroscopeLaser(std::string name, DeviceConfigMap config)
    : MicroscopeBase(std::move(name), std::move(config)) {
  // Conversion comes first so that the range check sees a number rather than configuration text.
  convertTypedKeys({{"wavelength", KeyType::FLOAT}});
  checkRange("wavelength", 0, MAX_WAVELENGTH, true);
}

std::vector<HandlerPtr> MicroscopeLaser::getHandlers() {
  const Value* w = config.find("wavelength");
  // 0 stands for "not configured" from here on: it picks the grey colour and is passed to both
  // handlers as the wavelength.
  double wavelength = w && w->isNumber() ? w->asDouble() : 0;
  auto server = remote_->sharedServer();
  std::string group = name + " light source";

  LightPowerHandler::Callbacks pcb;
  std::string deviceName = name;
  // The thread holds its own copies of the server pointer and the name, so it does not depend on
  // the laser living until the call ends.
  pcb.setPower = [server, deviceName](double mw) {
    // The server may take its time; the control returns at once.
    callInNewThread(deviceName + " power", [server, mw] { server->setPowerMw(mw); });
  };
  pcb.getPower = [server] { return server->getPowerMw(); };
  Rgb color = wavelength ? wavelengthToColor(wavelength, 0.8) : UNKNOWN_WAVELENGTH_COLOR;
  power_ = LightPowerHandler::create(name + " power", group, pcb, wavelength, 0, 0, 20, color, true);

  LightHandler::Callbacks lcb;
  lcb.setEnabled = [server](const std::string&, bool on) {
    if (on)
      server->enable();
    else
      server->disable();
    // Reports the requested state without reading it back; a failing call throws before this is
    // reached.
    return on;
  };
  // The exposure time is only remembered here and handed back by getExposureTime, starting at 100;
  // nothing is sent to the server.
  lcb.setExposureTime = [this](const std::string&, const Decimal& t) {
    std::lock_guard l(mutex_);
    exposureTime_ = t;
  };
  lcb.getExposureTime = [this](const std::string&) {
    std::lock_guard l(mutex_);
    return exposureTime_;
  };
  const Value* line = config.find("triggerline");
  light_ = LightHandler::create(name, group, lcb, wavelength, Decimal(100), triggerSource(*this), line ? *line : Value());

  for (auto& h : std::vector<HandlerPtr>{power_, light_}) h->setLink(remote_->link());
  handlers = {power_, light_};
  return handlers;
}

// Dereferences power_ and light_, which are null until getHandlers has created them.
void MicroscopeLaser::finalizeInitialization() {
  runStartupStep(name, [this] {
    auto& server = remote_->server();
    power_->setMaxPower(server.getMaxPowerMw());
    power_->setPowerSetPoint(server.getSetPowerMw());
    light_->setState(STATES::fromEnabled(server.getIsOn()));
  });
}

// ---- MicroscopeFilter

MicroscopeFilter::MicroscopeFilter(std::string name, DeviceConfigMap config)
    : MicroscopeBase(std::move(name), std::move(config)) {
  // A configured list wins and the server is not asked. Otherwise a lost server leaves the list
  // empty for a later fetch, while a server that answers without filters makes construction fail.
  if (hasConfig("filters")) {
    filters_ = parseFilterLines(this->name, configText("filters"));
  } else {
    try {
      filters_ = fetchFilters();
    } catch (const remote::CommunicationError&) {
      // The server is down: the device shows its error state, and the list is fetched when
      // the server answers.
    }
  }
}

std::vector<Filter> MicroscopeFilter::fetchFilters() {
  std::vector<remote::FilterEntry> entries;
  // An error reported by the server counts as an empty list and ends in the exception below. A
  // CommunicationError passes through, which lets the constructor tell a server that is down from
  // one that has no filters.
  try {
    entries = remote_->server().getFilters();
  } catch (const remote::RemoteError&) {
  }
  std::vector<Filter> out;
  for (auto& e : entries) out.emplace_back(static_cast<int>(e.position), e.label, e.value);
  if (out.empty()) throw std::runtime_error(fmt::format("No local or remote filter definitions for {}.", name));
  return out;
}

std::vector<Filter> MicroscopeFilter::filters() const {
  std::lock_guard l(mutex_);
  return filters_;
}

std::vector<HandlerPtr> MicroscopeFilter::getHandlers() {
  FilterHandler::Callbacks cb;
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<MicroscopeFilter>(weak.lock()); };
  auto server = remote_->sharedServer();
  std::string deviceName = name;
  cb.getFilters = [self] {
    auto me = self();
    if (!me) return std::vector<Filter>{};
    // The lock is held during the fetch, so two callers cannot both fetch, and filters() waits
    // meanwhile. If the fetch throws, the list stays empty and the next call tries again.
    std::lock_guard l(me->mutex_);
    if (me->filters_.empty()) me->filters_ = me->fetchFilters();
    return me->filters_;
  };
  cb.getPosition = [server] { return static_cast<int>(server->getSetting("position").asInt()); };
  // Returns before the wheel has moved. `done` runs once the server confirms the setting; after a
  // failure it is not called and the error is printed instead.
  cb.setPosition = [server, deviceName](int position, std::function<void()> done) {
    server->setSettingAsync("position", Value(int64_t(position)))
        .then([done](const Value&) { done(); },
              [deviceName](std::exception_ptr e) {
                // An exception_ptr can be examined only by rethrowing it. RemoteError is caught
                // first because its remoteMessage() holds the server's own text.
                try {
                  std::rethrow_exception(e);
                } catch (const remote::RemoteError& r) {
                  std::printf("%s: move failed: %s\n", deviceName.c_str(), r.remoteMessage().c_str());
                } catch (const std::exception& x) {
                  std::printf("%s: move failed: %s\n", deviceName.c_str(), x.what());
                }
                std::fflush(stdout);
              });
  };
  std::vector<std::string> cameras, lights;
  if (hasConfig("cameras")) cameras = parseNameList(configText("cameras"));
  if (hasConfig("lights")) lights = parseNameList(configText("lights"));
  handler_ = FilterHandler::create(name, "filters", false, cb, cameras, lights);
  handler_->setLink(remote_->link());
  handlers = {handler_};
  return handlers;
}

}  // namespace vantrel
