#pragma once
// A temperature-controlled XY sample stage in a device server: two positioners move the
// sample, a status thread polls temperatures, light and coolant refills once a second for the
// device's panel and logs the temperatures, and the panel switches light and condenser and
// starts refills.
//
// Configuration keys: uri (required), primitives, xoffset and yoffset (µm, used only for the
// default primitives), timeout (seconds each server call may take, default 5).
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/devices/loopGate.h"
#include "vantrel/devices/refillTimer.h"
#include "vantrel/devices/remoteSettings.h"
#include "vantrel/devices/stageDevice.h"
#include "vantrel/handlers/stagePositioner.h"

namespace vantrel {

class ValueLogger;
namespace remote {
class Proxy;
}

inline constexpr const char* LINKAM_STAGE_CLASS = "vantrel.devices.linkamStage.LinkamStage";

inline constexpr std::array<const char*, 4> LINKAM_TEMPERATURES = {"bridge", "dewar", "chamber", "base"};
inline constexpr std::array<const char*, 2> LINKAM_REFILLS = {"sample", "external"};

// Used when the server cannot give its limits, or gives (0, 0) for an axis.
inline constexpr PositionerHandler::Limits LINKAM_DEFAULT_X_LIMITS{0, 11000};
inline constexpr PositionerHandler::Limits LINKAM_DEFAULT_Y_LIMITS{0, 3000};

// A lost connection while reading the position is retried this many times before it counts.
inline constexpr int LINKAM_POSITION_RETRIES = 5;

// What the panel shows after a status round.
struct LinkamPanelState {
  bool enabled = false;
  std::array<double, 4> temperatures{};  // in the order of LINKAM_TEMPERATURES
  bool light = false;
  std::array<RefillView, 2> refills;     // in the order of LINKAM_REFILLS
};

class LinkamStage : public StageDevice {
 public:
  LinkamStage(std::string name, DeviceConfigMap config);
  ~LinkamStage() override;

  void initialize() override;
  std::vector<HandlerPtr> getHandlers() override;
  void makeInitialPublications() override;
  // Starts the status thread when the program has finished starting.
  void finalizeInitialization() override;
  void onExit() override;
  wxWindow* makeUI(wxWindow* parent) override;

  // ---- moves and position ----
  void moveAbsolute(int axis, double position);
  void moveRelative(int axis, double delta);
  double getPosition(int axis);
  // Reads the position from the server into the cache; lost connections are retried.
  std::array<double, 2> readPosition();
  // Starts the loop that publishes positions until the stage rests, unless one runs.
  void startPositionUpdates();
  std::string handlerName(int axis) const;

  // ---- panel actions ----
  void setLight(bool on);
  void setCondensor(bool on);
  void refillChamber();
  void refillDewar();
  void refill(const std::string& refillName);

  // ---- status ----
  // One round of the status thread: false (nothing changed) when the round was skipped.
  bool pollStatus();
  Value::Map status() const;
  LinkamPanelState panelState() const;
  // Told the panel's new state after every round that was not skipped, on the status thread.
  using StatusWatcher = std::function<void(const LinkamPanelState&)>;
  void setStatusWatcher(StatusWatcher watcher);
  void startStatusThread();
  bool statusThreadRunning() const;

  // Wall clock (seconds since the epoch), for refill times and the logging interval; tests set
  // their own.
  void setClock(std::function<double()> now);
  double logInterval = 30;     // seconds between temperature logging checks
  double statusPeriod = 1;     // seconds between status rounds
  double positionPeriod = 0.1; // seconds between position reads while moving

  PositionerHandler::Limits limits(int axis) const { return axis == 0 ? xLimits_ : yLimits_; }
  std::vector<std::string> primitives() const { return primitives_; }
  ValueLogger& valueLogger() { return *logger_; }
  RemoteSettings& remote() { return *remote_; }
  const std::shared_ptr<RemoteSettings>& sharedRemote() const { return remote_; }

  // The panel, made by the maker the GUI installs (none headless).
  using PanelMaker = std::function<wxWindow*(wxWindow* parent, const std::shared_ptr<LinkamStage>& stage)>;
  static void setPanelMaker(PanelMaker maker);

 private:
  Value call(const char* method, Value::List args = {});
  void readLimits();
  void makeDefaultPrimitives();
  void positionLoop();
  void logTemperatures(const Value::Map& status, double now);
  void statusLoop();

  std::shared_ptr<RemoteSettings> remote_;
  std::mutex xyLock_;
  mutable std::mutex mutex_;
  std::optional<std::array<double, 2>> position_;
  std::array<std::optional<double>, 2> targets_;
  LoopGate gate_;
  Value::Map status_;
  std::unique_ptr<ValueLogger> logger_;
  std::optional<std::vector<Value>> lastLogged_;
  std::optional<double> lastLogCheck_;
  PositionerHandler::Limits xLimits_ = LINKAM_DEFAULT_X_LIMITS;
  PositionerHandler::Limits yLimits_ = LINKAM_DEFAULT_Y_LIMITS;
  std::vector<std::string> primitives_;
  std::function<double()> now_;
  StatusWatcher watcher_;
  std::vector<std::pair<std::string, uint64_t>> subscriptions_;

  std::mutex threadMutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread statusThread_;
};

}  // namespace vantrel
