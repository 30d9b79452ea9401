#pragma once
// The three-axis QEV nanomover stage, reached through its device server's "nano" object. The
// server pushes motion status to a callback; the driver publishes positions, shows whether the
// stage is up or down in a status light, homes a stage that has lost its reference, and
// reminds the user weekly to exercise the stage.
//
// Configuration keys: ipaddress, port, softlimits ("((x min, x max), (y min, y max), (z min,
// z max))", whole µm), timeout (seconds each server call may take, default 5).
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/devices/device.h"
#include "vantrel/devices/loopGate.h"
#include "vantrel/handlers/stagePositioner.h"

namespace vantrel {

class Connection;

inline constexpr const char* NANOMOVER_CLASS = "vantrel.devices.nanomover.Nanomover";
inline constexpr const char* NANOMOVER_LIGHT = "stage vertical position";
inline constexpr const char* NANOMOVER_EXERCISE_KEY = "NanomoverLastExerciseTimestamp";
inline constexpr double NANOMOVER_EXERCISE_DAYS = 7;
inline constexpr int NANOMOVER_EXERCISE_REPS = 5;
// Below this Z the stage is down; from it up to (not including) the upper one it is in the middle.
inline constexpr double NANOMOVER_Z_DOWN = 10000;
inline constexpr double NANOMOVER_Z_UP = 16000;
// X and Y changes (summed) smaller than this between two reads mean the stage rests (µm).
inline constexpr double NANOMOVER_REST_CHANGE = 2;

using NanomoverLimits = std::array<PositionerHandler::Limits, 3>;
inline constexpr NanomoverLimits NANOMOVER_DEFAULT_LIMITS{{{0, 25000}, {0, 25000}, {7300, 25000}}};

// Three parenthesised pairs of whole numbers inside parentheses; nothing when the text is not
// that (or a pair's minimum lies above its maximum).
std::optional<NanomoverLimits> parseNanomoverLimits(const std::string& text);

struct StatusLight {
  std::string text;
  std::array<int, 3> colour;
  bool operator==(const StatusLight&) const = default;
};
// "Stage DOWN" red below 10000 µm, "Stage middle" yellow strictly between 10000 and 16000 µm,
// "Stage up" grey otherwise (10000 itself counts as up).
StatusLight nanomoverLight(double z);

class Nanomover : public Device {
 public:
  Nanomover(std::string name, DeviceConfigMap config);
  ~Nanomover() override;

  // Connects the motion callback, reads the position and homes a stage that reads (0, 0, 0).
  void initialize() override;
  std::vector<HandlerPtr> getHandlers() override;
  void makeInitialPublications() override;
  // Subscribes the abort and, for when the program has started, the exercise reminder.
  void finalizeInitialization() override;
  void onExit() override;

  std::string handlerName(int axis) const;
  const NanomoverLimits& limits() const { return limits_; }
  // The middle of the XY travel.
  std::array<double, 2> middle() const;

  void moveAbsolute(int axis, double position);
  void moveRelative(int axis, double delta);
  double getPosition(int axis) const;
  void setSafety(int axis, double value, bool isMax);
  void stop();

  // posXYZ_QEV into the position cache and the current position.
  std::array<double, 3> readPosition();
  // Publishes the current position for the three axes and the status light.
  void publishPosition();
  // The server's callback: "nanoMotionStatus", (x, y, z), ... and "allStopped" last at rest.
  void receiveData(const Value::List& args);
  void startPositionUpdates();
  // The same loop on the calling thread: returns once X and Y rest.
  void waitForRest();
  // Moves X and Y and returns when they rest: through the stage mover once there is one, else
  // with the stage's own axes.
  void moveXYAndWait(double x, double y);

  void home();
  // The weekly reminder: asks when the last exercise is over 7 days old and exercises the stage
  // on consent. `now`: seconds since the epoch.
  void exerciseReminder(double now);
  void exercise();

  // How the driver asks the user a yes-or-no question (text, title); the GUI installs its
  // permission dialog. With none installed the answer is no.
  using Ask = std::function<bool(const std::string& text, const std::string& title)>;
  static void setAsk(Ask ask);

  double positionPeriod = 0.1;  // seconds between reads while moving

 private:
  Value call(const char* method, Value::List args = {});
  // With a gate: the threaded loop, which ends only when the gate lets it.
  void positionLoop(LoopGate* gate);

  NanomoverLimits limits_ = NANOMOVER_DEFAULT_LIMITS;
  double timeout_;
  std::shared_ptr<Connection> connection_;
  mutable std::mutex mutex_;
  std::array<double, 3> current_{14500, 14500, 14500};
  std::array<double, 3> cache_{10, 10, 10};
  LoopGate gate_;
  std::vector<std::pair<std::string, uint64_t>> subscriptions_;
};

}  // namespace vantrel
