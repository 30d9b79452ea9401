/*
 * Measures how each camera responds to a list of exposure times. For each time, procedure()
 * collects a series of images, process() reduces it to one averaged plane and one raw plane per
 * camera, and the result is appended to entries_. Once the loop ends, the averages are written as
 * the correction file and showResults() compares linearity before and after correction. The camera
 * order fixed in ordered_ ties everything together: index c means the same camera in each entry,
 * in the file and in the displayed stacks.
 */
#include "vantrel/experiment/responseMap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vantrel/experiment/calibrationDisplay.h"
#include "vantrel/experiment/calibrationFiles.h"
#include "vantrel/util/correctNonlinear.h"
#include "vantrel/util/threads.h"

namespace vantrel {
namespace {

using namespace calibration;

// Floor for the light time in procedure(). A requested time of 0 is exposed for 0.000001 ms, while
// its entry still records 0.
const Decimal SHORTEST("1e-6");

std::vector<Decimal> decimalTimes(const std::vector<double>& times) {
  std::vector<Decimal> out;
  // As the short decimals they were typed as, not the binary expansions of the doubles.
  for (double t : times) out.emplace_back(fmt::format("{}", t));
  return out;
}

}  // namespace

ResponseMapExperiment::ResponseMapExperiment(std::vector<CameraPtr> cameras, std::vector<LightPtr> lights,
                                             std::vector<ExposureGroup> exposureSettings, int numExposures,
                                             std::filesystem::path savePath, const std::vector<double>& times,
                                             double cosmicRayThreshold, bool shouldPreserveIntermediaryFiles)
    : OffsetGainCorrectionExperiment(std::move(cameras), std::move(lights), std::move(exposureSettings), numExposures,
                                     std::move(savePath), 0, std::numeric_limits<double>::infinity(),
                                     cosmicRayThreshold, 5, shouldPreserveIntermediaryFiles),
      exposureTimes(decimalTimes(times)) {
  // Copied from the base class's member because the parameter of the same name has already been
  // moved from. The sort is stable, so cameras with equal names keep the order in which they were
  // given.
  ordered_ = this->cameras;
  std::stable_sort(ordered_.begin(), ordered_.end(), [](auto& a, auto& b) { return a->name < b->name; });
}

// Returns a copy made under the lock, so a caller can go through it while procedure() is still
// appending.
std::vector<ResponseMapExperiment::Entry> ResponseMapExperiment::entries() const {
  std::lock_guard l(entriesMutex_);
  return entries_;
}

void ResponseMapExperiment::procedure() {
  for (const Decimal& e : exposureTimes) {
    if (shouldAbort) break;
    const Decimal time = std::max(e, SHORTEST);
    // The lambda keeps each group's lights but ignores their configured times: every light gets
    // the time of this series.
    Collected images = collect(cameras, [&](const ExposureGroup& group) {
      Pairs pairs;
      for (auto& [light, configured] : group.lights) pairs.emplace_back(light, time);
      return pairs;
    });
    // Checked again because an abort during collect() can leave the series incomplete; it is
    // dropped instead of being averaged into an entry.
    if (shouldAbort) break;
    const Display display = calibrationDisplay();
    const std::string message = fmt::format("Processing images for exposure time {:.4f}", e.toDouble());
    if (display.openProgress) callInMainThread([display, message] { display.openProgress(PROGRESS_TITLE, message); });
    // The progress display is closed on both ways out: the handler closes it before passing the
    // exception on, and the normal path closes it after the append.
    try {
      Entry entry = process(e, images);
      // The lock is taken only for the append. The slow averaging above runs without it, so
      // entries() is not held up.
      std::lock_guard l(entriesMutex_);
      entries_.push_back(std::move(entry));
    } catch (...) {
      if (display.closeProgress) callInMainThread(display.closeProgress);
      throw;
    }
    if (display.closeProgress) callInMainThread(display.closeProgress);
  }
  // Also reached after an abort, so the times completed before it are still written and shown.
  unsubscribeImages();
  std::vector<Entry> done = entries();
  if (done.empty()) return;
  if (!savePath.empty()) {
    std::vector<double> times;
    // Indexed [time][camera]. The pointers refer to planes inside `done`, which must therefore
    // stay alive and unchanged until the file is written.
    std::vector<std::vector<const FloatPlane*>> averages;
    for (const Entry& entry : done) {
      times.push_back(entry.exposureTime.toDouble());
      averages.emplace_back();
      for (const FloatPlane& plane : entry.averages) averages.back().push_back(&plane);
    }
    // The wavelengths come from ordered_, not cameras, so that they line up with the camera axis
    // of the averages.
    writeResponseMapFile(savePath, times, averages, rows_, cols_, wavelengthsOf(ordered_));
    setFilenames({savePath.string()});
  }
  showResults();
}

// Pushes exactly one raw and one averaged plane for each camera, even when no image came.
// showResults() indexes both lists by camera number, so skipping a camera here would shift all
// those after it.
ResponseMapExperiment::Entry ResponseMapExperiment::process(const Decimal& e, const Collected& images) {
  Entry entry{e, {}, {}};
  for (auto& camera : ordered_) {
    auto it = images.find(camera.get());
    const Images received = it == images.end() ? Images{} : it->second;
    if (received.empty()) {
      // Nothing came: the camera's planes for this time are marked unknown.
      auto [width, height] = camera->getImageSize();
      FloatPlane unknown(height, width, std::numeric_limits<float>::quiet_NaN());
      fmt::print("{} delivered no images\n0 images are valid\n", camera->name);
      entry.raw.push_back(unknown);
      entry.averages.push_back(std::move(unknown));
    } else {
      // Only the last image is kept raw, as the sample to which the correction is later applied;
      // the average below draws on the whole series.
      entry.raw.push_back(FloatPlane::fromArray(*received.back()));
      // For camera "cam" and 0.5 ms the name is the save path followed by "-raw-cam-0.50000ms".
      if (shouldPreserveIntermediaryFiles && !savePath.empty())
        writeRawImages(fmt::format("{}-raw-{}-{:04.5f}ms", savePath.string(), camera->name, e.toDouble()), received,
                       pixelSize());
      const CollectionStatistics stats = collectionStatistics(received, cosmicRayThreshold);
      fmt::print("{} {} {}\n", camera->name, stats.median, stats.stdDev);
      // Holds indices into `received`, not images. The statistics of the whole series decide which
      // images enter the average.
      const std::vector<size_t> clean = responseMapCleanImages(received, stats);
      entry.averages.push_back(averageOf(received, clean));
      fmt::print("{} images are valid\n", clean.size());
    }
    // Cameras may differ in image size, so the file and the displayed stacks use the largest
    // height and width seen over all cameras and times.
    rows_ = std::max(rows_, entry.averages.back().rows);
    cols_ = std::max(cols_, entry.averages.back().cols);
  }
  return entry;
}

// Tries the correction on the raw images it was measured with. Each camera gets its own corrector,
// built from its averages over all completed times; the results are then regrouped by time for the
// plots and by camera for the image stacks.
void ResponseMapExperiment::showResults() const {
  const Display display = calibrationDisplay();
  if (!display.showLinearityPlot && !display.showImages) return;
  const std::vector<Entry> done = entries();
  std::vector<double> xs;
  for (const Entry& entry : done) xs.push_back(entry.exposureTime.toDouble());
  const size_t numCameras = ordered_.size();

  // corrected[time][camera]; a camera whose map cannot make a correction keeps its raw images.
  std::vector<std::vector<FloatPlane>> corrected(done.size());
  for (size_t c = 0; c < numCameras; ++c) {
    std::vector<FloatPlane> map;
    for (const Entry& entry : done) map.push_back(entry.averages[c]);
    std::optional<Corrector> corrector;
    // A single non-finite value at any time rules out the correction for the whole camera. The NaN
    // planes that process() stores for a silent camera are caught here.
    const bool complete = std::all_of(map.begin(), map.end(), [](const FloatPlane& p) {
      return std::all_of(p.values.begin(), p.values.end(), [](float v) { return std::isfinite(v); });
    });
    try {
      // A time without valid images leaves nothing to correct against, for any pixel.
      if (!complete) throw std::invalid_argument("some exposure times have no valid images");
      // If this throws, the optional stays empty and the loop below falls back to the raw images,
      // so one camera's failure does not stop the others. The exception thrown just above takes
      // the same route.
      corrector.emplace(xs, map);
    } catch (const std::exception& error) {
      fmt::print("No correction for {}: {}\n", ordered_[c]->name, error.what());
    }
    // Adds one plane to each time's list per pass of the camera loop, which is what makes
    // corrected[t][c] valid further down.
    for (size_t t = 0; t < done.size(); ++t)
      corrected[t].push_back(corrector ? corrector->correct(done[t].raw[c]) : done[t].raw[c]);
  }

  std::vector<std::vector<const FloatPlane*>> raw(done.size()), fixed(done.size());
  std::vector<const FloatPlane*> rawStack, fixedStack;  // camera-major
  for (size_t t = 0; t < done.size(); ++t)
    for (size_t c = 0; c < numCameras; ++c) {
      raw[t].push_back(&done[t].raw[c]);
      fixed[t].push_back(&corrected[t][c]);
    }
  // The last axis to vary is the camera: two cameras and three times give c0t0, c0t1, c0t2, c1t0,
  // c1t1, c1t2, matching the leading dimensions {2, 3, 1}.
  for (size_t c = 0; c < numCameras; ++c)
    for (size_t t = 0; t < done.size(); ++t) {
      rawStack.push_back(raw[t][c]);
      fixedStack.push_back(fixed[t][c]);
    }
  if (display.showLinearityPlot) {
    // Computed before the hand-over; the callbacks capture the results by value, so they do not
    // depend on this function's locals.
    auto before = linearitySurvey(raw), after = linearitySurvey(fixed);
    callInMainThread([display, xs, before] { display.showLinearityPlot(PRE_CORRECTED_TITLE, xs, before); });
    callInMainThread([display, xs, after] { display.showLinearityPlot(CORRECTED_TITLE, xs, after); });
  }
  if (display.showImages) {
    const std::vector<int64_t> leading{int64_t(numCameras), int64_t(done.size()), 1};
    // Shared ownership lets the callback keep the array alive after this function has returned.
    std::shared_ptr<const NdArray> uncorrected = stackPlanes(rawStack, leading, rows_, cols_);
    std::shared_ptr<const NdArray> correctedImages = stackPlanes(fixedStack, leading, rows_, cols_);
    callInMainThread([display, uncorrected] { display.showImages(UNCORRECTED_IMAGES_TITLE, uncorrected); });
    callInMainThread([display, correctedImages] { display.showImages(CORRECTED_IMAGES_TITLE, correctedImages); });
  }
}

ExperimentPtr makeResponseMapExperiment(ExperimentParams p, const Value::Map& extra) {
  const ResponseMapSettings s = responseMapSettings(extra);
  return std::make_shared<ResponseMapExperiment>(p.cameras, p.lights, p.exposureSettings, s.numExposures, p.savePath,
                                                 s.exposureTimes, s.cosmicRayThreshold,
                                                 s.shouldPreserveIntermediaryFiles);
}

}  // namespace vantrel
