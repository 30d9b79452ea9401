/*
 * Keeps a local copy of a device server's settings and carries changes between the user, the
 * stored defaults and the server. A normal change goes to the server first; the copy is then
 * refreshed from what the server reports, and the settings event tells listeners to look again.
 * Stored defaults go the other way: they are merged into the copy and the whole copy is sent. One
 * mutex per object guards the copy, the cached copy, the defaults state and the wrapper, and is
 * released before server calls and event publishing.
 */
#include "vantrel/devices/remoteSettings.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "vantrel/devices/remoteDeviceUi.h"
#include "vantrel/devices/settingLines.h"
#include "vantrel/events.h"
#include "vantrel/remote/errors.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/userConfig.h"

namespace vantrel {

namespace {

std::mutex gUiMutex;
RemoteDeviceUi gUi;

void say(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The server's own words for a refusal, else the failure's text.
std::string refusalText() {
  // Call this from within a catch block only: the bare throw picks up the exception being handled,
  // and without one it ends the program.
  try {
    throw;
  } catch (const remote::RemoteError& e) {
    return e.remoteMessage();
  } catch (...) {
    return currentExceptionMessage();
  }
}

}  // namespace

void setRemoteDeviceUi(RemoteDeviceUi ui) {
  std::lock_guard l(gUiMutex);
  gUi = std::move(ui);
}

// Hands out a copy, so callers run the hooks without holding the lock.
RemoteDeviceUi remoteDeviceUi() {
  std::lock_guard l(gUiMutex);
  return gUi;
}

remote::Settings toRemoteSettings(const Value::Map& values) {
  remote::Settings out;
  // A key that is not a string is sent as its text form.
  for (const auto& [k, v] : values) out.set(k.isString() ? k.asString() : k.str(), v);
  return out;
}

Value::Map fromRemoteSettings(const remote::Settings& values) {
  Value::Map out;
  for (const auto& [k, v] : values) out.set(Value(k), v);
  return out;
}

// Swallows every exception after reporting it, so the caller carries on; whatever the step had
// left to do after the failure is not done.
void runStartupStep(const std::string& deviceName, const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    std::string text = fmt::format("{}: start-up stopped: {}", deviceName, refusalText());
    say(text);
    log::error("{}", text);
  }
}

RemoteSettings::RemoteSettings(std::string deviceName_, const std::string& uri_, double timeoutSeconds)
    : deviceName(std::move(deviceName_)), uri(uri_) {
  if (uri.empty()) throw std::invalid_argument(fmt::format("{}: no 'uri' configured for its device server.", deviceName));
  server_ = std::make_shared<remote::DeviceServer>(uri, timeoutSeconds, deviceName);
  link_ = std::make_shared<DeviceLink>(deviceName, uri);
  server_->setLink(link_);
}

Value::Map RemoteSettings::getAllSettings() { return fromRemoteSettings(server_->getAllSettings()); }

Value RemoteSettings::getSetting(const std::string& name) { return server_->getSetting(name); }

void RemoteSettings::setSetting(const std::string& name, const Value& value) { server_->setSetting(name, value); }

std::vector<std::pair<std::string, Value>> RemoteSettings::describeSettings() {
  std::vector<std::pair<std::string, Value>> out;
  for (auto& [name, description] : server_->describeSettings()) out.emplace_back(name, description.raw);
  return out;
}

remote::SettingDescription RemoteSettings::describeSetting(const std::string& name) {
  return server_->describeSetting(name);
}

void RemoteSettings::setUpdateWrapper(std::function<void(const std::function<void()>&)> wrapper) {
  std::lock_guard l(mutex_);
  wrapper_ = std::move(wrapper);
}

void RemoteSettings::update(const std::optional<Value::Map>& changes) {
  // The wrapper is copied out under the lock and run after its release, because the body takes the
  // same non-recursive mutex in mergeSettings and would deadlock.
  std::function<void(const std::function<void()>&)> wrapper;
  {
    std::lock_guard l(mutex_);
    wrapper = wrapper_;
  }
  // Captures by reference, so a wrapper has to run the body before it returns and must not keep it
  // for later.
  auto body = [&] {
    std::exception_ptr refused;
    if (changes) {
      try {
        server_->updateSettings(toRemoteSettings(*changes));
      } catch (const remote::RemoteError&) {
        // Only a RemoteError is held back for the refresh; another exception leaves at once,
        // without refresh or event.
        refused = std::current_exception();
      }
    }
    mergeSettings(getAllSettings());
    events::publish(eventName());
    // Rethrown last, so listeners have already been told of the refreshed copy when the caller
    // sees the refusal.
    if (refused) std::rethrow_exception(refused);
  };
  if (wrapper)
    wrapper(body);
  else
    body();
}

void RemoteSettings::updateSettings(const Value::Map& changes) {
  try {
    update(changes);
  } catch (...) {
    std::string text = fmt::format("{}: the settings were not applied: {}", deviceName, refusalText());
    say(text);
    events::publish(events::SHOW_MESSAGE, {Value(text)});
  }
}

std::string RemoteSettings::eventName() const { return events::named(events::SETTINGS_CHANGED, deviceName); }

Value::Map RemoteSettings::settings() const {
  std::lock_guard l(mutex_);
  return settings_;
}

Value::Map RemoteSettings::cachedSettings() {
  std::lock_guard l(mutex_);
  return cached_;
}

void RemoteSettings::mergeSettings(const Value::Map& values) {
  std::lock_guard l(mutex_);
  // Names missing from `values` keep their old entry; merging never removes a setting.
  for (const auto& [k, v] : values) settings_.set(k, v);
}

void RemoteSettings::cacheSettings() {
  std::lock_guard l(mutex_);
  cached_ = settings_;
}

// Writes to the server only; the local copy stays as it is until the next update().
void RemoteSettings::applyConfiguredSettings(const std::string& lines) {
  for (const auto& [name, text] : parseSettingLines(lines)) {
    remote::SettingDescription description;
    try {
      description = server_->describeSetting(name);
    } catch (const remote::RemoteError&) {
      say(fmt::format("{} ingoring unknown setting '{}'.", deviceName, name));
      continue;
    }
    ConvertedSetting converted = convertSetting(deviceName, name, text, description);
    if (!converted.value) {
      say(converted.skipped);
      continue;
    }
    // A refusal here is not caught, so it reaches the caller and the remaining lines are not sent.
    server_->setSetting(name, *converted.value);
  }
}

void RemoteSettings::readStoredDefaults(const std::string& key) {
  Value stored = userConfig::getValue(key);
  if (!stored.isMap()) {
    setDefaultsState(DEFAULTS_NONE);
    return;
  }
  // The merge and the pending state must both precede applyPendingDefaults, which sends the local
  // copy and returns at once in any other state.
  mergeSettings(stored.asMap());
  setDefaultsState(DEFAULTS_PENDING);
  applyPendingDefaults();
}

void RemoteSettings::applyPendingDefaults() {
  if (defaultsState() != DEFAULTS_PENDING) return;
  try {
    server_->updateSettings(toRemoteSettings(settings()));
    setDefaultsState(DEFAULTS_SENT);
  } catch (...) {
    say(fmt::format("{}: stored default settings not applied: {}", deviceName, refusalText()));
  }
}

int RemoteSettings::defaultsState() const {
  std::lock_guard l(mutex_);
  return defaultsState_;
}

void RemoteSettings::setDefaultsState(int state) {
  std::lock_guard l(mutex_);
  defaultsState_ = state;
}

void RemoteSettings::showSettings(wxWindow* parent, HandlerPtr handler) {
  auto ui = remoteDeviceUi();
  if (!ui.showSettings) throw std::runtime_error(fmt::format("{}: no settings editor in this program.", deviceName));
  // Pending defaults get another try only while no editor is open. A failure is just printed, so
  // the editor still opens.
  if (!editor) applyPendingDefaults();
  // shared_from_this needs this object to be owned by a shared_ptr.
  ui.showSettings(shared_from_this(), parent, std::move(handler));
}

}  // namespace vantrel
