#pragma once
// Simulated XY and Z stages that move at once and report their moves like real stages.
#include <array>
#include <mutex>

#include "vantrel/devices/device.h"
#include "vantrel/handlers/stagePositioner.h"

namespace vantrel {

// Shared by both simulated stages: axes that jump to their targets.
class DummyStageBase : public Device {
 public:
  DummyStageBase(std::string name, DeviceConfigMap config, std::vector<int> axes, std::array<double, 3> start);
  ~DummyStageBase() override;
  void initialize() override;
  void makeInitialPublications() override;
  std::vector<HandlerPtr> getHandlers() override;
  double position(int axis) const;

 protected:
  struct AxisSetup {
    int axis;
    PositionerHandler::Limits limits;
    std::vector<double> stepSizes;
    int stepIndex;
  };
  virtual std::vector<AxisSetup> axisSetups() const = 0;
  virtual std::vector<std::string> primitives() const { return {}; }
  void answerAbort();
  std::string handlerName(int axis) const;

  std::vector<int> axes_;
  mutable std::mutex mutex_;
  std::array<double, 3> position_;
  std::vector<uint64_t> abortSubscriptions_;
};

class DummyMover : public DummyStageBase {
 public:
  DummyMover(std::string name = "dummy XY stage", DeviceConfigMap config = {});

 protected:
  std::vector<AxisSetup> axisSetups() const override;
  std::vector<std::string> primitives() const override;
};

class DummyZStage : public DummyStageBase {
 public:
  DummyZStage(std::string name = "dummy Z stage", DeviceConfigMap config = {});

 protected:
  std::vector<AxisSetup> axisSetups() const override;
};

}  // namespace vantrel
