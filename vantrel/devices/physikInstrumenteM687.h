#pragma once
// The Physik Instrumente M-687 XY stage, driven through its controller's text commands on a
// serial line. The program's micrometres are the controller's millimetres; program X is the
// controller's axis 2 with its sign flipped, program Y its axis 1. Moves whose path comes near a
// banned rectangle are refused, and an unreferenced stage is offered a homing run.
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/devices/bannedZones.h"
#include "vantrel/devices/stageDevice.h"
#include "vantrel/events.h"

namespace vantrel {

class SerialLine;

inline constexpr const char* PHYSIK_INSTRUMENTE_M687_CLASS =
    "vantrel.devices.physikInstrumenteM687.PhysikInstrumenteM687";
// The macro stage XY view publishes this at the end of each paint.
inline constexpr const char* MACRO_STAGE_XY_DRAW_EVENT = "macro stage xy draw";

class PhysikInstrumenteM687 : public StageDevice {
 public:
  // Program axis (0 X, 1 Y) to controller axis, and the sign between the two.
  static constexpr std::array<int, 2> AXIS_MAP = {2, 1};
  static constexpr std::array<double, 2> AXIS_SIGN = {-1, 1};
  // The cache holds this until the controller has been asked.
  static constexpr double UNKNOWN_POSITION = 1e100;
  // A move has ended once the stage travels less than this between two readings (µm).
  static constexpr double SETTLED_TRAVEL = 5;
  static constexpr double POSITION_UPDATE_PAUSE_SECONDS = 0.01;
  static constexpr double HOMING_POLL_SECONDS = 0.2;
  static constexpr std::array<double, 3> BANNED_ZONE_COLOUR = {1, 0.6, 0.6};
  static constexpr const char* HOMING_QUESTION =
      "The XY stage needs to find the home position. Homing the stage will move it to its centre position. "
      "Ensure that there are no obstructions, then press 'OK' to home the stage.";

  PhysikInstrumenteM687(std::string name, DeviceConfigMap config);
  ~PhysikInstrumenteM687() override;

  void initialize() override;
  void makeInitialPublications() override;
  std::vector<HandlerPtr> getHandlers() override;

  // Sends `command` and a line feed, reads `numExpectedLines` lines of reply (fewer when a read
  // times out) and, when asked, the controller's error code, which fails the call unless it is
  // harmless. Code 5 (not referenced) offers a homing run, after which the command is given
  // again. Opens the port if it is closed.
  std::string sendXYCommand(const std::string& command, int numExpectedLines = 1, bool shouldCheckErrors = true);

  // Asks the controller; the cache keeps the answer.
  std::array<double, 2> getXYPosition();
  double getXYPosition(int axis) { return getXYPosition()[size_t(axis)]; }
  std::array<double, 2> cachedPosition() const;

  // Ignored while the axis still moves. Fails, sending nothing, when the path crosses a banned zone.
  void moveXYAbsolute(int axis, double position);
  void moveXYRelative(int axis, double delta);
  bool isMoving(int axis) const;

  // Reads the position until the stage settles, publishing it meanwhile; on a new thread.
  void startPositionUpdates();

  std::string handlerName(int axis) const;
  const std::vector<XYRectangle>& bannedZones() const { return bannedZones_; }
  // ((x minimum, y minimum), (x maximum, y maximum)) in µm.
  const XYRectangle& softLimits() const { return softLimits_; }

 private:
  struct Reply;
  Reply commandLocked(const std::string& command, int numExpectedLines, bool shouldCheckErrors, bool mayHome);
  // True when the stage has just been homed and the command must be given again.
  bool checkErrorsLocked(const std::string& command, bool mayHome);
  bool homeMotorsLocked();
  void ensureOpenLocked();
  void sendXYPositionUpdates();
  void drawBannedZones() const;
  void onAbort();
  void onExit();
  std::string failureText(const std::string& what) const;

  std::string portName_;
  unsigned baud_ = 115200;
  double timeout_ = 1;
  double homingTimeout_ = 120;
  XYRectangle softLimits_;
  std::vector<XYRectangle> bannedZones_;

  // Serialises each command with its reply and error check, and guards the motion targets.
  mutable std::mutex xyLock_;
  std::unique_ptr<SerialLine> line_;
  std::array<std::optional<double>, 2> motionTargets_;

  mutable std::mutex cacheMutex_;
  std::array<double, 2> position_{UNKNOWN_POSITION, UNKNOWN_POSITION};

  std::vector<std::pair<std::string, events::SubscriptionId>> subscriptions_;
};

}  // namespace vantrel
