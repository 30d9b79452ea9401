#pragma once
// Camera calibration by series of exposures: the offset/gain correction file (a dark offset and
// a per-pixel gain relative to the image mean, fitted over exposures of growing length). These
// runs collect their images in memory, through their own loop of action tables on a worker
// thread, instead of through the data saver; ResponseMapExperiment builds on the same loop.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/experiment/calibrationImages.h"
#include "vantrel/experiment/experiment.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/floatPlane.h"
#include "vantrel/util/value.h"

namespace vantrel {

namespace calibration {

// When a collection's waiter stops waiting for images.
inline constexpr double FIRST_IMAGE_TIMEOUT_S = 1000;
inline constexpr double QUIET_END_S = 0.25;
inline constexpr double WAITER_CHECK_S = 0.1;

struct WaiterState {
  bool aborted = false;
  bool allFull = false;        // every camera has all the images asked for
  bool anyImage = false;
  bool executionDone = false;
  Clock::TimePoint start;      // of the collection
  Clock::TimePoint lastImage;  // meaningful once anyImage
  Clock::TimePoint executionEnd;
};
// Done on an abort or when every buffer is full; otherwise the first image may take
// FIRST_IMAGE_TIMEOUT_S from the start, and after that the collection ends QUIET_END_S after its
// last image, once the table has run (an image still due after the last trigger is waited for).
bool waiterDone(const WaiterState& state, Clock::TimePoint now);

// "Number of exposures" and the other values of a settings record, as numbers or their texts.
// Fails with std::invalid_argument naming the field.
struct OffsetGainSettings {
  int numExposures = 250;
  double exposureMultiplier = 2;
  int maxIntensity = 4096;
  double cosmicRayThreshold = 10;
  int numCollections = 5;
  bool shouldPreserveIntermediaryFiles = false;
};
OffsetGainSettings offsetGainSettings(const Value::Map& extra);
struct ResponseMapSettings {
  int numExposures = 250;
  std::vector<double> exposureTimes{1, 2, 3, 4, 5};
  double cosmicRayThreshold = 10;
  bool shouldPreserveIntermediaryFiles = false;
};
ResponseMapSettings responseMapSettings(const Value::Map& extra);

}  // namespace calibration

class OffsetGainCorrectionExperiment : public Experiment {
 public:
  // One repeat, no Z movement; the other common parameters of the dialogs play no part.
  OffsetGainCorrectionExperiment(std::vector<CameraPtr> cameras, std::vector<LightPtr> lights,
                                 std::vector<ExposureGroup> exposureSettings, int numExposures,
                                 std::filesystem::path savePath, double exposureMultiplier = 2,
                                 double maxIntensity = 4096, double cosmicRayThreshold = 10, int numCollections = 5,
                                 bool shouldPreserveIntermediaryFiles = false);
  ~OffsetGainCorrectionExperiment() override;

  // Starts the whole procedure on a worker thread and returns at once (false only when the user
  // declines to overwrite the file).
  bool run() override;

  const int numExposures;
  const double exposureMultiplier;
  const double maxIntensity;
  const double cosmicRayThreshold;
  const int numCollections;
  const bool shouldPreserveIntermediaryFiles;

  // What the runs kept, for inspection: per camera name its averaged images in collection order,
  // and the exposure factor of each collection run (0 for the dark series).
  std::map<std::string, std::vector<FloatPlane>> averagedImages() const;
  std::vector<double> collectionFactors() const;

 protected:
  using Pairs = std::vector<std::pair<LightPtr, Decimal>>;
  using PairsFor = std::function<Pairs(const ExposureGroup&)>;
  using Collected = std::map<const CameraHandler*, calibration::Images>;

  // The procedure proper, on the worker thread after the common start.
  virtual void procedure();
  // One collection: numExposures exposures of each of `taking` per exposure group, lit by the
  // group's pairs as given; returns the images each camera delivered (at most numExposures).
  Collected collect(const std::vector<CameraPtr>& taking, const PairsFor& pairsFor);
  std::optional<ActionTable> generateActions() override;
  // As for any experiment, but the stage stays where it is.
  void prepareHandlers() override;
  // Stops delivering images into the buffers.
  void unsubscribeImages();
  double pixelSize() const;
  std::vector<int> wavelengthsOf(const std::vector<CameraPtr>& cams) const;

 private:
  void worker();
  void processCollection(const Collected& images, double factor, std::vector<CameraPtr>& next);
  void writeCorrection();
  void onImage(const CameraHandler* camera, const Value& image);
  void restoreCameras();

  struct Buffer {
    calibration::Images images;
    bool active = false;
  };
  mutable std::mutex mutex_;
  std::condition_variable imageArrived_;
  std::map<const CameraHandler*, Buffer> buffers_;
  bool anyImage_ = false;
  Clock::TimePoint lastImage_;
  std::vector<std::pair<std::string, events::SubscriptionId>> imageSubscriptions_;
  std::map<CameraPtr, Decimal> savedExposureTimes_;
  // The collection being built.
  std::vector<CameraPtr> taking_;
  PairsFor pairsFor_;
  std::map<const CameraHandler*, std::vector<FloatPlane>> averages_;
  std::vector<double> factors_;
};

// The registry's maker: the common parameters and the type's own (offsetGainSettings).
ExperimentPtr makeOffsetGainCorrectionExperiment(ExperimentParams params, const Value::Map& extra);

}  // namespace vantrel
