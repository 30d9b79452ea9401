/*
 * Runs a digital I/O board through a remote proxy. initialize() makes the proxy and a logger that
 * samples the temperature; finalizeInitialization() then picks a starting excitation path and
 * follows objective changes. Timed and manual polls both go through readTemperature(), which turns
 * a failure into an empty result. The poll interval and the debug window opener are shared by all
 * boards in the process.
 */
#include "vantrel/devices/piDIO.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "vantrel/handlers/deviceLink.h"
#include "vantrel/remote/deviceServer.h"
#include "vantrel/remote/errors.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/valueLogger.h"

namespace vantrel {

namespace {
std::atomic<std::chrono::milliseconds::rep> gPollInterval{RaspberryPi::DEFAULT_POLL_INTERVAL.count()};

std::mutex& openerMutex() {
  static std::mutex m;
  return m;
}
// Allocated once and never freed, so it stays usable during static destruction. Hold openerMutex()
// while using the reference.
RaspberryPi::DebugWindowOpener& opener() {
  static auto* o = new RaspberryPi::DebugWindowOpener;
  return *o;
}
}  // namespace

RaspberryPi::RaspberryPi(std::string name, DeviceConfigMap config)
    : IoBoard(std::move(name), std::move(config), "pi") {}

RaspberryPi::~RaspberryPi() = default;

void RaspberryPi::setPollInterval(std::chrono::milliseconds interval) { gPollInterval = interval.count(); }

void RaspberryPi::initialize() {
  makeBoard(remote::CONNECTION_TIMEOUT);
  // A repeated call goes through makeBoard() again but keeps the logger that is already polling.
  if (logger_) return;
  // The readings go to a value log named as the device; the logger's thread never keeps the
  // device alive between readings.
  std::weak_ptr<Device> weak = weak_from_this();
  // Converted once, 15000 ms giving 15.0 s, so a later setPollInterval() does not change this
  // logger.
  const double period = double(gPollInterval.load()) / 1000;
  logger_ = std::make_unique<PollingLogger>(name, period, [weak]() -> std::vector<Value> {
    auto self = std::static_pointer_cast<RaspberryPi>(weak.lock());
    if (!self) return {};
    std::optional<Value> reading = self->readTemperature();
    if (!reading) return {};
    return {*reading};
  });
}

std::optional<Value> RaspberryPi::readTemperature() {
  // Polled even while the link is down: an answer is how the board becomes usable again.
  try {
    Value reading = board().getTemperature();
    log::info("{} temperature: {}", name, reading.str());
    return reading;
  } catch (const remote::CommunicationError&) {
    // The link logs the first failure with the device and address; repeats would flood the log.
  } catch (...) {
    log::warning("{}: reading the temperature failed: {}", name, currentExceptionText());
  }
  return std::nullopt;
}

void RaspberryPi::pollTemperature() {
  if (auto reading = readTemperature(); reading && logger_) logger_->log(*reading);
}

// The request is made only to provoke an exchange and its value is dropped. Unlike
// readTemperature(), this lets a failure reach the caller.
void RaspberryPi::reconnect() { board().getTemperature(); }

void RaspberryPi::finalizeInitialization() {
  const PathTable& excitation = paths_.excitation;
  if (!excitation.empty()) {
    const std::string& first = excitation[excitation.size() > 1 ? 1 : 0].first;
    startupStep("selecting the excitation path " + first, [&] { setExMode(first); });
  }
  subscribeObjectiveChange();
}

void RaspberryPi::setLines(const std::vector<bool>& pressed) {
  for (size_t i = 0; i < lines_.size(); ++i)
    flipDownUp(static_cast<int>(i), i < pressed.size() && pressed[i] ? 1 : 0);
}

void RaspberryPi::setDebugWindowOpener(DebugWindowOpener o) {
  std::lock_guard l(openerMutex());
  opener() = std::move(o);
}

void RaspberryPi::showDebugWindow() {
  // Copied under the lock but called outside it, so an opener that calls setDebugWindowOpener()
  // does not deadlock.
  DebugWindowOpener o;
  {
    std::lock_guard l(openerMutex());
    o = opener();
  }
  if (!o) throw std::runtime_error(fmt::format("No debug window can be shown for {} without the GUI.", name));
  o(std::static_pointer_cast<RaspberryPi>(shared_from_this()));
}

}  // namespace vantrel
