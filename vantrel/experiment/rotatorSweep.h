#pragma once
// Steps a polarisation rotator through a range of voltages, taking one exposure of every
// exposure group at each step.
#include "vantrel/experiment/experiment.h"

namespace vantrel {

class RotatorSweepExperiment : public Experiment {
 public:
  // `polarizerHandler` is the rotator's analogue line (or none: the run then fails when it starts
  // executing); `settlingTime` in ms. Fails for fewer than one step. Replaces the metadata with
  // "Rotator start and delta: [start, step]".
  RotatorSweepExperiment(ExperimentParams params, HandlerPtr polarizerHandler, double settlingTime = 0.1,
                         double startV = 0.0, double maxV = 10.0, int vSteps = 100);

  const HandlerPtr polarizerHandler;
  const Decimal settlingTime;
  // (start, end, steps): the sweep visits start + k (end - start) / steps for k below steps.
  const double startV, maxV;
  const int vSteps;

 protected:
  std::optional<ActionTable> generateActions() override;
  void execute() override;
};

}  // namespace vantrel
