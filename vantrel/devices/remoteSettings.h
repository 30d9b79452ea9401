#pragma once
// What every settings-based remote device shares: the server object behind it with its link,
// the local copy of the server's settings, the settings written in the device configuration,
// the user's stored defaults, and the editor of those settings. Devices hold one; it is also
// the source the settings editor reads and applies through.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/devices/settingsSource.h"
#include "vantrel/handlers/deviceHandler.h"
#include "vantrel/handlers/deviceLink.h"
#include "vantrel/remote/deviceServer.h"
#include "vantrel/util/value.h"

class wxWindow;

namespace vantrel {

// Call time-out of remote devices' proxies, in seconds.
inline constexpr double REMOTE_DEVICE_TIMEOUT = 5;

inline constexpr int DEFAULTS_NONE = 0;
inline constexpr int DEFAULTS_PENDING = 1;
inline constexpr int DEFAULTS_SENT = 2;

class RemoteSettings : public SettingsSource, public std::enable_shared_from_this<RemoteSettings> {
 public:
  // Makes the proxy to the object at `uri` (no call is made). Throws when the device has no uri.
  RemoteSettings(std::string deviceName, const std::string& uri, double timeoutSeconds = REMOTE_DEVICE_TIMEOUT);

  const std::string deviceName;
  const std::string uri;

  remote::DeviceServer& server() { return *server_; }
  const std::shared_ptr<remote::DeviceServer>& sharedServer() const { return server_; }
  const std::shared_ptr<DeviceLink>& link() const { return link_; }

  // ---- the settings family, straight to the server ----
  Value::Map getAllSettings() override;
  Value getSetting(const std::string& name);
  void setSetting(const std::string& name, const Value& value);
  std::vector<std::pair<std::string, Value>> describeSettings() override;
  remote::SettingDescription describeSetting(const std::string& name);

  // Sends the changes (when given) with update_settings, then merges the server's settings
  // into the local copy and publishes the settings event. Changes the server refuses still
  // refresh the local copy from the server before the refusal is passed on, so the copy never
  // claims a value the server does not hold.
  void update(const std::optional<Value::Map>& changes = std::nullopt);
  // Wraps every later update (a camera pauses video mode around its own).
  void setUpdateWrapper(std::function<void(const std::function<void()>&)> wrapper);

  // The editor's way in: as update(), with a refusal shown to the user ("show message") rather
  // than thrown into the window.
  void updateSettings(const Value::Map& changes) override;
  std::string settingsName() const override { return deviceName; }
  // "settings changed <device>".
  std::string eventName() const;

  Value::Map settings() const;
  Value::Map cachedSettings() override;
  void mergeSettings(const Value::Map& values);
  // settings -> cached settings (an experiment is being prepared).
  void cacheSettings();

  // The `settings` configuration key applied line by line (unknown settings, tuples and enum
  // values the server does not list are reported on standard output and skipped).
  void applyConfiguredSettings(const std::string& lines);
  // The user's stored defaults under `key`: none leaves DEFAULTS_NONE; an entry is merged into
  // the local copy, becomes pending and is applied at once.
  void readStoredDefaults(const std::string& key);
  // In DEFAULTS_PENDING: sends the whole local copy; DEFAULTS_SENT on success, else the failure
  // is printed and the defaults stay pending for the next try.
  void applyPendingDefaults();
  int defaultsState() const;
  void setDefaultsState(int state);

  // Opens (or brings to the mouse) the settings editor, through the user-interface hooks.
  void showSettings(wxWindow* parent, HandlerPtr handler = nullptr);
  // The open editor window, owned by the window system; kept by the gui on its own thread.
  wxWindow* editor = nullptr;

 private:
  std::shared_ptr<remote::DeviceServer> server_;
  std::shared_ptr<DeviceLink> link_;
  mutable std::mutex mutex_;
  Value::Map settings_;
  Value::Map cached_;
  int defaultsState_ = DEFAULTS_NONE;
  std::function<void(const std::function<void()>&)> wrapper_;
};

// Setting name -> value maps in the two forms the program and the remote layer use.
remote::Settings toRemoteSettings(const Value::Map& values);
Value::Map fromRemoteSettings(const remote::Settings& values);

// Runs a device's start-up step; a failure ends the step with a line on standard output
// naming the device, so that it is never silent.
void runStartupStep(const std::string& deviceName, const std::function<void()>& step);

}  // namespace vantrel
