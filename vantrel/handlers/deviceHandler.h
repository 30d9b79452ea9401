#pragma once
// The uniform control object for one controllable function of the instrument. Windows,
// services and experiments work only with handlers; the device driver behind a handler supplies
// its behaviour as a table of named callbacks.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantrel/handlers/deviceLink.h"
#include "vantrel/util/decimal.h"
#include "vantrel/events.h"
#include "vantrel/util/value.h"

class wxWindow;

namespace vantrel {

class ActionTable;

// Enable states, with their display texts from toStr.
struct STATES {
  static constexpr int error = -1;
  static constexpr int disabled = 0;
  static constexpr int enabled = 1;
  static constexpr int enabling = 2;
  static constexpr int constant = 3;
  static constexpr int busy = 4;
  // "ERROR", "OFF", "ON", "ENABLING...", "ALWAYS ON", "BUSY"; anything else is empty text.
  static std::string toStr(int state);
  // A boolean enabled result as a state.
  static int fromEnabled(bool on) { return on ? enabled : disabled; }
};

class DeviceHandler : public std::enable_shared_from_this<DeviceHandler> {
 public:
  // The callbacks every kind may take; kinds extend this table with their own.
  struct Callbacks {
    std::function<bool(const std::string& name)> getIsEnabled;
    std::function<bool(const std::string& name, bool enable)> setEnabled;
    std::function<wxWindow*(wxWindow* parent)> makeUI;
    std::function<std::string(const std::string& name)> getSavefileInfo;
  };

  DeviceHandler(std::string name, std::string groupName, bool isEligibleForExperiments, Callbacks callbacks,
                std::string deviceType);
  virtual ~DeviceHandler();
  DeviceHandler(const DeviceHandler&) = delete;
  DeviceHandler& operator=(const DeviceHandler&) = delete;

  const std::string name;
  const std::string groupName;
  const std::string deviceType;

  std::string getIdentifier() const;  // "<device type>:<name>", keys user settings
  bool getIsEligibleForExperiments() const { return isEligibleForExperiments_; }
  std::string str() const;  // "<camera named X in group Y>"
  // This handler as a bus value (an opaque reference described by its name).
  Value asValue();

  // What the "makeUI" callback builds for `parent`, or null: no device-specific controls.
  virtual wxWindow* makeUI(wxWindow* parent);
  // Publishes "device status" with the enabled state, when the handler can tell it.
  virtual void makeInitialPublications();
  // Publishes "device status" with the present state, when the handler can tell it. Called
  // after a change that no control started (a loaded light path, an experiment), so that every
  // control shows the real state.
  virtual void publishStatus();
  virtual void finalizeInitialization() {}
  virtual std::string getSavefileInfo();
  virtual void cleanupAfterExperiment(bool isCleanupFinal = true) {}
  // Adds this handler's pulse to an experiment's table: (time, self, true) and (time + the
  // table's toggle time, self, false); returns (end time, response time 0). Trigger kinds put
  // their pulse elsewhere. Defined beside ActionTable.
  virtual std::pair<Decimal, Decimal> addToggle(const Decimal& time, ActionTable& table);

  // Enabled state: the kind's own query and setter if it has them, else the callbacks.
  virtual bool hasEnabledQuery() const { return bool(callbacks_.getIsEnabled); }
  virtual bool hasEnabledSetter() const { return bool(callbacks_.setEnabled); }
  virtual bool queryEnabled();
  virtual void applyEnabled(bool enable);

  // Flips enabled/disabled on a new background thread; a second toggle while one runs is
  // dropped. Progress and the outcome are published as "device status".
  void toggleState();
  // The body of toggleState, on the calling thread (for callers that are already workers).
  void toggleStateNow();

  // The current state, or none for kinds that do not track it.
  std::optional<int> state() const;
  void setState(std::optional<int> state);

  // Watchers of a named field are called with its new value whenever it is assigned.
  using Watcher = std::function<void(const Value&)>;
  void addWatch(const std::string& field, Watcher watcher);

  // Fill in, or apply, this handler's member of a light path's settings map.
  virtual void onSaveSettings(Value::Map& settings) {}
  virtual void onLoadSettings(const Value::Map& settings) {}

  // The link to the server behind this handler's device (none for local devices). While it is
  // not usable, every guarded callback fails at once (DeviceUnavailableError) and the handler
  // shows the error state; a change of the link's state is published as "device status".
  void setLink(std::shared_ptr<DeviceLink> link);
  std::shared_ptr<DeviceLink> link() const;
  // Throws DeviceUnavailableError while the link is not usable; does nothing without a link.
  void checkLink() const;

  // Handlers sort by name, ignoring case.
  static bool lessByName(const std::shared_ptr<DeviceHandler>& a, const std::shared_ptr<DeviceHandler>& b);

 protected:
  // The cached result of `operation` for these arguments, computed on first use.
  Value cached(const std::string& operation, const Value::List& args, const std::function<Value()>& compute);
  void clearCache();
  void notifyWatchers(const std::string& field, const Value& value);
  // Subscribes onSaveSettings and onLoadSettings to "save exposure settings" and "load exposure
  // settings"; call once the handler is owned by a shared_ptr.
  void subscribeExposureSettings();

  const Callbacks& baseCallbacks() const { return callbacks_; }

  // Makes each given callback check the link first. Kinds call it from their constructors on
  // every callback that reaches the device, leaving out only "setEnabled" (switching a device
  // on is how a lost server is reached again) and "makeUI" (controls are built regardless).
  template <class... F>
  void guardCallbacks(F&... callbacks) {
    (guardOne(callbacks), ...);
  }

 private:
  template <class R, class... A>
  void guardOne(std::function<R(A...)>& callback) {
    if (!callback) return;
    // The handler owns its callbacks, so `this` outlives the wrapper.
    callback = [this, inner = std::move(callback)](A... args) -> R {
      checkLink();
      return inner(std::forward<A>(args)...);
    };
  }

  bool isEligibleForExperiments_;
  Callbacks callbacks_;
  std::mutex enableLock_;
  mutable std::mutex stateMutex_;
  std::optional<int> state_;
  // Guarded: getters may run on the GUI thread while an experiment thread resets the cache.
  std::mutex cacheMutex_;
  std::map<std::string, Value> cache_;
  std::mutex watchMutex_;
  std::map<std::string, std::vector<Watcher>> watches_;
  std::vector<std::pair<std::string, uint64_t>> settingsSubscriptions_;
  mutable std::mutex linkMutex_;
  std::shared_ptr<DeviceLink> link_;
};

using HandlerPtr = std::shared_ptr<DeviceHandler>;

// The save and load events carry the settings map by reference (a Ref to a Value::Map).
std::shared_ptr<Value::Map> settingsMapOf(const std::vector<Value>& eventArgs);

// A handler from a bus value made by asValue (null for anything else).
HandlerPtr handlerFromValue(const Value& v);

}  // namespace vantrel
