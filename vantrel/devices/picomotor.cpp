/*
 * Drives three motor axes over one text connection and follows them until they settle. Each
 * exchange goes through command(), whose mutex keeps a reply with its request. A move sends its
 * target and returns at once; startUpdates() then lets a single background loop read all axes,
 * refresh the cached positions and publish them until they stop changing. The handlers read that
 * cache, so asking them for a position causes no traffic. initialize() must come first, since it
 * resets the controller and fills the cache.
 */
#include "vantrel/devices/picomotor.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "vantrel/events.h"
#include "vantrel/util/ini.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace vantrel {

namespace picomotor {

// Takes what follows the first '>', so "1>-250" with a line ending gives -250. A reply without
// '>', such as the empty one command() returns on silence, gives nothing, as does text that
// parseIniInt() rejects by throwing.
std::optional<long long> parseCounts(const std::string& reply) {
  size_t at = reply.find('>');
  if (at == std::string::npos) return std::nullopt;
  std::string text = reply.substr(at + 1);
  while (!text.empty() && std::isspace((unsigned char)text.back())) text.pop_back();
  try {
    return parseIniInt(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace picomotor

namespace {

// A missing key and a value that is not a number both give the fallback, without any report.
double configNumber(const DeviceConfigMap& config, const char* key, double fallback) {
  const Value* v = config.find(key);
  return v && v->isNumber() ? v->asDouble() : fallback;
}

void pauseFor(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

PicoMotorDevice::PicoMotorDevice(std::string name, DeviceConfigMap cfg) : Device(std::move(name), std::move(cfg)) {
  // Must precede the reads below: a number still held as text would fail isNumber(), and
  // configNumber() would quietly use its default.
  convertTypedKeys({{"cal", KeyType::FLOAT},
                    {"timeout", KeyType::FLOAT},
                    {"resetwait", KeyType::FLOAT},
                    {"pause", KeyType::FLOAT},
                    {"updateinterval", KeyType::FLOAT},
                    {"movetimeout", KeyType::FLOAT}});
  if (!hasConfig("cal")) throw std::invalid_argument(fmt::format("Device '{}': key 'cal' is required", this->name));
  // Counts per micrometre: zero would turn every position into a division by zero.
  checkRange("cal", 0, 1e9, true);
  checkRange("timeout", 0, 3600, true);
  checkRange("resetwait", 0, 60);
  checkRange("pause", 0, 10);
  checkRange("updateinterval", 0, 10);
  checkRange("movetimeout", 0, 86400, true);
  cal_ = configNumber(config, "cal", 1);
  resetWait_ = configNumber(config, "resetwait", 2);
  pause_ = configNumber(config, "pause", 0.05);
  updateInterval_ = configNumber(config, "updateinterval", 0.1);
  moveTimeout_ = configNumber(config, "movetimeout", 300);
  for (const char* key : {"ipaddress", "port"})
    if (!hasConfig(key)) throw std::invalid_argument(fmt::format("Device '{}': key '{}' is required", this->name, key));
  link_ = std::make_unique<TcpTextLink>(this->name, ipAddress, uint16_t(port.value_or(0)),
                                        configNumber(config, "timeout", 2));
}

PicoMotorDevice::~PicoMotorDevice() {
  closing_ = true;
  for (auto& [event, id] : subscriptions_) events::unsubscribe(event, id);
}

std::string PicoMotorDevice::handlerName(int axis) const { return fmt::format("{} PI mover", axis); }

// The lock is held through the pause and the read, so commands from different threads are spaced
// out and cannot take each other's replies.
std::string PicoMotorDevice::command(const std::string& text, bool expectReply) {
  std::lock_guard lock(commandMutex_);
  // Discards leftovers, such as a reply that arrived after its command had timed out; otherwise it
  // would be read as the answer to this command.
  link_->drain();
  link_->send(text + "\n");
  pauseFor(pause_);
  if (!expectReply) return {};
  auto reply = link_->readLine(1024);
  // Silence is not an error at this level. readPosition() turns the empty reply into an exception,
  // while initialize() just keeps an empty version.
  if (!reply) {
    log::debug("in command {}, {}, No response", text, expectReply);
    return {};
  }
  return *reply;
}

void PicoMotorDevice::initialize() {
  // Kept so that the link's timeout can be put back after the greeting and reset exchanges.
  const double timeout = link_->timeout();
  // The controller greets every new connection (this one and any made again after a failure);
  // one that does not is no failure.
  link_->setOnConnect([this] { link_->readLine(1024, 1.0); });
  {
    // The greeting callback reads from the link directly because this mutex is held while
    // connecting; command() would lock it a second time and deadlock.
    std::lock_guard lock(commandMutex_);
    link_->connect();
  }
  command("RS", false);
  pauseFor(resetWait_);
  {
    std::lock_guard lock(commandMutex_);
    link_->connect();
  }
  version_ = command("VE?", true);
  link_->setTimeout(timeout);
  // Replaces the placeholder positions with real ones. An axis that gives no position makes the
  // initialization fail here.
  for (int axis = 0; axis < 3; ++axis) readPosition(axis);

  // The subscriptions hold a weak reference: a strong one would keep the device alive, and the
  // destructor that removes them would never run.
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<PicoMotorDevice>(weak.lock()); };
  subscriptions_.emplace_back(events::PROGRAM_EXIT, events::subscribe(events::PROGRAM_EXIT, [self](const events::Event&) {
                                if (auto device = self()) {
                                  // Set before waiting for the lock, so the update loop ends at
                                  // its next check; the lock then lets a running exchange finish
                                  // before the link closes.
                                  device->closing_ = true;
                                  std::lock_guard lock(device->commandMutex_);
                                  device->link_->close();
                                }
                              }));
  subscriptions_.emplace_back(events::USER_ABORT, events::subscribe(events::USER_ABORT, [self](const events::Event&) {
                                // AB waits its turn behind a running exchange. A failure is
                                // reported here and does not reach the publisher of the abort
                                // event.
                                if (auto device = self()) try {
                                    device->command("AB", false);
                                  } catch (...) {
                                    reportCurrentException(device->name + " abort");
                                  }
                              }));
}

double PicoMotorDevice::readPosition(int axis) {
  std::string reply = command(fmt::format("{} TP?", picomotor::AXIS_ADDRESSES.at(size_t(axis))), true);
  auto counts = picomotor::parseCounts(reply);
  if (!counts)
    throw std::runtime_error(fmt::format("{}: no position for axis {} from the controller at {} (reply '{}')", name,
                                         axis, link_->where(), reply));
  double micrometres = double(*counts) / cal_;
  // With cal_ at 50, 500 counts are 10 µm, stored as -10 for axes 0 and 1 and as 10 for axis 2.
  // The cache keeps its old value when the reply was unusable.
  if (axis < 2) micrometres = -micrometres;
  std::lock_guard l(positionMutex_);
  position_[size_t(axis)] = micrometres;
  return micrometres;
}

double PicoMotorDevice::cachedPosition(int axis) const {
  std::lock_guard l(positionMutex_);
  return position_.at(size_t(axis));
}

// Inverse of the conversion in readPosition(): with cal_ at 50, 10 µm becomes -500 on axes 0 and 1
// and 500 on axis 2. Fractions are cut towards zero, so 0.01 µm (half a count) becomes 0.
long long PicoMotorDevice::counts(int axis, double micrometres) const {
  double signedValue = axis < 2 ? -micrometres : micrometres;
  return (long long)std::trunc(signedValue * cal_);
}

void PicoMotorDevice::moveAbsolute(int axis, double position) {
  command(fmt::format("{} PA {}", picomotor::AXIS_ADDRESSES.at(size_t(axis)), counts(axis, position)), false);
  startUpdates();
}

void PicoMotorDevice::moveRelative(int axis, double delta) {
  // No command and no update loop, hence no stop event for a zero step.
  if (delta == 0) return;
  command(fmt::format("{} PR {}", picomotor::AXIS_ADDRESSES.at(size_t(axis)), counts(axis, delta)), false);
  startUpdates();
}

void PicoMotorDevice::makeInitialPublications() { startUpdates(); }

void PicoMotorDevice::startUpdates() {
  // One loop at a time: a running loop already follows the new move.
  if (updating_.exchange(true)) return;
  // The new thread takes a strong reference only when it starts; from then on the device cannot be
  // destroyed until the loop returns.
  std::weak_ptr<Device> weak = weak_from_this();
  callInNewThread(name + " positions", [weak] {
    if (auto self = std::static_pointer_cast<PicoMotorDevice>(weak.lock())) self->updateLoop();
  });
}

void PicoMotorDevice::updateLoop() {
  // The loop does not know which axis was moved, so it announces the stop for all three.
  auto publishStopped = [this] {
    for (int axis = 0; axis < 3; ++axis) events::publish(events::STAGE_STOPPED, {handlerName(axis)});
  };
  try {
    // Set once per loop. A move made while the loop runs joins it and does not extend the
    // deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(moveTimeout_);
    std::array<double, 3> previous;
    for (int axis = 0; axis < 3; ++axis) previous[size_t(axis)] = cachedPosition(axis);
    while (!closing_) {
      std::array<double, 3> now;
      double change = 0;
      for (int axis = 0; axis < 3; ++axis) {
        now[size_t(axis)] = readPosition(axis);
        change += std::abs(now[size_t(axis)] - previous[size_t(axis)]);
      }
      // The limit applies to the sum over the axes: changes of 0.1, 0.1 and 0.05 µm end the loop,
      // while 0.2 on two axes (0.4) keep it going.
      if (change < 0.3) break;
      for (int axis = 0; axis < 3; ++axis)
        events::publish(events::STAGE_MOVER, {handlerName(axis), axis, now[size_t(axis)]});
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error(fmt::format("{}: the stage had not settled after {} s", name, moveTimeout_));
      previous = now;
      pauseFor(updateInterval_);
    }
    publishStopped();
  } catch (...) {
    // Reported first, then whoever waits for the stage is released: it must not wait for ever.
    reportCurrentException(name + " position updates");
    publishStopped();
    updating_ = false;
    return;
  }
  updating_ = false;
}

std::vector<HandlerPtr> PicoMotorDevice::getHandlers() {
  std::weak_ptr<Device> weak = weak_from_this();
  // Handlers may outlive the device; their calls then throw instead of reaching a destroyed
  // object.
  auto self = [weak] {
    auto device = std::static_pointer_cast<PicoMotorDevice>(weak.lock());
    if (!device) throw std::runtime_error("the Picomotor device is gone");
    return device;
  };
  std::vector<HandlerPtr> out;
  const std::vector<double> steps{0.1, 0.5, 1, 5, 10, 50, 100, 500, 1000, 5000};
  for (int axis = 0; axis < 3; ++axis) {
    PositionerHandler::Callbacks cb;
    cb.moveAbsolute = [self](int a, double position) { self()->moveAbsolute(a, position); };
    cb.moveRelative = [self](int a, double delta) { self()->moveRelative(a, delta); };
    cb.getPosition = [self](int a) { return self()->cachedPosition(a); };
    cb.setSafety = [](int, double, bool) {};
    cb.getMovementTime = [](int, double, double) { return std::pair<Decimal, Decimal>{Decimal(1), Decimal(1)}; };
    // In micrometres: 10 mm either way for axes 0 and 1, 1 mm for axis 2.
    PositionerHandler::Limits limits = axis < 2 ? PositionerHandler::Limits{-10000, 10000}
                                                : PositionerHandler::Limits{-1000, 1000};
    out.push_back(std::make_shared<PositionerHandler>(handlerName(axis), fmt::format("{} stage motion", axis), false, cb,
                                                      axis, steps, 3, limits, limits));
  }
  return out;
}

}  // namespace vantrel
