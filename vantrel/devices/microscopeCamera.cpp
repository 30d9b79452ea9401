/*
 * Presents a camera in a device server as a camera handler. Settings and exposure calls go out
 * through remote_, while images come back through the listener to receiveImage(), which publishes
 * them as events. getHandlers() has to run first, because it creates the handler and the receiver
 * that the stored defaults, enabling and the cleanup rely on. Enabling connects the listener and
 * disabling drops it, so images are expected only in between.
 */
#include "vantrel/devices/microscopeCamera.h"

#include <fmt/format.h>

#include <algorithm>
#include <regex>
#include <set>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/devices/remoteDeviceUi.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/interfaces/videoPause.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/pickledObject.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/format.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/ndarray.h"
#include "vantrel/util/userConfig.h"

namespace vantrel {

// Shortens server labels for display. "Conventional A CH1" alone becomes "CONV A"; next to a label
// with CH2 it stays "CONV A CH1", because the channel then tells modes apart. No labels at all
// give the single name "default".
std::vector<std::string> readoutModeNames(const std::vector<std::string>& labels) {
  if (labels.empty()) return {"default"};
  static const std::regex conventional("CONVENTIONAL ", std::regex::icase);
  static const std::regex channel(" CH([0-9]+)", std::regex::icase);
  std::vector<std::string> names;
  std::set<long long> channels;
  for (const std::string& label : labels) {
    names.push_back(std::regex_replace(label, conventional, "CONV "));
    // Channels are compared as numbers, so CH1 and CH01 count as one.
    for (std::sregex_iterator it(label.begin(), label.end(), channel), end; it != end; ++it)
      channels.insert(std::stoll((*it)[1].str()));
  }
  if (channels.size() < 2)
    for (std::string& name : names) name = std::regex_replace(name, channel, "");
  return names;
}

// Fractions are dropped: a region 1023 wide at a binning of 2 gives 511. The factors are checked
// first because they are divisors.
std::pair<int, int> binnedImageSize(const remote::Roi& roi, const remote::Binning& binning) {
  if (binning.horizontal <= 0 || binning.vertical <= 0)
    throw std::runtime_error(fmt::format("binning ({}, {}) is not a pair of positive factors", binning.horizontal,
                                         binning.vertical));
  return {static_cast<int>(roi.width / binning.horizontal), static_cast<int>(roi.height / binning.vertical)};
}

MicroscopeCamera::MicroscopeCamera(std::string name, DeviceConfigMap config)
    : CameraDevice(std::move(name), std::move(config)) {
  // The parameter `name` has been moved from by now, so the member is used.
  remote_ = std::make_shared<RemoteSettings>(this->name, uri);
  // The receiver is given on connecting, once the camera is shared: it must not outlive it.
  listener_ = std::make_unique<Listener>(remote_->server().sharedProxy());
  try {
    Value::Map all = remote_->getAllSettings();
    remote_->mergeSettings(all);
    // The modes are read here once; the index used by setReadoutMode() and readoutModeIndex() is a
    // position in this list.
    if (all.contains(Value("readout mode"))) modes_ = remote_->describeSetting("readout mode").choices();
  } catch (...) {
    // The server may be down: the link says so, and no modes are known until a restart.
  }
}

MicroscopeCamera::~MicroscopeCamera() {
  // The subscriptions capture a bare `this`, so they must not outlive the camera. An id of 0 means
  // that none was made.
  if (cleanupSubscription_) events::unsubscribe(events::CLEANUP_AFTER_EXPERIMENT, cleanupSubscription_);
  if (objectiveSubscription_) events::unsubscribe("objective change", objectiveSubscription_);
}

void MicroscopeCamera::performSubscriptions() {
  cleanupSubscription_ =
      events::subscribe(events::CLEANUP_AFTER_EXPERIMENT, [this](const events::Event&) { cleanupAfterExperiment(); });
  objectiveSubscription_ =
      events::subscribe("objective change", [this](const events::Event& e) { onObjectiveChange(e); });
}

std::vector<HandlerPtr> MicroscopeCamera::getHandlers() {
  CameraHandler::Callbacks cb;
  // These callbacks use `this` directly, so the handler must not be called after the camera is
  // gone; the panel maker and the image receiver below hold it weakly instead.
  cb.setEnabled = [this](const std::string&, bool on) { return setEnabled(on); };
  cb.getExposureTime = [this](const std::string&, bool isExact) { return getExposureTime(isExact); };
  cb.setExposureTime = [this](const std::string&, const Decimal& ms) { setExposureTime(ms); };
  cb.getTimeBetweenExposures = [this](const std::string&, bool isExact) { return getTimeBetweenExposures(isExact); };
  cb.getImageSize = [this](const std::string&) { return getImageSize(); };
  cb.getImageSizes = [](const std::string&) { return std::vector<std::string>{}; };
  cb.setImageSize = [](const std::string&, const std::string&) {};
  cb.getSavefileInfo = [](const std::string&) { return std::string(); };
  // Keeps the settings from before the experiment, which cleanupAfterExperiment() sends back.
  cb.prepareForExperiment = [this](const std::string&, const Value&) { remote_->cacheSettings(); };
  cb.softTrigger = [this] { softTrigger(); };
  std::weak_ptr<Device> weak = weak_from_this();
  cb.makeUI = [weak](wxWindow* parent) -> wxWindow* {
    auto self = std::static_pointer_cast<MicroscopeCamera>(weak.lock());
    auto ui = remoteDeviceUi();
    return self && ui.makeCameraPanel ? ui.makeCameraPanel(self, parent) : nullptr;
  };

  // Only stored here; setEnabled() hands it to the listener.
  receiver_ = [weak](const Value::List& args) {
    if (auto self = std::static_pointer_cast<MicroscopeCamera>(weak.lock())) self->receiveImage(args);
  };

  std::shared_ptr<ExecutorHandler> trigger;
  // The trigger device's handler must already be in the depot. A source that is not found, or is
  // not an executor, leaves the trigger null.
  if (std::string source = configText("triggersource"); !source.empty()) {
    auto found = depot().getHandler(source, EXECUTOR);
    if (!found.empty()) trigger = std::dynamic_pointer_cast<ExecutorHandler>(found.front());
  }
  const Value* line = config.find("triggerline");
  handler_ = CameraHandler::create(name, "universal camera", cb, TRIGGER_SOFT, trigger, line ? *line : Value());
  handler_->setLink(remote_->link());
  // A server lost while in use is news to the user, not only to the log.
  std::weak_ptr<DeviceLink> weakLink = remote_->link();
  // The callback is kept by the link itself, so a strong pointer to the link in it would form a
  // cycle that is never freed.
  remote_->link()->onChange([weakLink](DeviceLink::State state) {
    auto link = weakLink.lock();
    if (link && state == DeviceLink::State::LOST) events::publish(events::SHOW_MESSAGE, {Value(link->describe())});
  });
  return {handler_};
}

void MicroscopeCamera::finalizeInitialization() {
  CameraDevice::finalizeInitialization();
  runStartupStep(name, [this] {
    if (hasConfig("settings")) remote_->applyConfiguredSettings(configText("settings"));
    readStoredDefaults();
  });
  // Installed last, so the startup settings above are applied without this wrapper; later updates
  // run with video paused.
  remote_->setUpdateWrapper([](const std::function<void()>& body) { withVideoPaused(body); });
}

void MicroscopeCamera::readStoredDefaults() {
  // Defaults are filed under the handler's identifier, so handler_ must exist by now.
  Value stored = userConfig::getValue(handler_->getIdentifier() + "_SETTINGS");
  if (!stored.isMap()) {
    remote_->setDefaultsState(DEFAULTS_NONE);
    return;
  }
  remote_->update(stored.asMap());
  // Marked as pending before the attempt; setEnabled() calls applyPendingDefaults() as well,
  // before it enables the camera.
  remote_->setDefaultsState(DEFAULTS_PENDING);
  remote_->applyPendingDefaults();
}

// Returns the state reached, not whether something changed. Disabling an already disabled camera
// makes no server call.
bool MicroscopeCamera::setEnabled(bool on) {
  if (!on) {
    if (!enabled_) return false;
    // Cleared before the server calls, so soft triggers stop at once and a failing call does not
    // leave the camera marked as enabled.
    enabled_ = false;
    remote_->server().disable();
    remote_->server().makeSafe();
    listener_->disconnect();
    return false;
  }
  // An enabled camera whose server was lost is enabled again from the start: that reconnects.
  if (enabled_ && remote_->link()->usable()) return true;
  try {
    remote_->applyPendingDefaults();
    // A proxy of its own, whose call may take as long as the wait (a camera cooling down).
    remote::Proxy enabling(remote_->server().proxy());
    // The long timeout is set on this proxy alone, so ordinary calls keep their shorter one.
    enabling.setTimeout(ENABLE_WAIT_SECONDS);
    enabling.callAsync("enable").wait(ENABLE_WAIT_SECONDS);
    enabled_ = true;
    // The trigger type is read once the camera is enabled, so the handler's mode follows what the
    // server then reports.
    handler_->setExposureMode(static_cast<int>(remote_->server().getTriggerType()));
    // connect() drops an earlier registration first, so enabling again after a lost link does not
    // leave two receivers.
    listener_->connect(receiver_);
    remote_->update();
  } catch (...) {
    // Not left claiming to be enabled with no images coming.
    enabled_ = false;
    throw;
  }
  return true;
}

// The server counts in seconds and the handler in milliseconds: 0.25 becomes 250. An exact request
// skips the rounding through formatFloat().
Decimal MicroscopeCamera::getExposureTime(bool isExact) {
  double seconds = remote_->server().getExposureTime();
  if (isExact) return Decimal::fromDouble(seconds) * Decimal(1000);
  return Decimal(formatFloat(seconds * 1000));
}

void MicroscopeCamera::setExposureTime(const Decimal& ms) { remote_->server().setExposureTime(ms.toDouble() / 1000); }

Decimal MicroscopeCamera::getTimeBetweenExposures(bool isExact) {
  double ms = remote_->server().getCycleTime() * 1000;
  return isExact ? Decimal::fromDouble(ms) : Decimal(formatFloat(ms));
}

std::pair<int, int> MicroscopeCamera::getImageSize() {
  auto size = binnedImageSize(remote_->server().getRoi(), remote_->server().getBinning());
  std::lock_guard l(sizeMutex_);
  // Remembered for receiveImage(), which needs a size even when the server can no longer be asked.
  lastSize_ = size;
  return size;
}

void MicroscopeCamera::softTrigger() {
  if (!enabled_) return;
  try {
    remote_->server().softTrigger();
  } catch (const remote::CommunicationError&) {
    // Video mode reports this failure: it names the camera, not only the connection.
    if (!remote_->link()->usable()) throw DeviceUnavailableError(remote_->link()->describe());
    throw;
  }
}

// Expects the image first and an optional time stamp second; a missing or non-numeric stamp counts
// as 0 for the image.
void MicroscopeCamera::receiveImage(const Value::List& args) {
  if (args.empty()) throw std::runtime_error(fmt::format("{}: its server sent no image", name));
  Value timestamp = args.size() > 1 ? args[1] : Value(0.0);
  double seconds = timestamp.isNumber() ? timestamp.asDouble() : 0.0;
  if (args[0].isArray()) {
    // A view of the received buffer that carries the time stamp.
    auto image = std::make_shared<NdArray>(*args[0].asArray());
    image->timestamp = seconds;
    events::publish(events::named(events::NEW_IMAGE, name), {Value(std::shared_ptr<const NdArray>(image)), timestamp});
    return;
  }
  std::string problem;
  // Anything that is not an array is treated as a failure, whether it is a remote exception or
  // some other value.
  if (auto error = remote::asRemoteException(args[0]))
    problem = error->className() + ": " + error->message();
  else
    problem = args[0].str();
  // Waiters for this camera's image are released with a blank one of the usual size.
  std::pair<int, int> size;
  try {
    // Asking for the size may mean calling the very server that just failed, hence the fallback to
    // the last size known.
    size = handler_ ? handler_->getImageSize() : getImageSize();
  } catch (...) {
    std::lock_guard l(sizeMutex_);
    size = lastSize_;
  }
  // The size is (width, height) but the array shape is rows first: 512 by 256 gives {256, 512}.
  auto blank = NdArray::zeros(DType::Int16, {size.second, size.first});
  blank->timestamp = seconds;
  events::publish(events::named(events::NEW_IMAGE, name), {Value(std::shared_ptr<const NdArray>(blank)), timestamp});
  // Thrown after the blank image is published, so waiters are released and the error is still
  // reported.
  throw std::runtime_error(fmt::format("{}: its server sent an error in place of an image: {}", name, problem));
}

void MicroscopeCamera::showSettings(wxWindow* parent) { remote_->showSettings(parent, handler_); }

std::vector<std::string> MicroscopeCamera::modeNames() const {
  std::vector<std::string> labels;
  for (auto& [value, label] : modes_) labels.push_back(label);
  return readoutModeNames(labels);
}

// A mode that is missing or not in the list gives 0, the same as the first mode.
int MicroscopeCamera::readoutModeIndex() const {
  Value::Map current = remote_->settings();
  const Value* mode = current.find(Value("readout mode"));
  if (!mode) return 0;
  for (size_t i = 0; i < modes_.size(); ++i)
    if (modes_[i].first == *mode) return static_cast<int>(i);
  return 0;
}

void MicroscopeCamera::setReadoutMode(size_t index) {
  withVideoPaused([&] {
    // With fewer than two modes there is nothing to choose; an index outside the list is ignored
    // as well.
    if (modes_.size() < 2 || index >= modes_.size()) return;
    remote_->setSetting("readout mode", modes_[index].first);
    remote_->update();
  });
}

// No "gain" setting means no limits and no error, whereas a gain without a numeric pair of limits
// throws.
std::optional<std::pair<double, double>> MicroscopeCamera::gainLimits() {
  if (!remote_->settings().contains(Value("gain"))) return std::nullopt;
  Value limits = remote_->describeSetting("gain").values;
  if (!limits.isSequence() || limits.size() != 2 || !limits[0].isNumber() || !limits[1].isNumber())
    throw std::runtime_error(fmt::format("{}: the server gives no gain limits ({})", name, limits.repr()));
  return std::make_pair(limits[0].asDouble(), limits[1].asDouble());
}

std::string MicroscopeCamera::gainText() const {
  Value::Map current = remote_->settings();
  const Value* gain = current.find(Value("gain"));
  return gain ? gain->str() : Value().str();
}

void MicroscopeCamera::applyGain(double result) {
  // Exactly -1 means no change, so this value cannot be set as a gain here.
  if (result == -1) return;
  // Servers check types strictly: an integer gain is sent as an integer.
  bool whole = remote_->describeSetting("gain").type == "int";
  Value::Map change;
  // For an integer setting the fraction is cut off: 3.7 is sent as 3.
  change.set(Value("gain"), whole ? Value(static_cast<int64_t>(result)) : Value(result));
  updateSettings(change);
}

void MicroscopeCamera::cleanupAfterExperiment() {
  if (enabled_) {
    // Sends back what prepareForExperiment cached, then enables the camera again. The trigger type
    // is read afterwards, because the restored settings may have changed it.
    updateSettings(remote_->cachedSettings());
    remote_->server().enable();
  }
  handler_->setExposureMode(static_cast<int>(remote_->server().getTriggerType()));
}

void MicroscopeCamera::onObjectiveChange(const events::Event& event) {
  const Value* path = event.named.find(Value("transform"));
  // The event must carry exactly three flags; without them the transform is left alone.
  if (!path || !path->isSequence() || path->size() != 3) return;
  updateTransform({(*path)[0].truthy(), (*path)[1].truthy(), (*path)[2].truthy()});
  // A server known to be away is not called; the camera keeps the new transform itself.
  if (!remote_->link()->usable()) return;
  // The server gets the transform as the camera now holds it, not the event's raw flags.
  Orientation t = currentTransform();
  remote_->server().setTransform(t[0], t[1], t[2]);
  remote_->update();
}

}  // namespace vantrel
