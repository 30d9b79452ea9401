#pragma once
// Structured-illumination acquisition: every Z slice imaged at several pattern angles and phases
// in a chosen collection order, later angles exposed longer against bleaching, and the saved
// file rewritten afterwards so that each camera's Z axis holds (angle, Z, phase).
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/experiment/siPositions.h"
#include "vantrel/experiment/zStack.h"
#include "vantrel/handlers/analogLine.h"

namespace vantrel {

struct SIParams {
  std::string collectionOrder = "Z, Angle, Phase";
  // Per light name: the fraction by which its exposure grows per angle step.
  std::map<std::string, double> bleachCompensations;
  int numAngles = 3;
  int numPhases = 5;
  std::shared_ptr<AnalogLineHandler> angleHandler;      // position table: one entry per angle
  HandlerPtr phaseHandler;  // a stage positioner or a generic one such as an analogue line
  std::shared_ptr<AnalogLineHandler> polarizerHandler;  // position table per wavelength
  HandlerPtr slmHandler;                                // a delegated trigger
};

class SIExperiment : public ZStackExperiment {
 public:
  // Fails (std::invalid_argument) for an unknown collection order or no angles or phases.
  SIExperiment(ExperimentParams params, SIParams si);

  const SIParams si;
  const CollectionOrder& order() const { return *order_; }

  // The light and time pairs with each time grown by its light's compensation x angle.
  std::vector<std::pair<LightPtr, Decimal>> compensatedLights(const std::vector<std::pair<LightPtr, Decimal>>& pairs,
                                                              int angle) const;
  // An exposure under the pattern of (angle, phase): polariser and SLM set first, then the
  // compensated exposure. Returns its end time.
  Decimal expose(Decimal curTime, const std::vector<CameraPtr>& cams,
                 const std::vector<std::pair<LightPtr, Decimal>>& lightTimePairs, int angle, int phase,
                 ActionTable& table);
  using Experiment::expose;

 protected:
  std::optional<ActionTable> generateActions() override;
  // Rewrites each saved file into (angle, Z, phase) order.
  void postProcess() override;

 private:
  const CollectionOrder* order_;
};

}  // namespace vantrel
