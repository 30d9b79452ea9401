#pragma once
// Three Picomotor axes on two networked controllers, reached through one TCP connection with the
// controllers' text commands ("<controller>><motor> TP?" and so on). Positions are counts divided
// by the calibration; X and Y count the other way round, so their signs are inverted both ways.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vantrel/devices/device.h"
#include "vantrel/devices/tcpTextLink.h"
#include "vantrel/handlers/stagePositioner.h"

namespace vantrel {

inline constexpr const char* PICOMOTOR_CLASS = "vantrel.devices.picomotor.PicoMotorDevice";

namespace picomotor {
inline constexpr std::array<const char*, 3> AXIS_ADDRESSES{"1>1", "1>2", "2>1"};
// The counts after ">" in a reply to "TP?"; nothing when the reply does not hold them.
std::optional<long long> parseCounts(const std::string& reply);
}  // namespace picomotor

class PicoMotorDevice : public Device {
 public:
  // Keys: "ipaddress", "port", "cal" (counts per micrometre, required), and the waits:
  // "timeout" (seconds for connecting and each reply, default 2), "resetwait" (seconds after
  // "RS", default 2), "pause" (seconds after each command, default 0.05), "updateinterval"
  // (seconds between position reads while moving, default 0.1), "movetimeout" (seconds before a
  // move that never settles is given up, default 300).
  PicoMotorDevice(std::string name, DeviceConfigMap config);
  ~PicoMotorDevice() override;

  void initialize() override;
  std::vector<HandlerPtr> getHandlers() override;
  void makeInitialPublications() override;

  // One exchange under the lock; the reply ("" when none is expected or none came).
  std::string command(const std::string& text, bool expectReply);
  // Micrometres in the program's sense; fails when the controller gives no position.
  double readPosition(int axis);
  double cachedPosition(int axis) const;
  void moveAbsolute(int axis, double position);
  void moveRelative(int axis, double delta);
  std::string handlerName(int axis) const;
  std::string version() const { return version_; }
  bool isUpdating() const { return updating_; }

 private:
  void startUpdates();
  void updateLoop();
  long long counts(int axis, double micrometres) const;

  double cal_ = 1;
  double resetWait_ = 2;
  double pause_ = 0.05;
  double updateInterval_ = 0.1;
  double moveTimeout_ = 300;
  std::mutex commandMutex_;
  std::unique_ptr<TcpTextLink> link_;
  mutable std::mutex positionMutex_;
  std::array<double, 3> position_{1e100, 1e100, 7500};
  std::string version_;
  std::atomic<bool> updating_{false};
  std::atomic<bool> closing_{false};
  std::vector<std::pair<std::string, uint64_t>> subscriptions_;
};

}  // namespace vantrel
