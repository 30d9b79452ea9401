#pragma once
// Camera calibration by series of exposures at given times: the response map correction file
// (the averaged image of each camera at each exposure time, with the times), and a look at how
// well a per-pixel non-linearity correction built from it linearises the camera.
#include <vector>

#include "vantrel/experiment/offsetGainCorrection.h"

namespace vantrel {

class ResponseMapExperiment : public OffsetGainCorrectionExperiment {
 public:
  ResponseMapExperiment(std::vector<CameraPtr> cameras, std::vector<LightPtr> lights,
                        std::vector<ExposureGroup> exposureSettings, int numExposures, std::filesystem::path savePath,
                        const std::vector<double>& exposureTimes, double cosmicRayThreshold = 10,
                        bool shouldPreserveIntermediaryFiles = false);

  const std::vector<Decimal> exposureTimes;  // ms, in the order given

  // One processed exposure time: per camera (in name order) the average of its clean images and
  // the last image it delivered.
  struct Entry {
    Decimal exposureTime;
    std::vector<FloatPlane> averages, raw;
  };
  std::vector<Entry> entries() const;
  // The cameras in the order of the file's camera axis (by name).
  const std::vector<CameraPtr>& orderedCameras() const { return ordered_; }

 protected:
  void procedure() override;

 private:
  Entry process(const Decimal& exposureTime, const Collected& images);
  void showResults() const;

  std::vector<CameraPtr> ordered_;
  mutable std::mutex entriesMutex_;
  std::vector<Entry> entries_;
  int64_t rows_ = 0, cols_ = 0;  // the largest seen
};

ExperimentPtr makeResponseMapExperiment(ExperimentParams params, const Value::Map& extra);

}  // namespace vantrel
