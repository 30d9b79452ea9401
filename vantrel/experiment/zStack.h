#pragma once
// Experiments that acquire a Z stack: the plain stack, the stuttered stack (repeats at changing
// intervals) and the open-shutter sweep.
#include "vantrel/experiment/experiment.h"

namespace vantrel {

class ZStackExperiment : public Experiment {
 public:
  using Experiment::Experiment;
  // Slices: height / slice height rounded up, plus one when the height exceeds 1e-6 um.
  int numSlices() const;

 protected:
  std::optional<ActionTable> generateActions() override;
};

class StutteredZStackExperiment : public ZStackExperiment {
 public:
  // (interval in seconds, repeat count) pairs, taken in turn and started again when exhausted.
  StutteredZStackExperiment(ExperimentParams params, std::vector<std::pair<double, int>> sampleRates);
  const std::vector<std::pair<double, int>> sampleRates;
  // The (repeats, interval) parts the run is cut into.
  std::vector<std::pair<int, double>> plan() const;

 protected:
  // A sequence without repeats has nothing to run: refused before anything moves.
  void sanityCheckEnvironment() override;
  void execute() override;
};

class OpenShutterSweepExperiment : public Experiment {
 public:
  using Experiment::Experiment;

 protected:
  std::optional<ActionTable> generateActions() override;
};

}  // namespace vantrel
