/*
 * Runs an experiment as a timed loop of calls to the subclass's executeRep. Construction collects
 * the active cameras and enabled lights from the depot, run() records the expected image counts
 * before the base sequence starts, and execute() paces the repeats.
 */
#include "vantrel/experiment/immediateMode.h"

#include <fmt/format.h>

#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/logger.h"

namespace vantrel {
namespace {

// A free function, because the parameters must be complete before the Experiment base is
// constructed. The selection is a snapshot: handlers enabled later are not added.
ExperimentParams enabledHandlers(int numReps, double repDuration, double sliceHeight, std::string metadata,
                                 std::filesystem::path savePath) {
  ExperimentParams p;
  p.numReps = numReps;
  p.repDuration = repDuration;
  p.sliceHeight = sliceHeight;
  p.metadata = std::move(metadata);
  p.savePath = std::move(savePath);
  for (auto& h : depot().getActiveCameras())
    if (auto camera = std::dynamic_pointer_cast<CameraHandler>(h)) p.cameras.push_back(camera);
  for (auto& h : depot().getHandlersOfType(LIGHT_TOGGLE))
    if (auto light = std::dynamic_pointer_cast<LightHandler>(h); light && light->getIsEnabled())
      p.lights.push_back(light);
  return p;
}

}  // namespace

ImmediateModeExperiment::ImmediateModeExperiment(int numReps, double repDuration, int imagesPerRep,
                                                 double sliceHeight, std::string metadata,
                                                 std::filesystem::path savePath)
    : Experiment(enabledHandlers(numReps, repDuration, sliceHeight, std::move(metadata), std::move(savePath))),
      imagesPerRep(imagesPerRep) {
  // Zero is accepted, for repeats that take no images.
  if (imagesPerRep < 0) throw std::invalid_argument(fmt::format("Negative images per repeat: {}", imagesPerRep));
}

bool ImmediateModeExperiment::run() {
  for (auto& camera : cameras) cameraToImageCount[camera.get()] = imagesPerRep;
  return Experiment::run();
}

void ImmediateModeExperiment::executeRep(int) {
  throw std::logic_error(fmt::format("Immediate-mode experiment {} didn't implement its executeRep function.", str()));
}

void ImmediateModeExperiment::execute() {
  log::info("Experiment.execute started.");
  shouldAbort = false;
  Clock& c = clock();
  // The abort flag is read between repeats, so a repeat under way finishes first.
  for (int rep = 0; rep < numReps && !shouldAbort; ++rep) {
    auto start = c.now();
    executeRep(rep);
    // With a repDuration of 2 s, a repeat taking 0.5 s is followed by 1.5 s of sleep, and one
    // taking 3 s by the next repeat at once. No wait follows the last repeat.
    auto due = start + Clock::seconds(repDuration);
    if (rep < numReps - 1 && c.now() < due) c.sleepFor(due - c.now());
  }
  log::info("Experiment.execute completed.");
}

}  // namespace vantrel
