#pragma once
// One axis of one stage device: moves guarded by soft limits inside the hardware's hard
// limits, the position, and the axis's ladder of step sizes.
#include <optional>
#include <utility>
#include <vector>

#include "vantrel/handlers/deviceHandler.h"

namespace vantrel {

class ExecutorHandler;
class AnalogLineHandler;

class PositionerHandler : public DeviceHandler {
 public:
  using Limits = std::pair<double, double>;  // (minimum, maximum) in micrometres
  struct Callbacks : DeviceHandler::Callbacks {
    std::function<void(int axis, double position)> moveAbsolute;
    std::function<void(int axis, double delta)> moveRelative;
    std::function<double(int axis)> getPosition;
    std::function<void(int axis, double value, bool isMax)> setSafety;
    // (movement time, settling time) in milliseconds.
    std::function<std::pair<Decimal, Decimal>(int axis, double start, double delta)> getMovementTime;
    std::function<void(int axis, bool isFinal)> cleanupAfterExperiment;  // optional
    std::function<std::vector<std::string>()> getPrimitives;            // optional
  };

  PositionerHandler(std::string name, std::string groupName, bool isEligibleForExperiments, Callbacks callbacks,
                    int axis, std::vector<double> stepSizes, int stepIndex, Limits hardLimits,
                    std::optional<Limits> softLimits = std::nullopt);

  const int axis;

  void moveAbsolute(double pos);
  void moveRelative(double delta);
  void moveStep(int direction);
  void changeStepSize(int delta);
  double getStepSize() const;
  int getStepIndex() const;
  const std::vector<double>& getStepSizes() const { return stepSizes_; }
  double getPosition();
  Limits getHardLimits() const { return hardLimits_; }
  Limits getSoftLimits() const;
  void setSoftLimit(double value, bool isMax);
  std::pair<Decimal, Decimal> getMovementTime(double start, double end);
  std::optional<std::vector<std::string>> getPrimitives();
  void cleanupAfterExperiment(bool isCleanupFinal = true) override;
  // Drives this axis through an analogue line of `source`: moves go to the line, wait for the
  // movement time and report "stage mover" and "stage stopped" themselves.
  std::shared_ptr<AnalogLineHandler> connectToAnalogSource(const std::shared_ptr<ExecutorHandler>& source,
                                                           const Value& line, double offset, double gain);

 protected:
  Callbacks& positionerCallbacks() { return callbacks_; }

 private:
  void checkTarget(double target) const;

  Callbacks callbacks_;
  std::vector<double> stepSizes_;
  mutable std::mutex mutex_;
  int stepIndex_;
  Limits hardLimits_;
  Limits softLimits_;
};

}  // namespace vantrel
