/*
 * Runs compiled experiments on an FPGA board by turning them into tables, sending these over
 * connection_ and triggering them. initialize must come first: it creates the connection, starts
 * the status receiver and waits for a first status, because line levels are read from that status
 * and not asked for by command. The status callback publishes the done event that marks the end of
 * a run. Numbers that do not fit the board are refused before they are sent. profileMutex_ guards
 * the copies of the last run's tables, deviceMutex_ the set-up and the sending of sequences.
 */
#include "vantrel/devices/nicRIO.h"

#include <fmt/format.h>

#include <stdexcept>

#include "vantrel/util/clock.h"

namespace vantrel {

namespace {

// Called for the base class before the constructor body has checked the keys, so a missing one
// shows as '?' instead of failing: without sendport the address ends in ':?'.
std::string boardAddress(const DeviceConfigMap& config) {
  auto text = [&](const char* key) {
    const Value* v = config.find(key);
    return v ? v->str() : std::string("?");
  };
  return text("ipaddress") + ":" + text("sendport");
}

double floatKey(const DeviceConfigMap& config, const char* key, double fallback) {
  const Value* v = config.find(key);
  return v && v->isNumber() ? v->asDouble() : fallback;
}

}  // namespace

NIcRIO::NIcRIO(std::string name, DeviceConfigMap config)
    : ExecutorDevice(name, config, DirectBoard{boardAddress(config)}) {
  convertTypedKeys({{"sendport", KeyType::INT},
                    {"receiveport", KeyType::INT},
                    {"tcptimeout", KeyType::FLOAT},
                    {"analogtimeout", KeyType::FLOAT},
                    {"statustimeout", KeyType::FLOAT}});
  for (const char* key : {"ipaddress", "sendport", "receiveport"})
    if (!this->config.find(key))
      throw std::invalid_argument(fmt::format("Device '{}': key '{}' is required", this->name, key));
  checkRange("sendport", 1, 65535);
  checkRange("receiveport", 0, 65535);
  checkRange("dlines", 1, MAX_DIGITAL_LINES);
  checkRange("alines", 0, MAX_ANALOG_LINES);
  for (const char* key : {"tcptimeout", "analogtimeout", "statustimeout"}) checkRange(key, 0, 3600, true);
  // The present count is kept only when the key is given; without it this board's own maximum
  // replaces whatever the base class set.
  numDigitalLines_ = this->config.find("dlines") ? numDigitalLines_ : MAX_DIGITAL_LINES;
  numAnalogLines_ = this->config.find("alines") ? numAnalogLines_ : MAX_ANALOG_LINES;

  settings_.deviceName = this->name;
  settings_.address = configText("ipaddress");
  settings_.sendPort = static_cast<uint16_t>(this->config.find("sendport")->asInt());
  settings_.receivePort = static_cast<uint16_t>(this->config.find("receiveport")->asInt());
  settings_.localAddress = configText("localaddress", "0.0.0.0");
  settings_.timeout = floatKey(this->config, "tcptimeout", TCP_TIMEOUT);
  analogTimeout_ = floatKey(this->config, "analogtimeout", ANALOG_TIMEOUT);
  statusTimeout_ = floatKey(this->config, "statustimeout", STATUS_TIMEOUT);
}

NIcRIO::~NIcRIO() = default;

// initialize fills connection_ once and does not replace it, so the returned reference stays good
// for the device's life.
FPGAConnection& NIcRIO::connection() {
  if (!connection_) throw std::logic_error(fmt::format("{} was used before it was initialised.", name));
  return *connection_;
}

void NIcRIO::initialize() {
  std::lock_guard lock(deviceMutex_);
  if (!connection_) {
    // No link guards the handlers: after a failure the next command connects again, so the
    // board is usable as soon as it is back.
    connection_ = std::make_unique<FPGAConnection>(settings_);
    // Tied to the creation of the connection, so calling initialize again after a failed attempt
    // does not subscribe twice.
    subscribeEvents();
  }
  connection_->connect();
  if (!connection_->status()) {
    // The callback captures the event name by value and not the device, so it needs nothing of the
    // device to stay alive.
    std::string doneEvent = events::named(events::EXECUTOR_DONE, name);
    connection_->startStatus([doneEvent] { events::publish(doneEvent); });
  }
  connection_->abort();
  // Every read of the lines comes from the status: without it the board cannot be used, and
  // the devices started next would ask at once.
  FPGAStatus& status = *connection_->status();
  Clock& c = clock();
  const auto deadline = c.now() + Clock::seconds(statusTimeout_);
  // heard is tested before the deadline, so a status that is already there succeeds even with a
  // time-out of 0.
  while (!status.heard()) {
    if (c.now() >= deadline)
      throw std::runtime_error(fmt::format(
          "{}: no status has come from its board at {} to {}:{} within {} s; check the keys 'localaddress' and "
          "'receiveport'.",
          name, link()->address, settings_.localAddress, status.port(), statusTimeout_));
    c.sleepFor(std::chrono::milliseconds(10));
  }
}

void NIcRIO::addCallbacks(ExecutorHandler::Callbacks& callbacks) {
  std::weak_ptr<Device> weak = weak_from_this();
  callbacks.runSequence = [weak](const DigitalSequence& sequence) {
    auto self = std::static_pointer_cast<NIcRIO>(weak.lock());
    if (!self) throw std::runtime_error("The FPGA device is gone.");
    self->runSequence(sequence);
  };
}

void NIcRIO::runSequence(const DigitalSequence& sequence) {
  std::vector<uint64_t> entries;
  try {
    // Converted before the lock is taken, so a sequence that does not fit sends nothing and its
    // error gets the device's name.
    entries = fpgaSequence(sequence);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(fmt::format("{}: {}", name, e.what()));
  }
  std::lock_guard lock(deviceMutex_);
  connection().runSequence(entries);
}

Value NIcRIO::run(const CompiledStateList& states, size_t start, size_t stop, int numReps,
                  const std::optional<Decimal>& repDuration) {
  std::vector<BoardStep> steps = actions_from_table(states, start, stop, repDuration);
  FpgaProfile profile;
  try {
    profile = fpgaProfile(steps, numAnalogLines_);
  } catch (const std::invalid_argument& e) {
    // Nothing is sent: a number that does not fit would be played as another.
    throw std::invalid_argument(fmt::format("{}: {}", name, e.what()));
  }
  {
    // Stored before anything is sent, so after a failed transfer these are the tables that were
    // meant for the board.
    std::lock_guard lock(profileMutex_);
    lastDigital_ = profile.lastWord();
    lastProfile_ = SentProfile{profile.description(), profile};
  }
  publishWaiting();
  FPGAConnection& board = connection();
  // Old FIFO contents go first, then the tables, their indexes and the repetition count; the
  // trigger must be last because it starts the board on what has been loaded.
  board.flushFIFOs();
  board.sendDigitals(profile.digital);
  for (size_t line = 0; line < profile.analog.size(); ++line)
    board.sendAnalogues(static_cast<int>(line), profile.analog[line]);
  std::vector<std::pair<int64_t, int64_t>> analogIndexes;
  // Indexes count from 1 and include the last entry: a table of 5 entries is sent as (1, 5).
  for (const auto& table : profile.analog) analogIndexes.emplace_back(1, static_cast<int64_t>(table.size()));
  board.sendStartStopIndexes(0, {1, static_cast<int64_t>(profile.digital.size())}, analogIndexes);
  board.initProfile(numReps, 0);
  runAndWait([&board] { board.triggerExperiment(); });
  events::publish(events::EXPERIMENT_EXECUTION);
  return Value();
}

std::string NIcRIO::checkBoard() { return connection_ ? connection_->lostReason(statusTimeout_) : std::string(); }

void NIcRIO::stopBoard() {
  // A board known to be gone would only make the abort wait for its time-out.
  if (connection_ && connection_->connected()) connection_->abort();
}

void NIcRIO::checkAnalogLine(int line) const {
  if (line < 0 || line >= numAnalogLines_)
    throw std::invalid_argument(
        fmt::format("{}: the board has analogue lines 0 to {}, not {}.", name, numAnalogLines_ - 1, line));
}

double NIcRIO::statusNumber(const std::string& key) {
  FPGAStatus* status = connection().status();
  std::optional<Value> v = status ? status->field(key) : std::nullopt;
  if (!v || !v->isNumber())
    throw std::runtime_error(fmt::format("{}: its board's status does not report '{}'{}.", name, key,
                                         status && status->heard() ? "" : " (no status has come from the board yet)"));
  return v->asDouble();
}

double NIcRIO::getAnalog(int line) {
  checkAnalogLine(line);
  return statusNumber(fmt::format("Analogue {}", line));
}

void NIcRIO::setAnalog(int line, double level) {
  checkAnalogLine(line);
  int32_t native;
  try {
    native = fpgaLevel(level);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(fmt::format("{}: {}", name, e.what()));
  }
  FPGAConnection& board = connection();
  board.writeAnalogue(line, native);
  const Value key(fmt::format("Analogue {}", line));
  Clock& c = clock();
  const auto deadline = c.now() + Clock::seconds(analogTimeout_);
  std::optional<Value> reported;
  while (true) {
    // The record is a copy held for this pass; v points into it, so the value kept for the error
    // message is copied out.
    Value::Map record = board.status() ? board.status()->record() : Value::Map{};
    const Value* v = record.find(key);
    // The comparison is in the board's native units, and exact because a double holds every 32-bit
    // integer.
    if (v && v->isNumber() && v->asDouble() == native) return;
    if (v) reported = *v;
    if (c.now() >= deadline) break;
    c.sleepFor(std::chrono::milliseconds(10));
  }
  throw std::runtime_error(fmt::format("{}: analogue line {} did not reach level {} within {} s (its board reports {}).",
                                      name, line, native, analogTimeout_, reported ? reported->str() : "no level"));
}

uint64_t NIcRIO::readDigital() { return static_cast<uint64_t>(statusNumber("Digitals")); }

void NIcRIO::writeDigital(uint64_t word) {
  // 0xffffffff still passes; 0x100000000 is the first word refused.
  if (word > UINT32_MAX)
    throw std::invalid_argument(fmt::format("{}: the board's words are 32 bits wide, not {:#x}.", name, word));
  connection().writeDigitals(word);
}

std::optional<NIcRIO::SentProfile> NIcRIO::lastProfile() const {
  // Returns a copy made under the lock, as the next run may replace the tables meanwhile.
  std::lock_guard lock(profileMutex_);
  return lastProfile_;
}

uint32_t NIcRIO::lastDigital() const {
  std::lock_guard lock(profileMutex_);
  return lastDigital_;
}

}  // namespace vantrel
