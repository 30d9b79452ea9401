/*
 * Drives one controller axis with text commands over a TCP link. Each exchange runs through
 * command(), which lets one caller in at a time and turns an error reply into an exception.
 * initialize() connects, reads speed, acceleration and position, and subscribes to the user abort.
 * A move sends its commands on the caller's thread and leaves the polling to a waiter thread,
 * which shares the cached position and the abort flag. The controller works in millimetres,
 * callers in micrometres.
 */
#include "vantrel/devices/aerotechAxis.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <stdexcept>

#include "vantrel/events.h"
#include "vantrel/util/ini.h"
#include "vantrel/util/threads.h"

namespace vantrel {

namespace aerotech {

std::string replyData(const std::string& reply) {
  if (reply.empty()) throw std::runtime_error("Aerotech controller error - unknown response (empty)");
  // Byte 255 is skipped only when something follows it: 255 then "%1.5" gives the code % and the
  // data "1.5", while 255 alone is taken as the code and rejected as unknown.
  size_t at = (unsigned char)reply[0] == 255 && reply.size() > 1 ? 1 : 0;
  unsigned char code = (unsigned char)reply[at];
  std::string data = reply.substr(at + 1);
  // The data end at the line's end, if the controller sends one.
  while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
  switch (code) {
    case SUCCESS:
      return data;
    case INVALID:
      throw std::runtime_error("Aerotech controller error - command invalid.");
    case FAULT:
      throw std::runtime_error("Aerotech controller error - command caused fault.");
    case TIMEOUT:
      throw std::runtime_error("Aerotech controller error - command timeout.");
    default:
      throw std::runtime_error(fmt::format("Aerotech controller error - unknown response {}", reply));
  }
}

std::optional<PositionerHandler::Limits> parseSoftLimits(const std::string& text) {
  // Whole numbers only, each bracket optional: "(-100, 200)" gives -100 and 200, "1.5, 2" gives
  // nothing.
  static const std::regex pattern(R"(^\s*\(?\s*(-?[0-9]+)\s*,\s*(-?[0-9]+)\s*\)?\s*$)");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::nullopt;
  try {
    return PositionerHandler::Limits{double(parseIniInt(m[1].str())), double(parseIniInt(m[2].str()))};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace aerotech

namespace {

double configNumber(const DeviceConfigMap& config, const char* key, double fallback) {
  const Value* v = config.find(key);
  return v && v->isNumber() ? v->asDouble() : fallback;
}

double parseNumber(const std::string& device, const std::string& what, const std::string& text) {
  try {
    double v = parseIniFloat(text);
    // Infinity and NaN fall through to the same error as text that does not parse.
    if (std::isfinite(v)) return v;
  } catch (const std::exception&) {
  }
  throw std::runtime_error(fmt::format("{}: the controller's {} '{}' is not a number", device, what, text));
}

}  // namespace

AerotechZStage::AerotechZStage(std::string name, DeviceConfigMap cfg) : Device(std::move(name), std::move(cfg)) {
  // Conversion comes before the reads below, because configNumber takes numeric values only and
  // would silently use the default for a number still held as text.
  convertTypedKeys({{"axis", KeyType::INT},
                    {"timeout", KeyType::FLOAT},
                    {"movetimeout", KeyType::FLOAT},
                    {"pollinterval", KeyType::FLOAT}});
  checkRange("timeout", 0, 3600, true);
  checkRange("movetimeout", 0, 86400, true);
  checkRange("pollinterval", 0, 10);
  axis_ = int(configNumber(config, "axis", 2));
  moveTimeout_ = configNumber(config, "movetimeout", 120);
  pollInterval_ = configNumber(config, "pollinterval", 0.1);
  auto limits = hasConfig("softlimits") ? aerotech::parseSoftLimits(configText("softlimits")) : std::nullopt;
  if (limits) {
    softLimits_ = *limits;
  } else {
    std::printf("No softlimits section setting default limits\n");
    std::fflush(stdout);
  }
  for (const char* key : {"ipaddress", "port"})
    if (!hasConfig(key)) throw std::invalid_argument(fmt::format("Device '{}': key '{}' is required", this->name, key));
  link_ = std::make_unique<TcpTextLink>(this->name, ipAddress, uint16_t(port.value_or(0)),
                                        configNumber(config, "timeout", 5));
}

AerotechZStage::~AerotechZStage() {
  aborted_ = true;
  if (abortSubscription_) events::unsubscribe(events::USER_ABORT, abortSubscription_);
  // The waiter may hold the last reference: then this runs on it, at its very end.
  if (waiter_.joinable()) {
    // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
    // program, so on the waiter it is detached.
    if (waiter_.get_id() == std::this_thread::get_id())
      waiter_.detach();
    else
      waiter_.join();
  }
}

std::string AerotechZStage::handlerName() const { return fmt::format("{} aerotech mover", axis_); }

std::string AerotechZStage::command(const std::string& text) {
  std::lock_guard lock(commandMutex_);
  // Bytes left from an earlier exchange, such as a reply that came after its timeout, would
  // otherwise be read as the answer to this command.
  link_->drain();
  try {
    link_->send(text + "\n");
  } catch (const std::exception&) {
    // One reconnection for a connection that broke since the last command.
    link_->connect();
    link_->send(text + "\n");
  }
  auto reply = link_->readSome(256);
  if (!reply)
    link_->fail(fmt::format("the controller at {} did not answer '{}' within {} s", link_->where(), text,
                            link_->timeout()));
  try {
    return aerotech::replyData(*reply);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("{}: {} ('{}')", name, e.what(), text));
  }
}

double AerotechZStage::readPosition() {
  double mm = parseNumber(name, "position", command("CMDPOS"));
  // Locked only after the exchange, so getPosition() does not wait for the network. A reply of
  // 1.25 is cached as it is and returned as 1250.
  std::lock_guard l(positionMutex_);
  positionMm_ = mm;
  return mm * 1000;
}

double AerotechZStage::getPosition() const {
  std::lock_guard l(positionMutex_);
  return positionMm_ * 1000;
}

void AerotechZStage::initialize() {
  {
    // The block releases the mutex before command() locks it again; it is not recursive.
    std::lock_guard lock(commandMutex_);
    link_->connect();
  }
  speed_ = parseNumber(name, "speed", command("GETPARM(71)"));
  acceleration_ = parseNumber(name, "acceleration", command("GETPARM(72)"));
  readPosition();
  // A weak pointer keeps the subscription from prolonging the device's life; an abort after its
  // end does nothing.
  std::weak_ptr<Device> weak = weak_from_this();
  abortSubscription_ = events::subscribe(events::USER_ABORT, [weak](const events::Event&) {
    if (auto self = std::static_pointer_cast<AerotechZStage>(weak.lock())) self->onAbort();
  });
}

void AerotechZStage::makeInitialPublications() {
  events::publish(events::STAGE_MOVER, {handlerName(), axis_, getPosition()});
}

std::vector<HandlerPtr> AerotechZStage::getHandlers() {
  std::weak_ptr<Device> weak = weak_from_this();
  // Handlers may outlive the device: the callbacks hold it weakly, and a move or position query
  // then throws.
  auto self = [weak] {
    auto stage = std::static_pointer_cast<AerotechZStage>(weak.lock());
    if (!stage) throw std::runtime_error("the Aerotech stage is gone");
    return stage;
  };
  PositionerHandler::Callbacks cb;
  cb.moveAbsolute = [self](int, double position) { self()->moveAbsolute(position); };
  cb.moveRelative = [self](int, double delta) { self()->moveRelative(delta); };
  cb.getPosition = [self](int) { return self()->getPosition(); };
  cb.setSafety = [](int, double, bool) {};
  cb.getMovementTime = [](int, double, double) { return std::pair<Decimal, Decimal>{Decimal(1), Decimal(1)}; };
  return {std::make_shared<PositionerHandler>(handlerName(), fmt::format("{} stage motion", axis_), false, cb, axis_,
                                              std::vector<double>{10, 50, 100, 500, 1000, 5000}, 1, softLimits_,
                                              softLimits_)};
}

void AerotechZStage::moveAbsolute(double position) {
  // With position 2500 and speed 20 this sends "MOVEABS D 2.500000 F 20.000000".
  startMove(fmt::format("MOVEABS D {:f} F {:f}", position / 1000, speed_));
}

void AerotechZStage::moveRelative(double delta) {
  startMove(fmt::format("MOVEINC D {:f} F {:f}", delta / 1000, speed_));
}

void AerotechZStage::startMove(const std::string& moveCommand) {
  // One move at a time: a new one waits for the last to end.
  if (waiter_.joinable()) waiter_.join();
  // Reset only once the previous waiter has ended, since its loop reads the same flag and could
  // miss its abort.
  aborted_ = false;
  command("ENABLE");
  command(moveCommand);
  events::publish(events::STAGE_MOVER, {handlerName(), axis_, getPosition()});
  // Set before the thread starts, or a quick waiter's false could be overwritten and the flag stay
  // true.
  moving_ = true;
  // The wait for the end of the move runs apart, so that the caller (often the GUI) goes on.
  std::weak_ptr<Device> weak = weak_from_this();
  waiter_ = startThread(name + " move", [weak] {
    if (auto self = std::static_pointer_cast<AerotechZStage>(weak.lock())) self->waitForMove();
  });
}

void AerotechZStage::waitForMove() {
  try {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(moveTimeout_);
    while (!aborted_) {
      long status = std::lround(parseNumber(name, "axis status", command("AXISSTATUS")));
      // The bit is tested before the deadline, so a move found finished on a late poll still
      // succeeds. Status 5 has the bit of value 4 set and ends the loop; status 3 does not.
      if (status & aerotech::MOVE_DONE_BIT) break;
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error(fmt::format("{}: the axis did not finish its move within {} s", name, moveTimeout_));
      std::this_thread::sleep_for(std::chrono::duration<double>(pollInterval_));
    }
    // Reached after an abort as well, so the position then read is published too.
    double now = readPosition();
    events::publish(events::STAGE_MOVER, {handlerName(), axis_, now});
    events::publish(events::STAGE_STOPPED, {handlerName()});
    command("DISABLE");
  } catch (...) {
    // Whoever waits for the stage must not wait for ever: it counts as stopped, and the failure
    // is reported.
    events::publish(events::STAGE_STOPPED, {handlerName()});
    reportCurrentException(name + " move");
  }
  moving_ = false;
}

void AerotechZStage::onAbort() {
  // Set before the command, so the waiter leaves its loop even if ABORT fails. command() may first
  // wait for an exchange in progress.
  aborted_ = true;
  try {
    command("ABORT");
  } catch (...) {
    reportCurrentException(name + " abort");
  }
  events::publish(events::STAGE_STOPPED, {handlerName()});
}

}  // namespace vantrel
