#pragma once
// A positioner without an axis: the face of one analogue output line, or of any device that
// moves one value to a target.
#include <utility>

#include "vantrel/handlers/deviceHandler.h"

namespace vantrel {

class GenericPositionerHandler : public DeviceHandler {
 public:
  struct Callbacks : DeviceHandler::Callbacks {
    std::function<void(double position)> moveAbsolute;
    std::function<void(double delta)> moveRelative;
    std::function<double()> getPosition;
    // (movement time, settling time) in ms for a move from start to stop.
    std::function<std::pair<Decimal, Decimal>(double start, double stop)> getMovementTime;
  };

  GenericPositionerHandler(std::string name, std::string groupName, bool isEligibleForExperiments, Callbacks callbacks);

  virtual void moveAbsolute(double position);
  virtual void moveRelative(double delta);
  virtual double getPosition();
  std::pair<Decimal, Decimal> getMovementTime(double start, double stop);
  // The movement time of a move by `delta` from 0, cached per delta for the handler's life.
  std::pair<Decimal, Decimal> getDeltaMovementTime(double delta);

 protected:
  const Callbacks& positionerCallbacks() const { return callbacks_; }

 private:
  Callbacks callbacks_;
};

}  // namespace vantrel
