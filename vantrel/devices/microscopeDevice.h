#pragma once
// Devices that live in a device server and describe themselves through its settings: a generic
// device, a switchable one, a laser with power control and a filter wheel.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/devices/device.h"
#include "vantrel/devices/remoteSettings.h"
#include "vantrel/handlers/filter.h"
#include "vantrel/util/decimal.h"

namespace vantrel {

class LightPowerHandler;
class LightHandler;
class FilterHandler;

class MicroscopeBase : public Device {
 public:
  MicroscopeBase(std::string name, DeviceConfigMap config);

  // One handler named as the device, group "universal devices", whose controls open the
  // settings editor.
  std::vector<HandlerPtr> getHandlers() override;
  // Configured settings, then the stored defaults.
  void finalizeInitialization() override;

  std::vector<HandlerPtr> handlers;
  wxWindow* panel = nullptr;
  std::atomic<bool> enabled{true};

  RemoteSettings& remote() { return *remote_; }
  const std::shared_ptr<RemoteSettings>& sharedRemote() const { return remote_; }

  Value::Map getAllSettings() { return remote_->getAllSettings(); }
  Value getSetting(const std::string& name) { return remote_->getSetting(name); }
  void setSetting(const std::string& name, const Value& value) { remote_->setSetting(name, value); }
  std::vector<std::pair<std::string, Value>> describeSettings() { return remote_->describeSettings(); }
  remote::SettingDescription describeSetting(const std::string& name) { return remote_->describeSetting(name); }
  void updateSettings(const std::optional<Value::Map>& changes = std::nullopt) { remote_->update(changes); }
  Value::Map settings() const { return remote_->settings(); }
  Value::Map cachedSettings() const { return remote_->cachedSettings(); }
  int defaultsState() const { return remote_->defaultsState(); }
  void showSettings(wxWindow* parent);
  void prepareForExperiment(const std::string& name, const Value& experiment) { remote_->cacheSettings(); }

 protected:
  // The settings-button panel, through the gui's hooks (none headless).
  wxWindow* makeSettingsButton(wxWindow* parent);
  std::shared_ptr<RemoteSettings> remote_;
};

class MicroscopeGenericDevice : public MicroscopeBase {
 public:
  using MicroscopeBase::MicroscopeBase;
};

class MicroscopeSwitchableDevice : public MicroscopeBase {
 public:
  using MicroscopeBase::MicroscopeBase;
  // The base's start-up, then `enabled` from the server.
  void finalizeInitialization() override;
};

class MicroscopeLaser : public MicroscopeBase {
 public:
  MicroscopeLaser(std::string name, DeviceConfigMap config);
  // A power handler "<name> power" and a light handler "<name>", in "<name> light source".
  std::vector<HandlerPtr> getHandlers() override;
  // Maximum power, power set point and on state from the server; no settings are applied.
  void finalizeInitialization() override;

  std::shared_ptr<LightPowerHandler> powerHandler() const { return power_; }
  std::shared_ptr<LightHandler> lightHandler() const { return light_; }

 private:
  std::shared_ptr<LightPowerHandler> power_;
  std::shared_ptr<LightHandler> light_;
  std::mutex mutex_;
  Decimal exposureTime_ = Decimal(100);
};

class MicroscopeFilter : public MicroscopeBase {
 public:
  // The filters come from the `filters` key, else from the server; with neither it fails.
  MicroscopeFilter(std::string name, DeviceConfigMap config);
  std::vector<HandlerPtr> getHandlers() override;

  std::vector<Filter> filters() const;

 private:
  // Fills the list from the server when it is still empty (the server was down at start-up).
  std::vector<Filter> fetchFilters();
  mutable std::mutex mutex_;
  std::vector<Filter> filters_;
  std::shared_ptr<FilterHandler> handler_;
};

}  // namespace vantrel
