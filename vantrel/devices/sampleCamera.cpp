/*
 * Simulates a camera by rendering a synthetic sample as the rest of the instrument would show it.
 * The constructor checks the configuration and builds the sample and sensor maps, getHandlers
 * offers the camera to the program, and performSubscriptions ties exposures to a software event
 * and, if configured, to an executor's digital line. Both triggers end in takeImage, which gathers
 * stage position, objective, enabled lights and stripe pattern at that moment, renders, and
 * publishes the image under the handler's name. The mutex guards the enabled flag and the exposure
 * time, which the handler's callbacks change.
 */
#include "vantrel/devices/sampleCamera.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <map>

#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/devices/playbackExecutor.h"
#include "vantrel/handlers/analogLine.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/clock.h"

namespace vantrel {

namespace {

constexpr const char* DUMMY_TAKE_IMAGE = "dummy take image";
constexpr double MAX_SIZE = 8192;

// Keys missing from the configuration leave the defaults of SampleParams in place.
SampleParams paramsFrom(const DeviceConfigMap& config) {
  SampleParams p;
  auto number = [&](const char* key, double& field) {
    if (const Value* v = config.find(key)) field = v->asDouble();
  };
  if (const Value* v = config.find("seed")) p.seed = uint64_t(v->asInt());
  number("beads", p.beadsPerSquare);
  number("cells", p.cellsPerSquare);
  number("focusz", p.focusZ);
  number("tiltx", p.tiltX);
  number("tilty", p.tiltY);
  number("brightness", p.beadBrightness);
  number("background", p.background);
  number("offset", p.offset);
  number("offsetspread", p.offsetSpread);
  number("gain", p.gain);
  number("gainspread", p.gainSpread);
  number("nonlinearity", p.nonlinearity);
  return p;
}

}  // namespace

SampleCamera::SampleCamera(std::string name, DeviceConfigMap config)
    : Device(std::move(name), std::move(config)) {
  convertTypedKeys({{"seed", KeyType::INT},
                    {"beads", KeyType::FLOAT},
                    {"cells", KeyType::FLOAT},
                    {"focusz", KeyType::FLOAT},
                    {"tiltx", KeyType::FLOAT},
                    {"tilty", KeyType::FLOAT},
                    {"brightness", KeyType::FLOAT},
                    {"background", KeyType::FLOAT},
                    {"offset", KeyType::FLOAT},
                    {"offsetspread", KeyType::FLOAT},
                    {"gain", KeyType::FLOAT},
                    {"gainspread", KeyType::FLOAT},
                    {"nonlinearity", KeyType::FLOAT},
                    {"triggerline", KeyType::INT},
                    {"siperiod", KeyType::FLOAT},
                    {"sidepth", KeyType::FLOAT},
                    {"sidepth2", KeyType::FLOAT},
                    {"siangles", KeyType::INT},
                    {"siphases", KeyType::INT},
                    {"siangle0", KeyType::FLOAT}});
  checkRange("beads", 0, 1000);
  checkRange("cells", 0, 100);
  checkRange("tiltx", -1, 1);
  checkRange("tilty", -1, 1);
  checkRange("brightness", 0, 1e6);
  checkRange("background", 0, 1e9);
  checkRange("offset", 0, 65535);
  checkRange("offsetspread", 0, 10000);
  checkRange("gain", 0, 1000);
  checkRange("gainspread", 0, 1);
  checkRange("nonlinearity", -1, 1);
  checkRange("triggerline", 0, 63);
  checkRange("siperiod", 0, 1000, true);
  checkRange("sidepth", 0, 1);
  checkRange("sidepth2", 0, 1);
  checkRange("siangles", 1, 1000);
  checkRange("siphases", 1, 1000);
  checkRange("siangle0", -360, 360);
  // Reads the member through this->, because the parameter of the same name has been moved into
  // the base class.
  auto number = [&](const char* key, double& field) {
    if (const Value* v = this->config.find(key)) field = v->asDouble();
  };
  number("siperiod", stripes_.period);
  number("sidepth", stripes_.depth1);
  number("sidepth2", stripes_.depth2);
  if (const Value* v = this->config.find("siangles")) numAngles_ = int(v->asInt());
  if (const Value* v = this->config.find("siphases")) numPhases_ = int(v->asInt());
  double firstDegrees = 0;
  number("siangle0", firstDegrees);
  // Configured in degrees, kept in radians: 90 becomes about 1.571.
  firstAngle_ = firstDegrees * std::numbers::pi / 180;
  if (std::string n = configText("siangle"); !n.empty()) angleName_ = n;
  if (std::string n = configText("siphase"); !n.empty()) phaseName_ = n;
  if (std::string size = configText("size"); !size.empty()) {
    char rest = 0;
    // The extra %c catches trailing text: "512x256" converts two fields and passes, "512x256a"
    // converts three and "512" one, and both are rejected.
    if (std::sscanf(size.c_str(), "%dx%d%c", &width_, &height_, &rest) != 2 || width_ < 1 || height_ < 1 ||
        width_ > MAX_SIZE || height_ > MAX_SIZE)
      throw std::invalid_argument(
          fmt::format("Device '{}': key 'size' must be WIDTHxHEIGHT (each 1 to {}), not '{}'", this->name, MAX_SIZE, size));
  }
  sample_ = SimulatedSample(paramsFrom(this->config));
  // Needs the final size and the sample, so it comes after both. For a uniform sensor the maps
  // stay unset and takeImage passes a null pointer instead.
  if (!sample_.isUniformSensor()) sensor_ = sample_.sensorMaps(width_, height_);
  if (const Value* line = this->config.find("triggerline")) triggerLine_ = int(line->asInt());
}

// A subscription id of 0 means that nothing was subscribed, as when no trigger line is configured.
SampleCamera::~SampleCamera() {
  if (takeSubscription_) events::unsubscribe(DUMMY_TAKE_IMAGE, takeSubscription_);
  if (lineSubscription_) events::unsubscribe(outputEvent_, lineSubscription_);
}

void SampleCamera::performSubscriptions() {
  // The subscriptions hold the camera weakly, so they do not keep it alive, and an event that
  // finds it gone is ignored. weak_from_this is empty inside a constructor, so this has to run
  // once a shared_ptr owns the device.
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<SampleCamera>(weak.lock()); };
  takeSubscription_ = events::subscribe(DUMMY_TAKE_IMAGE, [self](const events::Event& e) {
    auto camera = self();
    if (!camera) return;
    // The imager may name the one camera it wants.
    if (!e.args.empty() && handlerFromValue(e.args[0]) != camera->handler_) return;
    camera->takeImage();
  });
  std::string source = configText("triggersource");
  // Both the line and the source are needed; with either missing, the camera answers to the
  // software event alone.
  if (triggerLine_ && !source.empty()) {
    outputEvent_ = events::named(EXECUTOR_OUTPUT, source);
    const int line = *triggerLine_;
    lineSubscription_ = events::subscribe(outputEvent_, [self, line](const events::Event& e) {
      // The arguments are time, kind, line and new value. The executor publishes changes only, so
      // a value of true is a rising edge and the falling edge takes no image.
      if (e.args.size() < 4 || e.args[1] != Value("digital") || e.args[2] != Value(line) || e.args[3] != Value(true))
        return;
      if (auto camera = self()) camera->takeImage();
    });
  }
}

