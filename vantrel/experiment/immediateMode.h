#pragma once
// A base for experiments that act in software, rep by rep, without an action table: a subclass
// supplies executeRep, which takes the images of one repeat itself (through the imager, a
// camera's trigger, a stage move ...). The data saver still collects the images when a save
// path is given.
#include <filesystem>
#include <string>

#include "vantrel/experiment/experiment.h"

namespace vantrel {

class ImmediateModeExperiment : public Experiment {
 public:
  // Over every enabled camera and every enabled light source; no Z positioner, no exposure
  // groups. `repDuration` in seconds from one repeat's start to the next.
  ImmediateModeExperiment(int numReps, double repDuration, int imagesPerRep, double sliceHeight = 0,
                          std::string metadata = "", std::filesystem::path savePath = {});

  const int imagesPerRep;

  // Sets every camera's image count per repeat to imagesPerRep, then runs the base sequence.
  bool run() override;
  // One repeat's work; the base fails: a subclass must provide it.
  virtual void executeRep(int repNum);

 protected:
  // Nothing to prepare: no Z move, no "prepare for experiment".
  void prepareHandlers() override {}
  void execute() override;
};

}  // namespace vantrel
