/*
 * Plans a structured-illumination run as one timed action table and reorders the saved files
 * afterwards. generateActions() walks the positions of the chosen collection order, moves only the
 * axes that changed, waits for the slowest of them and calls expose() for each group. expose()
 * sets polariser and SLM, then passes compensated light times to the base class. Handlers are
 * optional throughout: a null one adds no actions.
 */
#include "vantrel/experiment/siExperiment.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/devices/boulderSLM.h"
#include "vantrel/experiment/siFileReorder.h"
#include "vantrel/handlers/simpleExecutor.h"
#include "vantrel/util/logger.h"

namespace vantrel {

namespace {

// These gaps are in ms, like all times in the table.
const Decimal ONE_NS("1e-6");
const Decimal ONE_US("0.001");
const Decimal SLM_GAP("0.005");

// Adds the handlers that are present to the common parameters. It has to run before the base class
// is constructed, since that takes the finished parameters.
ExperimentParams withSIHandlers(ExperimentParams params, const SIParams& si) {
  for (HandlerPtr h : {HandlerPtr(si.angleHandler), HandlerPtr(si.phaseHandler), HandlerPtr(si.polarizerHandler), si.slmHandler})
    if (h) params.otherHandlers.push_back(h);
  return params;
}

// (movement, settling) of the phase positioner, of either kind.
std::pair<Decimal, Decimal> movementTime(const HandlerPtr& positioner, double start, double stop) {
  // Tries the two positioner types in turn; a null handler or one of another type counts as moving
  // instantly.
  if (auto stage = std::dynamic_pointer_cast<PositionerHandler>(positioner)) return stage->getMovementTime(start, stop);
  if (auto generic = std::dynamic_pointer_cast<GenericPositionerHandler>(positioner))
    return generic->getMovementTime(start, stop);
  return {Decimal(0), Decimal(0)};
}

// The time the modulator takes to show a new pattern: its settling time, offered by its handler
// as "getMovementTime"; a positioner standing in for it gives its motion time.
Decimal slmMovementTime(const HandlerPtr& slm) {
  if (auto trigger = std::dynamic_pointer_cast<SimpleExecutor>(slm)) {
    if (trigger->hasOperation("getMovementTime")) return trigger->call("getMovementTime").asDecimal();
    return Decimal(0);
  }
  if (auto positioner = std::dynamic_pointer_cast<PositionerHandler>(slm))
    return positioner->getMovementTime(0, 0).first;
  return Decimal(0);
}

// ": SLM diff_angle <angle>" when the instrument has a modulator named "slm", from its server.
std::string slmMetadata() {
  auto slm = std::dynamic_pointer_cast<BoulderSLM>(depot().getDeviceWithName("slm"));
  if (!slm) return {};
  return fmt::format(": SLM diff_angle {:.3f}", slm->getDiffractionAngle());
}

// Exact decimal of a double, as a text round-trips it.
Decimal decimalOf(double v) { return Decimal(fmt::format("{}", v)); }

}  // namespace

SIExperiment::SIExperiment(ExperimentParams params, SIParams siParams)
    : ZStackExperiment(withSIHandlers(std::move(params), siParams)), si(std::move(siParams)),
      order_(&collectionOrder(si.collectionOrder)) {
  if (si.numAngles < 1 || si.numPhases < 1)
    throw std::invalid_argument(fmt::format("a structured-illumination run needs angles and phases, not {} and {}",
                                            si.numAngles, si.numPhases));
  std::string order = fmt::format("SI order: {}", si.collectionOrder) + slmMetadata();
  // Appends to metadata the caller supplied instead of replacing it.
  metadata = metadata.empty() ? order : metadata + "; " + order;
}

std::vector<std::pair<LightPtr, Decimal>> SIExperiment::compensatedLights(
    const std::vector<std::pair<LightPtr, Decimal>>& pairs, int angle) const {
  std::vector<std::pair<LightPtr, Decimal>> out;
  for (const auto& [light, time] : pairs) {
    // Growth is linear in the angle index, not compounded: with a fraction of 0.1, a 10 ms
    // exposure stays 10 ms at angle 0 and becomes 12 ms at angle 2. A light without an entry keeps
    // its time.
    auto it = si.bleachCompensations.find(light->name);
    double fraction = it == si.bleachCompensations.end() ? 0.0 : it->second;
    out.emplace_back(light, time * (Decimal(1) + decimalOf(fraction) * Decimal(angle)));
  }
  return out;
}

Decimal SIExperiment::expose(Decimal t, const std::vector<CameraPtr>& cams,
                             const std::vector<std::pair<LightPtr, Decimal>>& pairs, int angle, int phase,
                             ActionTable& table) {
  // One pattern serves all lights of the group, so the longest wavelength among them selects the
  // polariser and SLM settings. It stays 0 when the group has no lights.
  double longest = 0;
  for (const auto& [light, time] : pairs) longest = std::max(longest, light->getWavelength());
  Decimal delay(0);
  if (si.polarizerHandler) {
    table.addAction(t, si.polarizerHandler, Value::tuple({Value(angle), Value(longest)}));
    auto [motion, stabilisation] = si.polarizerHandler->getMovementTime(0, 0);
    delay = motion + stabilisation;
  }
  if (si.slmHandler) {
    table.addAction(t, si.slmHandler, Value::tuple({Value(angle), Value(phase), Value(longest)}));
    // Both devices are set at the same time t, so the exposure waits for the slower one, not for
    // the sum.
    delay = std::max(delay, slmMovementTime(si.slmHandler));
  }
  return Experiment::expose(t + delay, cams, compensatedLights(pairs, angle), table);
}

std::optional<ActionTable> SIExperiment::generateActions() {
  ActionTable table;
  const int slices = numSlices();
  const auto positions = genSIPositions(order(), si.numAngles, si.numPhases, slices, zStart, sliceHeight);
  Decimal t(0);
  // The opening entries bring each device to its starting state, with gaps between them, before
  // the first position is handled.
  if (si.angleHandler) {
    table.addAction(t, si.angleHandler, si.angleHandler->indexedPosition(0));
    t = t + ONE_NS;
  }
  if (si.phaseHandler) {
    table.addAction(t, si.phaseHandler, 0.0);
    t = t + Decimal(1);
  }
  if (zPositioner) table.addAction(t, zPositioner, zStart);
  t = t + Decimal(1);
  if (si.slmHandler) {
    table.addAction(t, si.slmHandler, 0);
    t = t + SLM_GAP;
  }

  const SIPosition* previous = nullptr;
  for (const SIPosition& pos : positions) {
    // Starts each position after everything already in the table, as an exposure may have left
    // actions later than the end time it returned.
    if (auto last = table.getFirstAndLastActionTimes().second) t = std::max(t, *last + ONE_NS);
    // Collects the longest motion plus settling time of the axes that move. The moves overlap, so
    // their times are not added up.
    Decimal delay(0);
    if (previous && pos.angle != previous->angle) {
      if (si.angleHandler) {
        double target = si.angleHandler->indexedPosition(pos.angle);
        auto [motion, stabilisation] = si.angleHandler->getMovementTime(previous->angle, target);
        table.addAction(t + motion, si.angleHandler, target);
        delay = std::max(delay, motion + stabilisation);
      }
      // Advances even without an angle handler, so the entries of the axes that follow start
      // slightly later.
      t = t + ONE_US;
    }
    if (previous && pos.phase != previous->phase) {
      if (si.phaseHandler) {
        auto [motion, stabilisation] = movementTime(si.phaseHandler, previous->phase, pos.phase);
        // Two entries mark the motion, the old phase when it starts and the new one when it ends.
        // Z below is handled in the same way.
        table.addAction(t, si.phaseHandler, double(previous->phase));
        table.addAction(t + motion, si.phaseHandler, double(pos.phase));
        delay = std::max(delay, motion + stabilisation);
      }
      t = t + ONE_US;
    }
    // The first position adds no Z move, because the stage was already sent to zStart above.
    if (!previous || pos.z != previous->z) {
      if (previous && zPositioner) {
        auto [motion, stabilisation] = zPositioner->getMovementTime(previous->z, pos.z);
        table.addAction(t, zPositioner, previous->z);
        table.addAction(t + motion, zPositioner, pos.z);
        delay = std::max(delay, motion + stabilisation);
      }
      t = t + ONE_US;
    }
    // Counted from after the small offsets, so every axis gets at least its full motion and
    // settling time before light falls.
    t = t + delay;
    // Groups run one after another: the end time returned for one is the start time of the next.
    for (const auto& group : exposureSettings) t = expose(t, group.cameras, group.lights, pos.angle, pos.phase, table);
    previous = &pos;
  }

  // Returns the devices to their starting state, ready for another run. Skipped when there were no
  // positions. The moves all count from the same t and so overlap.
  if (previous) {
    if (zPositioner) {
      table.addAction(t, zPositioner, previous->z);
      auto [motion, stabilisation] = zPositioner->getMovementTime(zHeight, 0);
      table.addAction(t + motion, zPositioner, zStart);
      // Repeats the position once settling is over, so the table lasts until the stage is at rest.
      table.addAction(t + motion + stabilisation, zPositioner, zStart);
    }
    if (si.angleHandler) {
      double home = si.angleHandler->indexedPosition(0);
      table.addAction(t + si.angleHandler->getMovementTime(previous->angle, home).first, si.angleHandler, home);
    }
    if (si.phaseHandler) {
      table.addAction(t, si.phaseHandler, double(previous->phase));
      table.addAction(t + movementTime(si.phaseHandler, previous->phase, 0).first, si.phaseHandler, 0.0);
    }
    if (si.polarizerHandler) table.addAction(t, si.polarizerHandler, Value::tuple({Value(0), Value("default")}));
    if (si.slmHandler) table.addToggle(t, si.slmHandler);
  }
  return table;
}

// Needs the axis lengths in the order of the letters: for z, a, p with 10 slices, 3 angles and 5
// phases they are {10, 3, 5}. Any letter other than 'a' or 'p' is taken as Z.
void SIExperiment::postProcess() {
  const std::string letters(order().letters);
  std::array<int64_t, 3> lengths{};
  for (size_t k = 0; k < 3; ++k)
    lengths[k] = letters[k] == 'a' ? si.numAngles : letters[k] == 'p' ? si.numPhases : numSlices();
  for (const std::string& file : getFilenames()) {
    log::info(fmt::format("Reordering {} into angle, Z, phase order", file));
    reorderSIFile(file, letters, lengths);
  }
}

}  // namespace vantrel
