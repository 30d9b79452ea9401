#pragma once
// One analogue output line of an executor as a positioner in its client's units: position p is
// the native level gain x (offset + p). It also holds the line's table of indexed positions,
// per wavelength, that experiments select with (index, wavelength) parameters.
#include <memory>
#include <optional>

#include "vantrel/handlers/executor.h"
#include "vantrel/handlers/genericPositioner.h"

namespace vantrel {

class AnalogLineHandler : public GenericPositionerHandler {
 public:
  // Named as the client, in the group "<executor> analogs".
  AnalogLineHandler(const std::string& clientName, const std::shared_ptr<ExecutorHandler>& executor, int line,
                    double offset, double gain, const MovementTime& movementTime);

  const int line;
  const double offset;
  const double gain;

  double posToNative(double position) const { return gain * (offset + position); }
  double nativeToPos(double native) const;  // fails for a gain of 0

  void moveAbsolute(double position) override;
  void moveRelative(double delta) override;
  double getPosition() override;

  void savePosition();
  void restorePosition();  // nothing when no position was saved
  std::optional<double> savedPosition() const;

  // A plain list of positions, or a map from wavelength key (text of a whole number of nm,
  // "default", or None) to a list.
  void setPositions(Value positions);
  Value positions() const;
  // Element `index` of the row chosen for `wavelength` (see the map rules in the .cpp).
  double indexedPosition(int64_t index, const Value& wavelength = Value()) const;
  // The position an action parameter asks for: (index[, wavelength]) selects an indexed
  // position, a number is the position itself.
  double positionFor(const Value& parameter) const;

 private:
  std::shared_ptr<ExecutorHandler> executor() const;

  std::weak_ptr<ExecutorHandler> executor_;
  mutable std::mutex mutex_;
  Value positions_;
  std::optional<double> saved_;
};

}  // namespace vantrel
