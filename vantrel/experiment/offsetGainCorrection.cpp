/*
 * Measures each camera's per-pixel offset and gain from series of exposures at growing light
 * levels. The worker thread prepares the cameras, subscribes to their images and calls
 * procedure(), which alternates between collecting images and averaging the valid ones, then fits
 * and writes the correction file. During a collection, images arrive through onImage into buffers
 * guarded by mutex_, while a waiter thread decides when enough have come or none will follow.
 * Cameras without valid images drop out of later collections. Whatever the outcome, the worker
 * unsubscribes and attempts to restore the exposure times. The settings parsers turn values or
 * text from the dialogs into checked numbers.
 */
#include "vantrel/experiment/offsetGainCorrection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vantrel/events.h"
#include "vantrel/experiment/calibrationFiles.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/numberText.h"
#include "vantrel/util/pixelFit.h"
#include "vantrel/util/shownError.h"
#include "vantrel/util/threads.h"

namespace vantrel {
namespace calibration {

// Decides from a snapshot alone whether waiting may end. Abort or full buffers end it at once;
// before the first image only the long timeout from the start applies, even if the table has
// finished.
bool waiterDone(const WaiterState& s, Clock::TimePoint now) {
  if (s.aborted || s.allFull) return true;
  if (!s.anyImage) return now - s.start >= Clock::seconds(FIRST_IMAGE_TIMEOUT_S);
  if (!s.executionDone) return false;
  // The quiet period counts from the later of the last image and the end of execution, so each
  // late image extends the wait and a slow table is not cut short.
  return now - std::max(s.lastImage, s.executionEnd) >= Clock::seconds(QUIET_END_S);
}

namespace {

// A number given as such or as its text (as the settings panels keep them).
std::optional<double> numberIn(const Value::Map& extra, const char* key, const char* field) {
  const Value* v = extra.find(Value(key));
  if (!v || v->isNone()) return std::nullopt;
  // Booleans are turned away explicitly, so true is not taken for 1.
  if (v->isNumber() && !v->isBool()) return v->asDouble();
  if (v->isString())
    if (auto d = numberText::parseDouble(numberText::trim(v->asString()))) return *d;
  throw std::invalid_argument(fmt::format("Invalid value for {}.", field));
}

int countIn(const Value::Map& extra, const char* key, const char* field, int fallback) {
  auto v = numberIn(extra, key, field);
  if (!v) return fallback;
  // "3" gives 3, while 0 and 2.5 are refused. The negated range test also catches NaN, and the
  // limit of 1e9 keeps the conversion to int in range.
  if (!(*v >= 1 && *v <= 1e9) || std::floor(*v) != *v) throw std::invalid_argument(fmt::format("Invalid value for {}.", field));
  return int(*v);
}

double realIn(const Value::Map& extra, const char* key, const char* field, double fallback) {
  auto v = numberIn(extra, key, field);
  // Infinity and NaN can come through parsing, so they are stopped here.
  if (v && !std::isfinite(*v)) throw std::invalid_argument(fmt::format("Invalid value for {}.", field));
  return v.value_or(fallback);
}

bool flagIn(const Value::Map& extra, const char* key) {
  const Value* v = extra.find(Value(key));
  return v && v->truthy();
}

}  // namespace

// The struct's own initial values serve as the defaults for missing keys. Throws
// std::invalid_argument on the first bad field.
OffsetGainSettings offsetGainSettings(const Value::Map& extra) {
  OffsetGainSettings s;
  s.numExposures = countIn(extra, "numExposures", "Number of exposures", s.numExposures);
  s.numCollections = countIn(extra, "numCollections", "Number of collections", s.numCollections);
  s.exposureMultiplier = realIn(extra, "exposureMultiplier", "Exposure multiplier", s.exposureMultiplier);
  // Successive light levels are products of this multiplier, so zero or a negative value would
  // give no usable series.
  if (!(s.exposureMultiplier > 0)) throw std::invalid_argument("Invalid value for Exposure multiplier.");
  const double max = realIn(extra, "maxIntensity", "Max intensity", s.maxIntensity);
  // Checked before the cast, since converting a double outside int's range is undefined. The cast
  // drops fractions: 65000.7 becomes 65000.
  if (std::abs(max) > 1e9) throw std::invalid_argument("Invalid value for Max intensity.");
  s.maxIntensity = int(max);
  s.cosmicRayThreshold = realIn(extra, "cosmicRayThreshold", "Cosmic ray threshold", s.cosmicRayThreshold);
  s.shouldPreserveIntermediaryFiles = flagIn(extra, "shouldPreserveIntermediaryFiles");
  return s;
}

ResponseMapSettings responseMapSettings(const Value::Map& extra) {
  ResponseMapSettings s;
  s.numExposures = countIn(extra, "numExposures", "Number of exposures", s.numExposures);
  s.cosmicRayThreshold = realIn(extra, "cosmicRayThreshold", "Cosmic ray threshold", s.cosmicRayThreshold);
  s.shouldPreserveIntermediaryFiles = flagIn(extra, "shouldPreserveIntermediaryFiles");
  // Without this key the default exposure times stay; with it they are replaced as a whole.
  if (const Value* v = extra.find(Value("exposureTimes")); v && !v->isNone()) {
    std::vector<Value> items;
    if (v->isString()) {
      // The panel's text: numbers separated by commas.
      std::string text = v->asString();
      size_t start = 0;
      while (true) {
        size_t comma = text.find(',', start);
        // "10, 20,30" is split into "10", " 20" and "30"; numberIn trims the blank later. The part
        // after the last comma is taken before the loop ends.
        items.emplace_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (v->isSequence()) {
      items = v->asList();
    } else {
      // A lone number counts as a list of one.
      items.push_back(*v);
    }
    s.exposureTimes.clear();
    for (const Value& item : items) {
      // Wrapping each item in a one-entry map lets numberIn apply the same rules to it as to a
      // whole field.
      Value::Map one{{Value("t"), item}};
      auto t = numberIn(one, "t", "Exposure times");
      // A None item comes back as nullopt and is refused here, unlike a missing key. An exposure
      // time of 0 is accepted.
      if (!t || !std::isfinite(*t) || *t < 0) throw std::invalid_argument("Invalid value for Exposure times.");
      s.exposureTimes.push_back(*t);
    }
    // Reached by an empty sequence; split text yields at least one item.
    if (s.exposureTimes.empty()) throw std::invalid_argument("Invalid value for Exposure times.");
  }
  return s;
}

}  // namespace calibration

namespace {

using namespace calibration;

// Lower limit for a scaled exposure time. It is what the dark collection uses, where the factor is
// 0.
const Decimal DARK_FLOOR("0.1");

ExperimentParams calibrationParams(std::vector<CameraPtr> cameras, std::vector<LightPtr> lights,
                                   std::vector<ExposureGroup> exposureSettings, std::filesystem::path savePath) {
  ExperimentParams p;
  p.cameras = std::move(cameras);
  p.lights = std::move(lights);
  p.exposureSettings = std::move(exposureSettings);
  p.savePath = std::move(savePath);
  return p;
}

std::string namesOf(const std::vector<CameraPtr>& cams) {
  std::string out;
  for (auto& c : cams) out += (out.empty() ? "" : ", ") + c->name;
  return "[" + out + "]";
}

// A factor as the short decimal it was typed as, so table times stay short decimals.
Decimal decimalOf(double factor) { return Decimal(fmt::format("{}", factor)); }

}  // namespace

OffsetGainCorrectionExperiment::OffsetGainCorrectionExperiment(
    std::vector<CameraPtr> cameras, std::vector<LightPtr> lights, std::vector<ExposureGroup> exposureSettings,
    int numExposures, std::filesystem::path savePath, double exposureMultiplier, double maxIntensity,
    double cosmicRayThreshold, int numCollections, bool shouldPreserveIntermediaryFiles)
    : Experiment(calibrationParams(std::move(cameras), std::move(lights), std::move(exposureSettings),
                                   std::move(savePath))),
      numExposures(numExposures),
      exposureMultiplier(exposureMultiplier),
      maxIntensity(maxIntensity),
      cosmicRayThreshold(cosmicRayThreshold),
      numCollections(numCollections),
      shouldPreserveIntermediaryFiles(shouldPreserveIntermediaryFiles) {
  // With no exposures wanted, the buffers would count as full before any image had come.
  if (numExposures < 1) throw std::invalid_argument("Invalid value for Number of exposures.");
}

// The image callbacks hold a raw this, so none may stay subscribed once the object is gone.
OffsetGainCorrectionExperiment::~OffsetGainCorrectionExperiment() { unsubscribeImages(); }

// Returns true once the worker thread has been started, not when the calibration is finished;
// false means the user declined to overwrite.
bool OffsetGainCorrectionExperiment::run() {
  // The file is replaced only at the end, but asked about now, while the user is at the dialog.
  if (!savePath.empty() && std::filesystem::exists(savePath) &&
      !ask(fmt::format("The file:\n{}\nalready exists. Are you sure you want to overwrite it?", savePath.string())))
    return false;
  experiments::setLastExperiment(shared_from_this());
  setRunning(true);
  // The thread's copy of this pointer keeps the experiment alive until worker() returns.
  auto self = std::static_pointer_cast<OffsetGainCorrectionExperiment>(shared_from_this());
  callInNewThread("Experiment-calibration", [self] { self->worker(); });
  return true;
}

// Body of the calibration thread. Exceptions are caught here, as one escaping a thread's function
// would end the program; a ShownError is only logged, others are also shown to the user.
void OffsetGainCorrectionExperiment::worker() {
  try {
    // Must come before prepareHandlers(), which sets new exposure times.
    for (auto& camera : cameras) savedExposureTimes_[camera] = camera->getExposureTime(true);
    sanityCheckEnvironment();
    prepareHandlers();
    for (auto& camera : cameras) {
      Value readout = Value(camera->getTimeBetweenExposures(true));
      // Action times are computed in exact decimals, so a readout time in another form is rejected
      // instead of converted.
      if (!readout.isDecimal())
        throw std::runtime_error(fmt::format("Camera {} did not provide an exact readout time.", camera->name));
      cameraToReadoutTime[camera.get()] = readout.asDecimal();
    }
    for (auto& camera : cameras) {
      const std::string event = events::named(events::NEW_IMAGE, camera->name);
      const CameraHandler* key = camera.get();
      // Subscribing before procedure() means that no collection starts without its listeners.
      // Images arriving between collections find no buffer and are dropped by onImage.
      imageSubscriptions_.emplace_back(
          event, events::subscribe(event, [this, key](const events::Event& e) {
            if (!e.args.empty()) onImage(key, e.args[0]);
          }));
    }
    procedure();
  } catch (const ShownError& e) {
    log::error("The experiment stopped: {}", e.what());  // the user has been told already
  } catch (...) {
    reportCurrentException("Experiment-calibration");
    events::publish(events::SHOW_MESSAGE, {Value("The experiment stopped: " + currentExceptionText())});
  }
  // Runs after success and failure alike: first no more images, then the cameras' old times, and
  // only then is the experiment marked as not running.
  unsubscribeImages();
  restoreCameras();
  setRunning(false);
  try {
    Experiment::cleanup();
  } catch (...) {
    reportCurrentException("Experiment-calibration cleanup");
  }
}

// One try per camera, so a camera that fails does not keep the rest from getting their times back.
void OffsetGainCorrectionExperiment::restoreCameras() {
  for (auto& [camera, time] : savedExposureTimes_) {
    try {
      camera->setExposureTime(time);
    } catch (...) {
      reportCurrentException("Restoring the exposure time of " + camera->name);
    }
  }
}

void OffsetGainCorrectionExperiment::unsubscribeImages() {
  for (auto& [event, id] : imageSubscriptions_) events::unsubscribe(event, id);
  imageSubscriptions_.clear();
}

void OffsetGainCorrectionExperiment::onImage(const CameraHandler* camera, const Value& image) {
  if (!image.isArray() || !image.asArray()) return;
  {
    std::lock_guard l(mutex_);
    auto it = buffers_.find(camera);
    // Ignores images from cameras outside this collection and any beyond numExposures, so surplus
    // frames neither enter the average nor extend the quiet period.
    if (it == buffers_.end() || !it->second.active || int(it->second.images.size()) >= numExposures) return;
    it->second.images.push_back(image.asArray());
    anyImage_ = true;
    lastImage_ = clock().now();
  }
  // Notified after the lock is released, so the woken waiter can take the mutex straight away.
  imageArrived_.notify_all();
}

void OffsetGainCorrectionExperiment::prepareHandlers() {
  // A camera's response does not depend on focus, and an absolute altitude such as 0 may lie
  // beyond the Z movers' range: nothing moves in Z, and so nothing needs moving back.
  events::publish(events::PREPARE_FOR_EXPERIMENT, {Value::ref(shared_from_this(), "experiment")});
  for (auto& camera : cameras) camera->setExposureTime(getExposureTimeForCamera(camera));
}

// Depends on taking_ and pairsFor_, which collect() sets before requesting a table. The exposures
// follow one another in time, since each expose() call returns the time at which the next begins.
std::optional<ActionTable> OffsetGainCorrectionExperiment::generateActions() {
  ActionTable t;
  Decimal now(0);
  for (const ExposureGroup& group : exposureSettings) {
    std::vector<CameraPtr> those;
    // Narrows the group to cameras still in the run; a group with none left adds no exposures, and
    // so no light, to the table.
    for (auto& c : group.cameras)
      if (std::find(taking_.begin(), taking_.end(), c) != taking_.end()) those.push_back(c);
    if (those.empty()) continue;
    const Pairs pairs = pairsFor_(group);
    for (int i = 0; i < numExposures; ++i) now = expose(now, those, pairs, t);
  }
  return t;
}

// Takes one series of numExposures images per camera in `taking`, with light times given by
// pairsFor, and returns what arrived. A camera may come back with fewer images, or none, when the
// waiter gives up. Blocks until the table has run and the waiter has ended.
OffsetGainCorrectionExperiment::Collected OffsetGainCorrectionExperiment::collect(const std::vector<CameraPtr>& taking,
                                                                                  const PairsFor& pairsFor) {
  const Clock::TimePoint start = clock().now();
  {
    std::lock_guard l(mutex_);
    // Starting from empty buffers keeps images of an earlier collection out; cameras not in
    // `taking` get no buffer at all.
    buffers_.clear();
    for (auto& c : taking) {
      Buffer& b = buffers_[c.get()];
      b.images.reserve(size_t(numExposures));
      b.active = true;
    }
    anyImage_ = false;
  }
  for (auto& c : cameras)
    if (c->exposureMode() == TRIGGER_AFTER) cameraToIsReady[c.get()] = false;
  // Cameras that time their own exposures must expose as long as this collection's light.
  for (auto& c : taking) {
    // The longest time over this camera's groups and lights: with lights of 20 and 50 it exposes
    // for 50. A camera without any light keeps its present time.
    std::optional<Decimal> longest;
    for (const ExposureGroup& group : exposureSettings) {
      if (std::find(group.cameras.begin(), group.cameras.end(), c) == group.cameras.end()) continue;
      for (auto& [light, time] : pairsFor(group)) longest = std::max(longest.value_or(time), time);
    }
    if (longest) c->setExposureTime(*longest);
  }
  // Both must be set before createValidActionTable(), because generateActions() reads them.
  taking_ = taking;
  pairsFor_ = pairsFor;
  createValidActionTable();
  lastMinuteActions();

  bool executionDone = false;
  Clock::TimePoint executionEnd;
  bool stopWaiting = false;
  // Reads buffers_, so the caller must hold mutex_. The waiter does, including inside the wait's
  // predicate.
  auto allFull = [&] {
    for (auto& [camera, b] : buffers_)
      if (b.active && int(b.images.size()) < numExposures) return false;
    return true;
  };
  // Started before the table runs, so that images are tracked from the first one. It refers to
  // locals of this function and must therefore be joined on every way out.
  std::thread waiter = startThread("Experiment-calibration-waiter", [&] {
    std::unique_lock l(mutex_);
    auto state = [&] {
      // stopWaiting is passed as an abort: it ends the waiter when the table failed, without
      // touching shouldAbort.
      return WaiterState{shouldAbort || stopWaiting, allFull(), anyImage_, executionDone, start, lastImage_,
                         executionEnd};
    };
    // The wait is cut into steps of WAITER_CHECK_S because the timeouts pass without any
    // notification; waiterDone has to be asked again as time goes on.
    while (!waiterDone(state(), clock().now()))
      clock().waitUntil(imageArrived_, l, clock().now() + Clock::seconds(WAITER_CHECK_S),
                        [&] { return shouldAbort || stopWaiting || allFull(); });
  });
  try {
    log::info("Experiment.execute started.");
    executeTable(1, 0);
  } catch (...) {
    {
      // Destroying a joinable std::thread terminates the program, so the waiter is released and
      // joined before the exception travels on. The flag is set under the mutex so that the
      // wake-up cannot be missed.
      std::lock_guard l(mutex_);
      stopWaiting = true;
    }
    imageArrived_.notify_all();
    waiter.join();
    throw;
  }
  {
    std::lock_guard l(mutex_);
    // From here the quiet period can start to count, measured from executionEnd or a later image.
    executionDone = true;
    executionEnd = clock().now();
  }
  imageArrived_.notify_all();
  waiter.join();
  log::info("Experiment.execute completed.");

  Collected out;
  std::lock_guard l(mutex_);
  for (auto& [camera, b] : buffers_) {
    b.active = false;
    out[camera] = std::move(b.images);
  }
  // Late images now find no buffer and are dropped until the next collection.
  buffers_.clear();
  return out;
}

// Runs the collections at rising factors, then writes the correction. With a multiplier of 2 the
// factors are 0, 1, 2, 4: a light time of 50 becomes 0.1 (the floor), 50, 100 and 200.
void OffsetGainCorrectionExperiment::procedure() {
  double factor = 0;
  std::vector<CameraPtr> taking = cameras;
  for (int i = 0; i < numCollections && !taking.empty() && !shouldAbort; ++i) {
    fmt::print("Running with cams {}\n", namesOf(taking));
    const Decimal scale = decimalOf(factor);
    Collected images = collect(taking, [&](const ExposureGroup& group) {
      Pairs pairs;
      for (auto& [light, time] : group.lights) pairs.emplace_back(light, std::max(time * scale, DARK_FLOOR));
      return pairs;
    });
    {
      // collectionFactors() may be called from another thread while the run goes on, hence the
      // lock.
      std::lock_guard l(mutex_);
      factors_.push_back(factor);
    }
    factor = factor == 0 ? 1 : factor * exposureMultiplier;
    // An aborted collection may be incomplete, so its images are not averaged.
    if (shouldAbort) break;
    std::vector<CameraPtr> next;
    processCollection(images, factor, next);
    // A camera that gave no valid images, for instance because it saturated, is left out from here
    // on. When no camera remains, the loop ends before numCollections is reached.
    taking = next;
    fmt::print("Came out with active cams {}\n", namesOf(taking));
  }
  unsubscribeImages();
  if (shouldAbort) {
    fmt::print("The offset/gain run was aborted: no correction file is written.\n");
    return;
  }
  writeCorrection();
}

// Filters each camera's images and adds one average per camera and collection. Cameras with at
// least one valid image are appended to `next`.
void OffsetGainCorrectionExperiment::processCollection(const Collected& images, double factor,
                                                       std::vector<CameraPtr>& next) {
  // Walking cameras instead of the map keeps `next` in the configured order.
  for (auto& camera : cameras) {
    auto it = images.find(camera.get());
    if (it == images.end()) continue;
    const Images& received = it->second;
    if (shouldPreserveIntermediaryFiles && !received.empty() && !savePath.empty())
      writeRawImages(fmt::format("{}-raw-{}-{}", savePath.string(), camera->name, int64_t(factor)), received,
                     pixelSize());
    const CollectionStatistics stats = collectionStatistics(received, cosmicRayThreshold);
    fmt::print("{} {} {}\n", camera->name, stats.median, stats.stdDev);
    const std::vector<size_t> clean = offsetGainCleanImages(received, stats, maxIntensity);
    fmt::print("{} images are valid\n", clean.size());
    // Skipping here adds neither an average nor an entry in `next`.
    if (clean.empty()) continue;
    // The averaging works without the lock; only storing its result needs it, so onImage and
    // readers are not held up.
    FloatPlane average = averageOf(received, clean);
    std::lock_guard l(mutex_);
    averages_[camera.get()].push_back(std::move(average));
    next.push_back(camera);
  }
}

// Fits every camera before writing, so one camera without a dark offset prevents the whole file.
// Runs on the worker thread after the last collection.
void OffsetGainCorrectionExperiment::writeCorrection() {
  std::vector<OffsetGain> results;
  for (auto& camera : cameras) {
    std::vector<const FloatPlane*> kept;
    {
      std::lock_guard l(mutex_);
      // The pointers stay valid after the lock is released, because averages_ is extended only by
      // processCollection, which has finished on this same thread.
      for (auto& plane : averages_[camera.get()]) kept.push_back(&plane);
    }
    if (kept.empty())
      throw std::runtime_error(fmt::format(
          "Camera {} gave no valid images, so it has no dark offset: no correction file was written.", camera->name));
    std::vector<double> means;
    for (auto* plane : kept) means.push_back(plane->mean());
    // Equal means give the fit no spread in light level, and so no defined slope.
    const bool spread = std::any_of(means.begin(), means.end(), [&](double m) { return m != means.front(); });
    if (kept.size() < 2 || !spread) {
      // One level gives an offset but no slope: the gain is left neutral.
      fmt::print("Camera {} kept valid images at only one light level: its gain is set to 1.\n", camera->name);
      results.push_back({*kept.front(), FloatPlane(kept.front()->rows, kept.front()->cols, 1.0f)});
      continue;
    }
    // The first average comes from the dark collection, as a camera failing there takes no part in
    // later ones; it serves as the offset. The gain is each pixel's slope against the mean level:
    // one reading 100, 220 and 340 at means of 100, 200 and 300 gets 1.2.
    results.push_back({*kept.front(), fitPixelLines(means, kept).slopes});
  }
  // Without a path the fit has still run, so missing dark images are reported in either case.
  if (savePath.empty()) return;
  // Results and wavelengths are both built in the order of cameras, which pairs them by position.
  writeOffsetGainFile(savePath, results, pixelSize(), wavelengthsOf(cameras));
  setFilenames({savePath.string()});
}

double OffsetGainCorrectionExperiment::pixelSize() const {
  auto objective = firstObjectiveHandler();
  // NaN marks an unknown pixel size when there is no objective handler.
  return objective ? objective->getPixelSize() : std::numeric_limits<double>::quiet_NaN();
}

std::vector<int> OffsetGainCorrectionExperiment::wavelengthsOf(const std::vector<CameraPtr>& cams) const {
  std::vector<int> out;
  // Rounded to whole numbers; a camera without a wavelength is entered as 0 so that positions
  // still match.
  for (auto& c : cams) out.push_back(int(std::lround(c->wavelength().value_or(0))));
  return out;
}

// Returns copies made under the lock, so the caller can use them while the run continues. Each
// camera has an entry, an empty list if nothing was kept.
std::map<std::string, std::vector<FloatPlane>> OffsetGainCorrectionExperiment::averagedImages() const {
  std::lock_guard l(mutex_);
  std::map<std::string, std::vector<FloatPlane>> out;
  for (auto& camera : cameras) {
    auto it = averages_.find(camera.get());
    out[camera->name] = it == averages_.end() ? std::vector<FloatPlane>{} : it->second;
  }
  return out;
}

std::vector<double> OffsetGainCorrectionExperiment::collectionFactors() const {
  std::lock_guard l(mutex_);
  return factors_;
}

// Takes only cameras, lights, exposure groups and save path from the parameters. Bad settings
// throw before any experiment is created.
ExperimentPtr makeOffsetGainCorrectionExperiment(ExperimentParams p, const Value::Map& extra) {
  const OffsetGainSettings s = offsetGainSettings(extra);
  return std::make_shared<OffsetGainCorrectionExperiment>(p.cameras, p.lights, p.exposureSettings, s.numExposures,
                                                          p.savePath, s.exposureMultiplier, s.maxIntensity,
                                                          s.cosmicRayThreshold, s.numCollections,
                                                          s.shouldPreserveIntermediaryFiles);
}

}  // namespace vantrel
