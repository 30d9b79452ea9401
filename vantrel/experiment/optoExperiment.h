#pragma once
// The example optogenetics script: before every Z stack, each light with an interval sequence is
// switched on and off on its own timeline (seconds from the start of the repeat); then the lights
// marked as on during acquisition are switched on for the stack.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/experiment/optoIntervals.h"
#include "vantrel/experiment/zStack.h"
#include "vantrel/util/clock.h"

namespace vantrel {

class OptoExperiment : public ZStackExperiment {
 public:
  using Sequence = std::vector<OptoInterval>;
  // Light names are looked up among the light sources now; a name that is not one fails, and so
  // does a time that is not a finite number.
  OptoExperiment(ExperimentParams params, const std::map<std::string, Sequence>& lightToSequence,
                 const std::map<std::string, bool>& lightToIsOnDuringAcquisition);

  // In light-name order.
  const std::vector<std::pair<LightPtr, Sequence>> lightToSequence;
  const std::vector<std::pair<LightPtr, bool>> lightToIsOnDuringAcquisition;

 protected:
  // Per repeat: every light plays its sequence on a thread of its own, all are joined, then the
  // stack runs once with the acquisition lights on. A user abort ends the sequences at once
  // (leaving their lights off) and the run after the current repeat.
  void execute() override;

 private:
  struct AbortSignal;
  void playSequences(AbortSignal& signal);
  void playSequence(const LightPtr& light, const Sequence& sequence, Clock::TimePoint origin, AbortSignal& signal);
  // Continuous emission on or off. Serialised: lights on one board switch their lines by reading
  // and rewriting the board's whole output word.
  void switchLight(LightHandler& light, bool on);

  std::mutex switchMutex_;
};

}  // namespace vantrel
