/*
 * Builds the timed action tables of runs that move through Z and splits a run with changing
 * intervals into parts. ZStackExperiment carries one running time through all slices: move,
 * settle, expose each group, and finally return to the start. StutteredZStackExperiment inherits
 * that table generation and changes only the repeats and intervals, with plan() serving both the
 * check beforehand and execute(). OpenShutterSweepExperiment puts only stage positions in its
 * table.
 */
#include "vantrel/experiment/zStack.h"

#include <cmath>
#include <stdexcept>

#include "vantrel/util/clock.h"
#include "vantrel/util/logger.h"

namespace vantrel {
namespace {
const Decimal GROUP_GAP("1e-10");
}

// The extra slice makes both ends of the stack count: height 1 with slices of 0.25 gives 4 + 1 =
// 5, at offsets 0 to 1. A height that is no multiple overshoots, as 1 with 0.3 also gives 5, the
// last at 1.2. Height 0 gives one slice.
int ZStackExperiment::numSlices() const {
  if (sliceHeight <= 0) throw std::invalid_argument("The slice height must be greater than 0");
  int n = int(std::ceil(zHeight / sliceHeight));
  if (zHeight > 1e-6) ++n;
  return std::max(n, 1);
}

std::optional<ActionTable> ZStackExperiment::generateActions() {
  ActionTable t;
  const int slices = numSlices();
  Decimal time(0);
  std::pair<Decimal, Decimal> move{Decimal(0), Decimal(0)};
  double previous = zStart;
  for (int i = 0; i < slices; ++i) {
    double target = zStart + sliceHeight * i;
    if (zPositioner) {
      // The first slice is charged no movement time, as the table takes the stage to be at zStart
      // already. For later slices the first time passes before the position is entered and the
      // second before exposing.
      move = i == 0 ? std::pair{Decimal(0), Decimal(0)} : zPositioner->getMovementTime(previous, target);
      time = time + move.first;
      t.addAction(time, zPositioner, target);
      time = time + move.second;
    }
    // The gap puts the start of each group just after the time expose() returned for the previous
    // one, so that the two never coincide.
    for (auto& group : exposureSettings) time = expose(time, group.cameras, group.lights, t) + GROUP_GAP;
    // Entering the same target again after the exposures keeps the stage at one height across
    // their whole span.
    if (zPositioner) t.addAction(time, zPositioner, target);
    previous = target;
  }
  Decimal stabilisation(0);
  if (zPositioner) {
    auto back = zPositioner->getMovementTime(zHeight, 0);
    time = time + back.first;
    stabilisation = back.second;
    t.addAction(time, zPositioner, zStart);
  }
  // Before another repetition, the closing entry waits for the later of the settled stage and the
  // slowest camera to be ready again.
  Decimal ready(0);
  if (numReps > 1) {
    for (auto& group : exposureSettings)
      for (auto& camera : group.cameras) ready = std::max(ready, getTimeWhenCameraCanExpose(t, camera));
  }
  if (zPositioner) t.addAction(std::max(time + stabilisation, ready), zPositioner, zStart);
  return t;
}

StutteredZStackExperiment::StutteredZStackExperiment(ExperimentParams params,
                                                     std::vector<std::pair<double, int>> rates)
    : ZStackExperiment(std::move(params)), sampleRates(std::move(rates)) {}

std::vector<std::pair<int, double>> StutteredZStackExperiment::plan() const {
  std::vector<std::pair<int, double>> parts;
  // A sequence with no repeats in it gives no plan rather than an endless loop.
  bool anyReps = false;
  for (auto& [interval, count] : sampleRates) anyReps = anyReps || count > 0;
  if (!anyReps) return parts;
  int done = 0;
  // Cycles through the rates and clips the last part to the repeats still due. For 10 repeats and
  // counts 3 and 4, the parts have 3, 4 and 3 repeats, the last with the first interval again.
  for (size_t i = 0; done < numReps; i = (i + 1) % sampleRates.size()) {
    auto [interval, count] = sampleRates[i];
    if (count <= 0) continue;
    int n = std::min(count, numReps - done);
    parts.emplace_back(n, interval);
    done += n;
  }
  return parts;
}

void StutteredZStackExperiment::sanityCheckEnvironment() {
  if (plan().empty()) throw std::invalid_argument("Nothing to run: the sampling sequence has no repeats.");
}

void StutteredZStackExperiment::execute() {
  log::info("Experiment.execute started.");
  shouldAbort = false;
  auto parts = plan();
  for (auto& [reps, interval] : parts) {
    // A part that fails or an abort skips all remaining parts, but the closing pause and log line
    // still follow.
    if (!executeTable(reps, interval) || shouldAbort) break;
  }
  clock().sleepFor(Clock::seconds(1));
  log::info("Experiment.execute completed.");
}

std::optional<ActionTable> OpenShutterSweepExperiment::generateActions() {
  ActionTable t;
  Decimal time(0);
  if (!zPositioner) return t;
  auto up = zPositioner->getMovementTime(0, zHeight);
  auto down = zPositioner->getMovementTime(zHeight, 0);
  for (size_t i = 0; i < exposureSettings.size(); ++i) {
    t.addAction(time, zPositioner, 0.0);
    t.addAction(time, zPositioner, zHeight);
    time = time + up.second + down.first;
    t.addAction(time, zPositioner, 0.0);
  }
  // The settling time after the downward move is added only if another repetition follows.
  if (numReps > 1) t.addAction(time + down.second, zPositioner, 0.0);
  return t;
}

}  // namespace vantrel