std::vector<HandlerPtr> SampleCamera::getHandlers() {
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<SampleCamera>(weak.lock()); };
  CameraHandler::Callbacks cb;
  cb.setEnabled = [self](const std::string&, bool on) {
    auto camera = self();
    if (!camera) return false;
    std::lock_guard l(camera->mutex_);
    // takeImage checks this flag, so triggers that arrive while the camera is disabled are
    // dropped, not queued.
    camera->ready_ = on;
    return on;
  };
  cb.getImageSize = [self](const std::string&) {
    auto camera = self();
    return std::pair{camera->width_, camera->height_};
  };
  cb.getTimeBetweenExposures = [](const std::string&, bool) { return Decimal(10); };
  cb.getExposureTime = [self](const std::string&, bool) {
    auto camera = self();
    std::lock_guard l(camera->mutex_);
    return camera->exposureTime_;
  };
  cb.setExposureTime = [self](const std::string&, const Decimal& t) {
    auto camera = self();
    std::lock_guard l(camera->mutex_);
    camera->exposureTime_ = t;
  };
  cb.getImageSizes = [self](const std::string&) {
    auto camera = self();
    return std::vector<std::string>{fmt::format("{}x{}", camera->width_, camera->height_)};
  };
  cb.setImageSize = [self](const std::string&, const std::string& size) {
    auto camera = self();
    // The size is fixed by the configuration, so the only one accepted is the one getImageSizes
    // lists; a 512x256 camera refuses "256x256".
    if (size != fmt::format("{}x{}", camera->width_, camera->height_))
      throw std::invalid_argument("Unknown image size " + size);
  };
  cb.prepareForExperiment = [](const std::string&, const Value&) {};

  std::shared_ptr<ExecutorHandler> trigger;
  // The executor is looked up once, here, so its handler must already be in the depot; otherwise
  // the camera handler is created without a trigger.
  if (std::string source = configText("triggersource"); !source.empty()) {
    auto found = depot().getHandler(source, EXECUTOR);
    if (!found.empty()) trigger = std::dynamic_pointer_cast<ExecutorHandler>(found.front());
  }
  handler_ = CameraHandler::create(name, "Simulated sample cameras", cb, TRIGGER_BEFORE, trigger,
                                   triggerLine_ ? Value(*triggerLine_) : Value());
  return {handler_};
}

