/*
 * Builds and runs a stepped voltage sweep with one pass over the exposure groups at each step. The
 * constructor validates its input and records the sweep in the metadata, generateActions() lays
 * out the timed table, and execute() refuses to run without a rotator line.
 */
#include "vantrel/experiment/rotatorSweep.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "vantrel/util/format.h"

namespace vantrel {
namespace {

// Gap in ms left after each group's exposure, before the next group or the closing voltage entry.
const Decimal AFTER_EXPOSURE("0.001");

// The settling time as the user wrote it: 0.1 ms is exactly 0.1, not the nearest binary number.
Decimal exactMs(double ms) {
  if (!std::isfinite(ms)) throw std::invalid_argument("The settling time must be a number.");
  return Decimal(formatFloat(ms));
}

// Called from the initialiser list, so zero steps are rejected before the constructor divides by
// vSteps.
int checkedSteps(int steps) {
  if (steps < 1) throw std::invalid_argument("The rotator sweep needs at least one voltage step.");
  return steps;
}

}  // namespace

RotatorSweepExperiment::RotatorSweepExperiment(ExperimentParams params, HandlerPtr polarizer, double settling,
                                               double start, double end, int steps)
    : Experiment(std::move(params)),
      polarizerHandler(std::move(polarizer)),
      settlingTime(exactMs(settling)),
      startV(start),
      maxV(end),
      vSteps(checkedSteps(steps)) {
  metadata = fmt::format("Rotator start and delta: [{:.6f}, {:.6f}]", startV, (maxV - startV) / vSteps);
}

std::optional<ActionTable> RotatorSweepExperiment::generateActions() {
  ActionTable t;
  // The end voltage itself is not visited: 0 to 10 V in 100 steps gives 0.1 V per step and a last
  // step at 9.9 V.
  const double dv = (maxV - startV) / vSteps;
  Decimal time(0);
  for (int k = 0; k < vSteps; ++k) {
    double v = startV + k * dv;
    if (polarizerHandler) t.addAction(time, polarizerHandler, v);
    time = time + settlingTime;
    for (auto& group : exposureSettings) time = expose(time, group.cameras, group.lights, t) + AFTER_EXPOSURE;
    // The same voltage is entered again once the exposures are over, so each step is bracketed by
    // two entries. The settling time that follows separates it from the next step's voltage.
    if (polarizerHandler) t.addAction(time, polarizerHandler, v);
    time = time + settlingTime;
  }
  return t;
}

void RotatorSweepExperiment::execute() {
  // Without the rotator the sweep's first entry has nobody to run it.
  if (!polarizerHandler)
    throw std::runtime_error("Found a line that no executor could handle: the sweep has no \"SI polarizer\".");
  Experiment::execute();
}

}  // namespace vantrel
