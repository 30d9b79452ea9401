#pragma once
// One axis of an Aerotech controller, spoken to directly over TCP: text commands ending in a line
// feed, each answered by one reply character ("%" success, "!", "#", "$" failures), optionally
// after a byte 255, followed by the reply's data. Moves enable the axis, move, wait until the
// axis reports the move finished, read the commanded position and disable the axis.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "vantrel/devices/device.h"
#include "vantrel/devices/tcpTextLink.h"
#include "vantrel/handlers/stagePositioner.h"

namespace vantrel {

inline constexpr const char* AEROTECH_CLASS = "vantrel.devices.aerotechAxis.AerotechZStage";

namespace aerotech {
inline constexpr unsigned char SUCCESS = '%';
inline constexpr unsigned char INVALID = '!';
inline constexpr unsigned char FAULT = '#';
inline constexpr unsigned char TIMEOUT = '$';
inline constexpr int MOVE_DONE_BIT = 4;
// The data of a reply, or a failure "Aerotech controller error - ...".
std::string replyData(const std::string& reply);
// "(min, max)" or "min, max" in micrometres; nothing when it does not parse.
std::optional<PositionerHandler::Limits> parseSoftLimits(const std::string& text);
}  // namespace aerotech

class AerotechZStage : public Device {
 public:
  // Keys: "ipaddress", "port", "axis" (default 2), "softlimits" (default -30000, 7000),
  // "timeout" (seconds for each exchange, default 5), "movetimeout" (seconds a move may take,
  // default 120), "pollinterval" (seconds between status polls, default 0.1).
  AerotechZStage(std::string name, DeviceConfigMap config);
  ~AerotechZStage() override;

  void initialize() override;
  std::vector<HandlerPtr> getHandlers() override;
  void makeInitialPublications() override;

  // One exchange: the reply's data; controller failures and lost connections throw.
  std::string command(const std::string& text);
  void moveAbsolute(double position);
  void moveRelative(double delta);
  double getPosition() const;  // micrometres, as last read
  int axis() const { return axis_; }
  std::string handlerName() const;
  PositionerHandler::Limits softLimits() const { return softLimits_; }
  double speed() const { return speed_; }
  double acceleration() const { return acceleration_; }
  // Whether a move's wait is running (for tests).
  bool isMoving() const { return moving_; }

 private:
  void startMove(const std::string& moveCommand);
  void waitForMove();
  void onAbort();
  double readPosition();

  int axis_ = 2;
  PositionerHandler::Limits softLimits_{-30000, 7000};
  double moveTimeout_ = 120;
  double pollInterval_ = 0.1;
  double speed_ = 20;
  double acceleration_ = 200;
  mutable std::mutex commandMutex_;  // one exchange at a time
  std::unique_ptr<TcpTextLink> link_;
  mutable std::mutex positionMutex_;
  double positionMm_ = 0;
  std::atomic<bool> moving_{false};
  std::atomic<bool> aborted_{false};
  std::thread waiter_;
  uint64_t abortSubscription_ = 0;
};

}  // namespace vantrel
