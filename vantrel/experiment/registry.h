#pragma once
// The experiment types the dialogs offer, in order.
#include <functional>
#include <string>
#include <vector>

#include "vantrel/experiment/experiment.h"
#include "vantrel/util/value.h"

namespace vantrel {

struct ExperimentModule {
  std::string EXPERIMENT_NAME;
  // Builds the experiment from the common parameters and the type's own (by name).
  std::function<ExperimentPtr(ExperimentParams, const Value::Map& extra)> EXPERIMENT_CLASS;
};

// Inserts a type at `index` (-1 appends).
void registerModule(ExperimentModule module, int index = -1);
std::vector<ExperimentModule> getExperimentModules();

}  // namespace vantrel
