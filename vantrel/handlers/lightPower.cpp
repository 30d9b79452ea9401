/*
 * Keeps the power asked for, the power last read and the allowed range of a light as separate
 * figures under the handler's mutex. A request goes through setPower, which checks the range,
 * calls the device, then records, announces and stores the value; startup and loaded settings take
 * the same path. Readings arrive separately: create puts the handler on the shared poller's list,
 * and the poller's thread fills lastPower from queries run on other threads. getPower asks the
 * device directly and leaves lastPower alone.
 */
#include "vantrel/handlers/lightPower.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "vantrel/depot.h"
#include "vantrel/util/format.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/userConfig.h"

namespace vantrel {
namespace {

std::atomic<bool> pollerAutoStart{true};

std::string formatPercentF(double v) { return pyFormat("%f", {Value(v)}); }

}  // namespace

LightPowerHandler::LightPowerHandler(std::string name, std::string groupName, Callbacks callbacks,
                                     double wavelength, double minPower, double maxPower, double curPower,
                                     Rgb color, bool isEnabled, std::string units)
    : DeviceHandler(std::move(name), std::move(groupName), false, callbacks, LIGHT_POWER),
      wavelength(wavelength),
      color(color),
      units(std::move(units)),
      callbacks_(std::move(callbacks)),
      minPower_(minPower),
      maxPower_(maxPower),
      lastPower_(curPower),
      isEnabled_(isEnabled) {
  guardCallbacks(callbacks_.getPower, callbacks_.setPower);
  std::vector<std::string> missing;
  if (!callbacks_.getPower) missing.push_back("getPower");
  if (!callbacks_.setPower) missing.push_back("setPower");
  if (!missing.empty()) {
    std::string names;
    for (auto& m : missing) names += (names.empty() ? "" : " ") + m;
    // The parameter was moved into the base class, so the message has to use the member.
    throw std::runtime_error(fmt::format("LightPowerHandler {} missing callbacks: {}.", this->name, names));
  }
}

std::shared_ptr<LightPowerHandler> LightPowerHandler::create(std::string name, std::string groupName,
                                                             Callbacks callbacks, double wavelength,
                                                             double minPower, double maxPower, double curPower,
                                                             Rgb color, bool isEnabled, std::string units) {
  // The constructor is private, so make_shared cannot reach it. Joining the poller has to wait for
  // the shared_ptr, because the poller's list holds weak pointers made from it.
  std::shared_ptr<LightPowerHandler> h(new LightPowerHandler(std::move(name), std::move(groupName),
                                                             std::move(callbacks), wavelength, minPower, maxPower,
                                                             curPower, color, isEnabled, std::move(units)));
  h->subscribeExposureSettings();
  LightPowerPoller& poller = LightPowerPoller::instance();
  poller.add(h);
  if (LightPowerPoller::autoStart()) poller.start();
  return h;
}

LightPowerHandler::~LightPowerHandler() = default;

void LightPowerHandler::setPower(double power) {
  double lo = minPower(), hi = maxPower();
  // Written so that a NaN is refused too.
  if (!(power >= lo && power <= hi)) {
    throw std::invalid_argument(fmt::format("Tried to set invalid power {} for light {} (range {} to {})",
                                            formatPercentF(power), name, formatPercentF(lo), formatPercentF(hi)));
  }
  // The device is told first: if the callback throws, the set point, the watchers and the stored
  // setting all stay with the earlier power.
  callbacks_.setPower(power);
  {
    std::lock_guard l(mutex_);
    powerSetPoint_ = power;
  }
  // The lock is released by now, so a watcher may call powerSetPoint() without deadlocking on the
  // mutex.
  notifyWatchers("powerSetPoint", Value(power));
  userConfig::setValue(powerSettingKey(), Value(power));
}

double LightPowerHandler::getPower() { return callbacks_.getPower(); }

void LightPowerHandler::setMinPower(double p) {
  std::lock_guard l(mutex_);
  minPower_ = p;
}

void LightPowerHandler::setMaxPower(double p) {
  std::lock_guard l(mutex_);
  maxPower_ = p;
}

double LightPowerHandler::minPower() const {
  std::lock_guard l(mutex_);
  return minPower_;
}

double LightPowerHandler::maxPower() const {
  std::lock_guard l(mutex_);
  return maxPower_;
}

double LightPowerHandler::lastPower() const {
  std::lock_guard l(mutex_);
  return lastPower_;
}

std::optional<double> LightPowerHandler::powerSetPoint() const {
  std::lock_guard l(mutex_);
  return powerSetPoint_;
}

void LightPowerHandler::setPowerSetPoint(double power) {
  {
    std::lock_guard l(mutex_);
    powerSetPoint_ = power;
  }
  notifyWatchers("powerSetPoint", Value(power));
}

bool LightPowerHandler::getIsEnabled() const {
  std::lock_guard l(mutex_);
  return isEnabled_;
}

void LightPowerHandler::setEnabled(bool flag) {
  std::lock_guard l(mutex_);
  isEnabled_ = flag;
}

std::string LightPowerHandler::getSavefileInfo() {
  return pyFormat("%s: %.1f%s", {Value(name), Value(lastPower()), Value(units)});
}

void LightPowerHandler::finalizeInitialization() {
  // With nothing stored, 0.01 is tried and still range-checked: for a light whose minimum is 1 it
  // is refused, a warning is logged and startup goes on.
  Value stored = userConfig::getValue(powerSettingKey(), Value(0.01));
  if (!stored.isNumber() || stored.isBool()) {
    userConfig::warnUnfit(powerSettingKey(), stored, "a power");
    return;
  }
  try {
    setPower(stored.asDouble());
  } catch (const std::exception& e) {
    log::warning("Failed to set prior power level {} for {}: {}", stored.str(), name, e.what());
  }
}

void LightPowerHandler::onSaveSettings(Value::Map& settings) {
  auto sp = powerSetPoint();
  settings[Value(name)] = sp ? Value(*sp) : Value();
}

void LightPowerHandler::onLoadSettings(const Value::Map& settings) {
  const Value* found = settings.find(Value(name));
  if (!found) return;
  try {
    setPower((*found).asDouble());
  } catch (const std::exception&) {
    std::cout << fmt::format("Invalid power for {}: {}", name, (*found).str()) << std::endl;
  }
}

LightPowerPoller& LightPowerPoller::instance() {
  static LightPowerPoller* poller = new LightPowerPoller;  // its thread runs until the process ends
  return *poller;
}

void LightPowerPoller::setAutoStart(bool on) { pollerAutoStart = on; }
bool LightPowerPoller::autoStart() { return pollerAutoStart; }

void LightPowerPoller::add(const std::shared_ptr<LightPowerHandler>& handler) {
  std::lock_guard l(mutex_);
  handlers_.push_back(handler);
}

// Drops the entries whose handler is gone while turning the rest into owning pointers. Those keep
// each handler alive for a whole round of pollOnce, even if its last other owner lets go
// meanwhile.
std::vector<std::shared_ptr<LightPowerHandler>> LightPowerPoller::handlers() {
  std::lock_guard l(mutex_);
  std::vector<std::shared_ptr<LightPowerHandler>> out;
  std::erase_if(handlers_, [&](const std::weak_ptr<LightPowerHandler>& w) {
    auto h = w.lock();
    if (h) out.push_back(h);
    return !h;
  });
  return out;
}

void LightPowerPoller::start() {
  {
    std::lock_guard l(mutex_);
    // Tested and set under one lock, so handlers created at the same time on two threads still
    // start a single polling thread.
    if (started_) return;
    started_ = true;
  }
  callInNewThread("light power poller", [this] {
    for (;;) {
      pollOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

// A light without a query gets one; a light whose query is still running is skipped; a finished
// query is stored and the next one sent in the same round. With rounds about 100 ms apart, a
// device that needs 250 ms is asked in round 0, skipped in rounds 1 and 2 and read in round 3.
void LightPowerPoller::pollOnce() {
  std::lock_guard round(pollMutex_);
  for (auto& h : handlers()) {
    auto& query = h->query_;
    if (query) {
      if (query->wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
      try {
        double power = query->get();
        std::lock_guard l(h->mutex_);
        h->lastPower_ = power;
      } catch (...) {
        // A failed reading leaves the last power as it was; the next query tries again.
      }
      query.reset();
    }
    // Each query on its own thread, so a device that hangs never blocks another's readings.
    std::packaged_task<double()> task([getPower = h->callbacks_.getPower] { return getPower(); });
    // The callback was copied into the task, so the detached thread does not reach back into the
    // handler for it. A future from a packaged_task does not wait in its destructor, unlike one
    // from std::async, so a handler can be destroyed while its query hangs.
    query = task.get_future();
    std::thread(std::move(task)).detach();
  }
}

}  // namespace vantrel
