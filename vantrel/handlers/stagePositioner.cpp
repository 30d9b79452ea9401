/*
 * Moves one stage axis and refuses targets outside its soft limits before the device is called.
 * Absolute, relative and step moves all pass through checkTarget, which reads the limits that
 * setSoftLimit changes. One mutex guards the step index and the soft limits, and it is not held
 * while a device callback moves the stage or sets a limit. An axis can also be rewired to an
 * analogue line, which swaps the move callbacks but leaves the limit checks in front of them.
 */
#include "vantrel/handlers/stagePositioner.h"

#include "vantrel/handlers/analogLine.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/util/clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/util/format.h"

namespace vantrel {

PositionerHandler::PositionerHandler(std::string name, std::string groupName, bool isEligibleForExperiments,
                                     Callbacks callbacks, int axis, std::vector<double> stepSizes, int stepIndex,
                                     Limits hardLimits, std::optional<Limits> softLimits)
    : DeviceHandler(std::move(name), std::move(groupName), isEligibleForExperiments, callbacks, STAGE_POSITIONER),
      axis(axis),
      callbacks_(std::move(callbacks)),
      stepSizes_(std::move(stepSizes)),
      stepIndex_(stepIndex),
      hardLimits_(hardLimits),
      softLimits_(softLimits.value_or(hardLimits)) {
  guardCallbacks(callbacks_.moveAbsolute, callbacks_.moveRelative, callbacks_.getPosition, callbacks_.setSafety,
                 callbacks_.getMovementTime, callbacks_.cleanupAfterExperiment, callbacks_.getPrimitives);
  // An empty ladder must be refused before the clamp below, whose upper bound would be -1 and so
  // lie under its lower bound. The message reads this->name because the parameter has already been
  // moved into the base.
  if (stepSizes_.empty()) throw std::invalid_argument(fmt::format("Positioner {} has no step sizes", this->name));
  // With three sizes an index of 7 becomes 2. changeStepSize clamps the same way, so
  // stepSizes_[stepIndex_] stays in range.
  stepIndex_ = std::clamp(stepIndex_, 0, static_cast<int>(stepSizes_.size()) - 1);
  if (softLimits) {
    double lo = std::min(softLimits->first, softLimits->second), hi = std::max(softLimits->first, softLimits->second);
    double hardLo = std::min(hardLimits.first, hardLimits.second), hardHi = std::max(hardLimits.first, hardLimits.second);
    if (lo < hardLo || hi > hardHi)
      throw std::invalid_argument(fmt::format("Soft limits ({}, {}) of {} lie outside the range of the hard limits ({}, {})",
                                              formatFloat(softLimits->first), formatFloat(softLimits->second),
                                              this->name, formatFloat(hardLimits.first), formatFloat(hardLimits.second)));
  }
}

PositionerHandler::Limits PositionerHandler::getSoftLimits() const {
  std::lock_guard l(mutex_);
  return softLimits_;
}

void PositionerHandler::checkTarget(double target) const {
  Limits soft = getSoftLimits();
  // Both ends are allowed. The negated range test also refuses a NaN target, for which the
  // comparisons are false.
  if (!(soft.first <= target && target <= soft.second))
    throw std::out_of_range(fmt::format("Tried to move {} outside soft motion limits (target {:.2f}, limits [{:.2f}, {:.2f}])",
                                        name, target, soft.first, soft.second));
}

void PositionerHandler::moveAbsolute(double pos) {
  checkTarget(pos);
  callbacks_.moveAbsolute(axis, pos);
}

void PositionerHandler::moveRelative(double delta) {
  // The limits apply to the end point, not to the distance: at 95 with a soft maximum of 100, a
  // delta of 10 gives 105 and throws before the device moves.
  checkTarget(callbacks_.getPosition(axis) + delta);
  callbacks_.moveRelative(axis, delta);
}

void PositionerHandler::moveStep(int direction) { moveRelative(direction * getStepSize()); }

void PositionerHandler::changeStepSize(int delta) {
  std::lock_guard l(mutex_);
  stepIndex_ = std::clamp(stepIndex_ + delta, 0, static_cast<int>(stepSizes_.size()) - 1);
}

double PositionerHandler::getStepSize() const {
  std::lock_guard l(mutex_);
  return stepSizes_[stepIndex_];
}

int PositionerHandler::getStepIndex() const {
  std::lock_guard l(mutex_);
  return stepIndex_;
}

double PositionerHandler::getPosition() { return callbacks_.getPosition(axis); }

void PositionerHandler::setSoftLimit(double value, bool isMax) {
  if (isMax && value > hardLimits_.second)
    throw std::out_of_range(fmt::format("Attempted to set soft motion limit of {}, exceeding our hard motion limit of {}",
                                        formatFloat(value), formatFloat(hardLimits_.second)));
  if (!isMax && value < hardLimits_.first)
    throw std::out_of_range(fmt::format("Attempted to set soft motion limit of {}, lower than our hard motion limit of {}",
                                        formatFloat(value), formatFloat(hardLimits_.first)));
  // A minimum above the maximum would leave no position the stage may move to.
  Limits soft = getSoftLimits();
  // To shift the whole range, the order of calls matters: going from (0, 10) to (20, 30) the
  // maximum must be raised first, because a minimum of 20 would be refused while the maximum is
  // still 10.
  if (isMax && value < soft.first)
    throw std::out_of_range(fmt::format("Attempted to set soft motion limit of {}, below the soft minimum of {}",
                                        formatFloat(value), formatFloat(soft.first)));
  if (!isMax && value > soft.second)
    throw std::out_of_range(fmt::format("Attempted to set soft motion limit of {}, above the soft maximum of {}",
                                        formatFloat(value), formatFloat(soft.second)));
  // The device is told first. If it throws, softLimits_ keeps its old value and checkTarget goes
  // on using the limits that were in force.
  callbacks_.setSafety(axis, value, isMax);
  std::lock_guard l(mutex_);
  (isMax ? softLimits_.second : softLimits_.first) = value;
}

std::pair<Decimal, Decimal> PositionerHandler::getMovementTime(double start, double end) {
  if (!getIsEligibleForExperiments())
    throw std::logic_error(fmt::format("Called getMovementTime on non-experiment-eligible positioner [{}]", name));
  double delta = end - start;
  // The cache key is the signed distance, not the two positions, so 10 to 30 and 50 to 70 share
  // the entry for 20, while 30 to 10 uses -20. The callback is therefore asked for a move that
  // starts at 0.
  Value v = cached("getMovementTime", {delta}, [&] {
    auto [move, settle] = callbacks_.getMovementTime(axis, 0.0, delta);
    return Value::tuple({move, settle});
  });
  return {v[0].asDecimal(), v[1].asDecimal()};
}

std::optional<std::vector<std::string>> PositionerHandler::getPrimitives() {
  if (!callbacks_.getPrimitives) return std::nullopt;
  return callbacks_.getPrimitives();
}

void PositionerHandler::cleanupAfterExperiment(bool isCleanupFinal) {
  if (getIsEligibleForExperiments() && callbacks_.cleanupAfterExperiment)
    callbacks_.cleanupAfterExperiment(axis, isCleanupFinal);
}

std::shared_ptr<AnalogLineHandler> PositionerHandler::connectToAnalogSource(
    const std::shared_ptr<ExecutorHandler>& source, const Value& line, double offset, double gain) {
  auto self = std::static_pointer_cast<PositionerHandler>(shared_from_this());
  std::shared_ptr<AnalogLineHandler> lineHandler = source->registerAnalog(self, line, offset, gain);
  // The lambdas below end up in this object's own callbacks_. A shared pointer in them would make
  // the handler own itself and never be freed.
  std::weak_ptr<PositionerHandler> weak = self;
  // The line reports no completion of its own: wait out the movement time, then announce it.
  auto finish = [weak, lineHandler](int axis, double value) {
    auto me = weak.lock();
    if (!me) return;
    auto [moveTime, settleTime] = me->getMovementTime(0, value);
    clock().sleepFor(Clock::seconds((moveTime + settleTime).toDouble()));
    events::publish(events::STAGE_MOVER, {Value(me->name), Value(axis), Value(lineHandler->getPosition())});
    events::publish(events::STAGE_STOPPED, {Value(me->name)});
  };
  // Only the callbacks are replaced, so moveAbsolute and moveRelative still check the soft limits
  // before the line is driven.
  callbacks_.moveAbsolute = [lineHandler, finish](int axis, double value) {
    lineHandler->moveAbsolute(value);
    finish(axis, value);
  };
  callbacks_.moveRelative = [lineHandler, finish](int axis, double value) {
    lineHandler->moveRelative(value);
    finish(axis, value);
  };
  // A position source the device already has is kept; the line's own value is used only when there
  // is none, because relative moves need a position to check their target.
  if (!callbacks_.getPosition) callbacks_.getPosition = [lineHandler](int) { return lineHandler->getPosition(); };
  return lineHandler;
}

}  // namespace vantrel