// Adds up the enabled lights, each as a fraction of its full power. A light at 50 of 200 counts
// 0.25, and a second one without a usable power handler counts 1, which gives 1.25. Lights and
// power handlers are paired by exactly equal wavelength.
double SampleCamera::lightOnSample() {
  std::map<double, double> powerByWavelength;
  for (auto& h : depot().getHandlersOfType(LIGHT_POWER)) {
    auto power = std::static_pointer_cast<LightPowerHandler>(h);
    // Skipping a maximum of 0 avoids a division by zero; that light then counts as full power
    // below.
    if (power->maxPower() > 0) powerByWavelength[power->getWavelength()] = power->lastPower() / power->maxPower();
  }
  double light = 0;
  for (auto& h : depot().getHandlersOfType(LIGHT_TOGGLE)) {
    auto source = std::static_pointer_cast<LightHandler>(h);
    // The ambient light (no wavelength) excites no fluorescence.
    if (!source->getIsEnabled() || !(source->getWavelength() > 0)) continue;
    auto it = powerByWavelength.find(source->getWavelength());
    light += it == powerByWavelength.end() ? 1.0 : std::clamp(it->second, 0.0, 1.0);
  }
  return light;
}

namespace {

// Where a positioner of either kind (a stage axis or a generic one, such as an analogue line) is.
std::optional<double> positionOf(const HandlerPtr& handler) {
  // A null handler fails both casts, so a name the depot does not know simply gives no position.
  if (auto stage = std::dynamic_pointer_cast<PositionerHandler>(handler)) return stage->getPosition();
  if (auto generic = std::dynamic_pointer_cast<GenericPositionerHandler>(handler)) return generic->getPosition();
  return std::nullopt;
}

}  // namespace

// Derives the stripes from where the angle and phase positioners stand now. With neither present
// there is no pattern; with just one, the other quantity keeps its default.
std::optional<StripePattern> SampleCamera::currentPattern() const {
  HandlerPtr angleHandler = depot().getHandlerWithName(angleName_);
  std::optional<double> angleAt = positionOf(angleHandler);
  std::optional<double> phaseAt = positionOf(depot().getHandlerWithName(phaseName_));
  if (!angleAt && !phaseAt) return std::nullopt;
  StripePattern pattern = stripes_;
  int angleIndex = 0;
  if (angleAt) {
    // Without a position table the position itself is taken as the angle index, rounded to the
    // nearest whole number.
    angleIndex = int(std::lround(*angleAt));
    // A line with a table stands at a voltage, not an index, so the index is found by the nearest
    // entry: with 1, 2 and 3 V in the table, 2.1 V gives index 1. On a tie the lower index wins.
    if (auto line = std::dynamic_pointer_cast<AnalogLineHandler>(angleHandler); line && !line->positions().isNone()) {
      double best = INFINITY;
      for (int i = 0; i < numAngles_; ++i) {
        double at;
        try {
          at = line->indexedPosition(i);
        } catch (const std::exception&) {
          // The best match so far is kept; if even the first entry is missing, the rounded
          // position stands.
          break;  // a table shorter than the angles
        }
        if (std::fabs(at - *angleAt) < best) {
          best = std::fabs(at - *angleAt);
          angleIndex = i;
        }
      }
    }
  }
  // The angles share half a turn, as stripes turned by 180 degrees have the same direction: index
  // 1 of 3 lies 60 degrees past the first angle.
  pattern.angle = firstAngle_ + std::numbers::pi * angleIndex / numAngles_;
  // The phases share a full period and are not rounded: position 2 of 5 gives 0.8 pi.
  if (phaseAt) pattern.phase = 2 * std::numbers::pi * *phaseAt / numPhases_;
  return pattern;
}

void SampleCamera::takeImage() {
  Decimal exposure;
  {
    // Copies the exposure time and lets go of the lock before rendering, so the handler's
    // callbacks are not held up by a long render.
    std::lock_guard l(mutex_);
    if (!ready_) return;
    exposure = exposureTime_;
  }
  // Without a stage mover the view is centred on the origin, and without an objective the pixel
  // size is 0.1 with no offset.
  std::array<double, 3> position{0, 0, 0};
  if (stageMover::exists()) position = stageMover::get().getPosition();
  double pixelSize = 0.1;
  std::array<double, 3> offset{0, 0, 0};
  if (auto objective = firstObjectiveHandler()) {
    pixelSize = objective->getPixelSize();
    offset = objective->getOffset();
  }
  // The sample is where the stage puts it under this objective.
  std::optional<StripePattern> pattern = currentPattern();
  // The objective's offset is subtracted on each axis: stage x 100 with offset 5 renders the
  // sample at 95.
  auto image = sample_.render(position[0] - offset[0], position[1] - offset[1], position[2] - offset[2], pixelSize,
                              width_, height_, exposure.toDouble(), lightOnSample(),
                              sensor_ ? &*sensor_ : nullptr, pattern ? &*pattern : nullptr);
  const double now = clock().wallTime();
  // Set before publishing, because subscribers receive the image as const; the event carries the
  // same time.
  image->timestamp = now;
  // Uses the handler's name, so getHandlers must have run before the first exposure.
  events::publish(events::named(events::NEW_IMAGE, handler_->name), {Value(std::shared_ptr<const NdArray>(image)), now});
}

}  // namespace vantrel
