/*
 * Simulates stages that arrive the moment they are told to move. The base class holds the
 * positions and builds one positioner handler per axis from the setups that derived classes
 * supply; every move updates the position, then publishes it and a stop. Until initialize() runs
 * the device is inactive and makes no initial publications.
 */
#include "vantrel/devices/dummyStages.h"

#include <fmt/format.h>

#include "vantrel/events.h"

namespace vantrel {

DummyStageBase::DummyStageBase(std::string name, DeviceConfigMap config, std::vector<int> axes,
                               std::array<double, 3> start)
    : Device(std::move(name), std::move(config)), axes_(std::move(axes)), position_(start) {
  isActive = false;
}

DummyStageBase::~DummyStageBase() {
  // Each stored id is dropped here, including one that a derived constructor added.
  for (auto id : abortSubscriptions_) events::unsubscribe(events::USER_ABORT, id);
}

std::string DummyStageBase::handlerName(int axis) const { return fmt::format("{} dummy mover", axis); }

double DummyStageBase::position(int axis) const {
  std::lock_guard l(mutex_);
  // Indexed by axis number, not by place in axes_: the Z stage owns only axis 2 and still reads
  // the third element.
  return position_[axis];
}

// Moves finish at once, so there is nothing to halt, but every axis still reports that it has
// stopped.
void DummyStageBase::answerAbort() {
  for (int axis : axes_) events::publish(events::STAGE_STOPPED, {handlerName(axis)});
}

void DummyStageBase::initialize() {
  isActive = true;
  // Cannot be done in the constructor, where no shared_ptr owns the object yet and this pointer
  // would be empty.
  std::weak_ptr<Device> weak = weak_from_this();
  abortSubscriptions_.push_back(events::subscribe(events::USER_ABORT, [weak](const events::Event&) {
    if (auto self = std::static_pointer_cast<DummyStageBase>(weak.lock())) self->answerAbort();
  }));
}

void DummyStageBase::makeInitialPublications() {
  if (!isActive) return;
  for (int axis : axes_) events::publish(events::STAGE_MOVER, {handlerName(axis), axis, position(axis)});
}

std::vector<HandlerPtr> DummyStageBase::getHandlers() {
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<DummyStageBase>(weak.lock()); };
  std::vector<HandlerPtr> out;
  for (const AxisSetup& setup : axisSetups()) {
    PositionerHandler::Callbacks cb;
    // Serves both kinds of move. From 1000, a relative -50 gives 950, while an absolute 50 gives
    // 50. The target is not clamped here; the limits are passed to the handler instead.
    auto moved = [self](int axis, double target, bool relative) {
      auto stage = self();
      if (!stage) return;
      double now;
      {
        // The new position is read under the same lock, so the event carries this move's result.
        // Publishing waits until the lock is released, because a listener that asks for the
        // position needs the same mutex.
        std::lock_guard l(stage->mutex_);
        stage->position_[axis] = relative ? stage->position_[axis] + target : target;
        now = stage->position_[axis];
      }
      std::string name = stage->handlerName(axis);
      events::publish(events::STAGE_MOVER, {name, axis, now});
      events::publish(events::STAGE_STOPPED, {name});
    };
    cb.moveAbsolute = [moved](int axis, double pos) { moved(axis, pos, false); };
    cb.moveRelative = [moved](int axis, double delta) { moved(axis, delta, true); };
    cb.getPosition = [self](int axis) {
      auto stage = self();
      return stage ? stage->position(axis) : 0.0;
    };
    cb.getMovementTime = [](int, double, double) { return std::pair<Decimal, Decimal>{Decimal(1), Decimal(1)}; };
    cb.setSafety = [](int, double, bool) {};
    cb.cleanupAfterExperiment = [](int, bool) {};
    std::vector<std::string> prims = primitives();
    // Left unset for a stage without primitives, so the handler gets no callback instead of one
    // that returns an empty list.
    if (!prims.empty()) cb.getPrimitives = [prims] { return prims; };
    out.push_back(std::make_shared<PositionerHandler>(handlerName(setup.axis), fmt::format("{} stage motion", setup.axis),
                                                      true, cb, setup.axis, setup.stepSizes, setup.stepIndex,
                                                      setup.limits));
  }
  return out;
}

// The constructor's subscription captures `this` because no weak pointer is available yet; the
// base destructor removes it. It also means an abort before initialize() is answered once.
DummyMover::DummyMover(std::string name, DeviceConfigMap config)
    : DummyStageBase(std::move(name), std::move(config), {0, 1}, {1000, 1000, 0}) {
  // Subscribed here and again in initialize(): each abort is answered twice, as the stage
  // this one stands in for does.
  abortSubscriptions_.push_back(events::subscribe(events::USER_ABORT, [this](const events::Event&) { answerAbort(); }));
}

std::vector<DummyStageBase::AxisSetup> DummyMover::axisSetups() const {
  // The trailing 2 in each setup is an index into these steps, so both axes start at 50.
  std::vector<double> steps = {5, 10, 50, 100, 500, 1000};
  return {{0, {0, 25000}, steps, 2}, {1, {0, 12000}, steps, 2}};
}

std::vector<std::string> DummyMover::primitives() const {
  return {"r 12500 6000 3000 3000", "c 5000 6000 3000", "c 20000, 6000, 3000"};
}

DummyZStage::DummyZStage(std::string name, DeviceConfigMap config)
    : DummyStageBase(std::move(name), std::move(config), {2}, {0, 0, 100}) {}

std::vector<DummyStageBase::AxisSetup> DummyZStage::axisSetups() const {
  // Index 2 selects a starting step of 0.1.
  return {{2, {0, 25000}, {0.01, 0.05, 0.1, 0.5, 1, 5, 10, 50, 100, 500, 1000, 5000}, 2}};
}

}  // namespace vantrel
