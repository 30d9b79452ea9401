/*
 * Drives timing boards through a device server and holds the calling thread until the board
 * reports the end of a run. initialize opens the connections and must come before
 * finalizeInitialization, which hands the server a call-back address; executor() builds the
 * handlers whose callbacks lead back to the virtual methods here. The server's notice enters
 * through receiveData, which publishes doneEvent_, and that event or a user abort releases
 * runAndWait. LegacyDSP keeps this path but sends a profile computed from remembered analogue
 * levels, which prepareForExperiment records and each run updates.
 */
#include "vantrel/devices/executorDevices.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <stdexcept>

#include "vantrel/devices/server.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/uri.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace vantrel {

namespace {

// The fallback serves both a missing key and a value that is not an integer.
int intKey(const DeviceConfigMap& config, const char* key, int fallback) {
  const Value* v = config.find(key);
  return v && v->isInt() ? static_cast<int>(v->asInt()) : fallback;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Must run before a line is cast to size_t for indexing: -1 would become a huge index.
void checkDspLine(int line) {
  if (line < 0 || line >= DSP_ANALOG_LINES)
    throw std::invalid_argument(fmt::format("The DSP has analogue lines 0 to {}, not {}.", DSP_ANALOG_LINES - 1, line));
}

}  // namespace

// ---- ExecutorDevice ----

ExecutorDevice::ExecutorDevice(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {
  if (uri.empty())
    throw std::invalid_argument(
        fmt::format("Device '{}': key 'uri' is required: the address of its board, as PYRO:object@host:port", this->name));
  try {
    remote::Uri::parse(uri);
  } catch (const std::exception& e) {
    // The parser's own message knows nothing of the device, so its name and the key are put in
    // front.
    throw std::invalid_argument(fmt::format("Device '{}': key 'uri': {}", this->name, e.what()));
  }
  setUp(uri);
}

ExecutorDevice::ExecutorDevice(std::string name, DeviceConfigMap config, const DirectBoard& board)
    : Device(std::move(name), std::move(config)) {
  setUp(board.address);
}

// The typed keys are converted first, because the range checks and intKey work on the converted
// values.
void ExecutorDevice::setUp(const std::string& address) {
  convertTypedKeys({{"dlines", KeyType::INT}, {"alines", KeyType::INT}});
  // A compiled word holds 64 digital lines.
  checkRange("dlines", 1, 64);
  checkRange("alines", 0, 64);
  numDigitalLines_ = intKey(this->config, "dlines", 16);
  numAnalogLines_ = intKey(this->config, "alines", 4);
  // A board has no switch: the next experiment gives the server its call-back address again.
  link_ = std::make_shared<DeviceLink>(this->name, address, "The next experiment reconnects it.");
  doneEvent_ = events::named(events::EXECUTOR_DONE, this->name);
}

ExecutorDevice::~ExecutorDevice() {
  for (auto& [event, id] : subscriptions_) events::unsubscribe(event, id);
  std::lock_guard lock(clientMutex_);
  if (dataServer_ && receiver_) {
    try {
      dataServer_->unregisterReceiver(receiver_);
    } catch (...) {
      // The data server is going too.
    }
  }
}

// Turns a call made before initialize, when server_ is still null, into an error naming the
// device.
remote::DeviceServer& ExecutorDevice::server() {
  if (!server_) throw std::logic_error(fmt::format("{} was used before it was initialised.", name));
  return *server_;
}

// Needs the device to be owned by a shared_ptr already, so it cannot be called from a constructor.
// The handlers hold a weak pointer: a subscription does not keep the device alive, and an event
// that arrives after its end does nothing.
void ExecutorDevice::subscribeEvents() {
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<ExecutorDevice>(weak.lock()); };
  subscriptions_.emplace_back(events::USER_ABORT, events::subscribe(events::USER_ABORT, [self](const events::Event&) {
                                if (auto d = self()) d->onAbort();
                              }));
  subscriptions_.emplace_back(events::PREPARE_FOR_EXPERIMENT,
                              events::subscribe(events::PREPARE_FOR_EXPERIMENT, [self](const events::Event&) {
                                if (auto d = self()) d->prepareForExperiment();
                              }));
}

// May be called again: the connections and subscriptions are made the first time, while the abort
// is sent every time. After a failed abort server_ stays set, so a retry does not subscribe twice.
void ExecutorDevice::initialize() {
  std::lock_guard lock(initMutex_);
  if (!server_) {
    server_ = std::make_unique<remote::DeviceServer>(uri, remote::EXECUTOR_TIMEOUT, name);
    server_->setLink(link_);
    watch_ = std::make_unique<remote::DeviceServer>(uri, remote::EXECUTOR_TIMEOUT, name);
    watch_->setLink(link_);
    subscribeEvents();
  }
  try {
    // A RemoteError means the server answered and refused; other exceptions are reported as a
    // board out of reach. The narrower type has to be caught first.
    server_->abort();
  } catch (const remote::RemoteError& e) {
    throw std::runtime_error(
        fmt::format("{}: its board at {} refused to stop: {}", name, uri, e.remoteMessage()));
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("{}: its board at {} could not be reached: {}", name, uri, e.what()));
  }
}

// Builds the executor and the imager together on the first call and returns the same executor
// afterwards. The callbacks reach the device through a weak pointer, so that handler and device do
// not own each other; a call after the device has gone throws. They end in virtual methods, so a
// derived board needs no handler code of its own.
std::shared_ptr<AnalogDigitalExecutorHandler> ExecutorDevice::executor() {
  std::lock_guard lock(initMutex_);
  if (executor_) return executor_;
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] {
    auto d = std::static_pointer_cast<ExecutorDevice>(weak.lock());
    if (!d) throw std::runtime_error("The executor device is gone.");
    return d;
  };
  ExecutorHandler::Callbacks cb;
  cb.examineActions = [](ActionTable&) {};
  cb.executeTable = [self](const CompiledStateList& states, size_t start, size_t stop, int numReps,
                           const std::optional<Decimal>& repDuration) {
    return self()->run(states, start, stop, numReps, repDuration);
  };
  cb.readDigital = [self] { return self()->readDigital(); };
  cb.writeDigital = [self](uint64_t word) { self()->writeDigital(word); };
  cb.getAnalog = [self](int line) { return self()->getAnalog(line); };
  cb.setAnalog = [self](int line, double level) { self()->setAnalog(line, level); };
  // Comes after the standard callbacks, so that a driver can add to them or replace them, and
  // before create, which is given the result.
  addCallbacks(cb);
  executor_ = AnalogDigitalExecutorHandler::create(name, "executor", cb, numDigitalLines_, numAnalogLines_);
  executor_->setLink(link_);

  ImagerHandler::Callbacks imagerCb;
  // The imager holds the executor weakly too; once the executor has gone, taking an image does
  // nothing.
  std::weak_ptr<AnalogDigitalExecutorHandler> weakExecutor = executor_;
  imagerCb.takeImage = [weakExecutor] {
    if (auto e = weakExecutor.lock()) e->takeImage();
  };
  imager_ = std::make_shared<ImagerHandler>(name + " imager", "imager", imagerCb);
  imager_->setLink(link_);
  return executor_;
}

// executor() is called before the lock is taken because it locks the same non-recursive mutex; the
// other order would deadlock.
std::shared_ptr<ImagerHandler> ExecutorDevice::imager() {
  executor();
  std::lock_guard lock(initMutex_);
  return imager_;
}

std::vector<HandlerPtr> ExecutorDevice::getHandlers() { return {executor(), imager()}; }

// initMutex_ is held throughout, so an override of giveClientUri or afterConnecting must not call
// executor() or imager(). The locks are taken in the order initMutex_, then clientMutex_.
void ExecutorDevice::finalizeInitialization() {
  std::lock_guard lock(initMutex_);
  try {
    connectClient();
    afterConnecting();
  } catch (...) {
    log::error("{}: could not finish setting up its board at {}: {}", name, uri, currentExceptionMessage());
    throw;
  }
}

std::string ExecutorDevice::clientUri() const {
  std::lock_guard lock(clientMutex_);
  return clientUri_;
}

// An empty clientUri_ marks that registration is still to be done: if registering throws, it stays
// empty and the next call tries again with the same receiver. Once registered, further calls only
// repeat the address to the server. clientMutex_ is still held during that call, so an override of
// giveClientUri must use its argument and not clientUri().
void ExecutorDevice::connectClient() {
  std::lock_guard lock(clientMutex_);
  if (clientUri_.empty()) {
    if (!receiver_) {
      std::weak_ptr<Device> weak = weak_from_this();
      receiver_ = std::make_shared<std::function<void(const Value::List&)>>([weak](const Value::List& args) {
        if (auto d = std::static_pointer_cast<ExecutorDevice>(weak.lock())) d->receiveData(args);
      });
    }
    dataServer_ = dataServer();
    clientUri_ = dataServer_->registerReceiver(receiver_);
  }
  giveClientUri(clientUri_);
}

void ExecutorDevice::giveClientUri(const std::string& client) {
  try {
    server().receiveClient(client);
  } catch (const remote::ConnectionLostError&) {
    // A restarted server leaves our old connection dead, and only using it shows that; the
    // call opens a new one. Telling a server where to call back twice does no harm.
    server().receiveClient(client);
  }
}

// Call-backs without arguments, or whose first one is not a string, are ignored. Case does not
// matter: "DSP Done" becomes "dsp done" and publishes the completion event.
void ExecutorDevice::receiveData(const Value::List& args) {
  if (args.empty() || !args[0].isString()) return;
  if (isDoneNotice(lowered(args[0].asString()))) events::publish(doneEvent_);
}

bool ExecutorDevice::isDoneNotice(const std::string& text) const { return text == "done" || text == "dsp done"; }

// A failure is logged and goes no further, as this runs inside an event handler.
void ExecutorDevice::prepareForExperiment() {
  try {
    connectClient();
  } catch (...) {
    log::error("{}: could not give its board at {} the address to report to: {}", name, uri,
               currentExceptionMessage());
  }
}

void ExecutorDevice::onAbort() {
  // A server known to be gone would only make the abort wait for its time-out.
  if (link_->usable()) {
    try {
      stopBoard();
    } catch (...) {
      log::error("{}: could not stop its board at {}: {}", name, uri, currentExceptionMessage());
    }
  }
  // Published whether or not the stop succeeded, so that a waiting run is released even when no
  // notice comes from the board.
  events::publish(doneEvent_);
}

// An abort can arrive before initialize has made the connection; there is nothing to stop then.
void ExecutorDevice::stopBoard() {
  if (server_) server_->abort();
}

double ExecutorDevice::getAnalog(int line) { return server().readPosition(line); }

uint64_t ExecutorDevice::readDigital() { return static_cast<uint64_t>(server().readDigital()); }

void ExecutorDevice::writeDigital(uint64_t word) { server().writeDigital(static_cast<int64_t>(word)); }

void ExecutorDevice::setAnalog(int line, double level) { server().moveAbsolute(line, level); }

void ExecutorDevice::publishWaiting() {
  events::publish(events::UPDATE_STATUS_LIGHT,
                  {"device waiting", "Waiting for\nDSP to finish", Value::tuple({255, 255, 0})});
}

// Uses watch_, not server_. Only a CommunicationError counts as a lost board.
std::string ExecutorDevice::checkBoard() {
  try {
    watch_->readDigital();
  } catch (const remote::CommunicationError& e) {
    return e.what();
  } catch (...) {
    // Any answer, even a failure of the call, shows the server is there.
  }
  return {};
}

void ExecutorDevice::runAndWait(const std::function<void()>& start) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
  };
  // Shared, not on the stack: if start throws or the board is lost, the subscription outlives this
  // call, and a later event must still find a valid mutex and flag.
  auto wait = std::make_shared<Wait>();
  auto release = [wait] {
    std::lock_guard lock(wait->mutex);
    wait->released = true;
    wait->cv.notify_all();
  };
  // Subscribed before the board starts, so that an early call back is not missed. A user abort
  // clears it and so releases the wait.
  events::oneShotSubscribe(doneEvent_, [release](const events::Event&) { release(); }, release);
  start();
  Clock& c = clock();
  std::unique_lock lock(wait->mutex);
  while (!wait->released) {
    // The interval is read anew in each round, so a changed setting applies from the next wait. At
    // the default of 3 s, the first check comes about 3 s after the start.
    if (c.waitUntil(wait->cv, lock, c.now() + Clock::seconds(checkInterval_.load()), [&] { return wait->released; }))
      break;
    // The check may block for a whole time-out, and release needs this mutex, so it is let go
    // meanwhile. released is tested again afterwards: a completion that arrives during a failing
    // check wins over the error.
    lock.unlock();
    std::string lost = checkBoard();
    lock.lock();
    // The waiter stays subscribed until the next completion or abort, which it ignores.
    if (!lost.empty() && !wait->released)
      throw std::runtime_error(fmt::format("{}: the connection to its board at {} was lost during the run ({}); "
                                           "the run was stopped.",
                                           name, link_->address, lost));
  }
}

// Blocks until the run ends. A user abort also ends the wait normally, so the execution event
// follows then too; a lost board throws and the event is not published.
Value ExecutorDevice::run(const CompiledStateList& states, size_t start, size_t stop, int numReps,
                          const std::optional<Decimal>& repDuration) {
  std::vector<BoardStep> steps = actions_from_table(states, start, stop, repDuration);
  publishWaiting();
  server().prepareActions(toBoardActions(steps), numReps);
  runAndWait([this] { server().runActions(); });
  events::publish(events::EXPERIMENT_EXECUTION);
  return Value();
}

// ---- LegacyDSP ----

LegacyDSP::LegacyDSP(std::string name, DeviceConfigMap config) : ExecutorDevice(std::move(name), std::move(config)) {
  // The DSP's lines are fixed, whatever the configuration says.
  numDigitalLines_ = DSP_DIGITAL_LINES;
  // Setting the counts this late is enough, because executor() reads them when it first builds the
  // handler, after construction.
  numAnalogLines_ = DSP_ANALOG_LINES;
}

// Answers from the remembered level without asking the server.
double LegacyDSP::getAnalog(int line) {
  checkDspLine(line);
  std::lock_guard lock(mutex_);
  return currentAnalogs_[static_cast<size_t>(line)];
}

// The level is remembered as given but sent rounded: 32768.4 is kept, 32768 goes out. Values that
// are not finite are refused first, since llround has no defined result for them. The mutex is
// released before the server call, so readers do not wait for the network.
void LegacyDSP::setAnalog(int line, double level) {
  checkDspLine(line);
  if (!std::isfinite(level)) throw std::invalid_argument(fmt::format("Analogue line {} was given level {}.", line, level));
  {
    std::lock_guard lock(mutex_);
    currentAnalogs_[static_cast<size_t>(line)] = level;
  }
  server().moveAbsoluteAdu(line, static_cast<int64_t>(std::llround(level)));
}

// Narrower than the base class: a plain "done" does not end a DSP run.
bool LegacyDSP::isDoneNotice(const std::string& text) const { return text == "dsp done"; }

void LegacyDSP::afterConnecting() {
  for (int line = 0; line < DSP_ANALOG_LINES; ++line) setAnalog(line, MID_SCALE);
}

// Takes the present analogue levels as the bases for the experiment's first run. If the digital
// read fails, lastDigital_ keeps its earlier value.
void LegacyDSP::prepareForExperiment() {
  ExecutorDevice::prepareForExperiment();
  {
    std::lock_guard lock(mutex_);
    lastAnalogs_ = currentAnalogs_;
  }
  try {
    // Read before locking, so that mutex_ is not held during a remote call.
    auto word = static_cast<uint32_t>(server().readDigital());
    std::lock_guard lock(mutex_);
    lastDigital_ = word;
  } catch (...) {
    log::error("{}: could not read its digital lines: {}", name, currentExceptionMessage());
  }
}

// Works on a copy of the bases, so the profile is computed without holding mutex_.
Value LegacyDSP::run(const CompiledStateList& states, size_t start, size_t stop, int numReps,
                     const std::optional<Decimal>& repDuration) {
  std::vector<BoardStep> steps = actions_from_table(states, start, stop, repDuration);
  std::array<double, DSP_ANALOG_LINES> bases;
  {
    std::lock_guard lock(mutex_);
    bases = lastAnalogs_;
  }
  DspProfile profile = dspProfile(steps, bases);
  // mutex_ must be free here, because setAnalog locks it itself.
  for (const auto& [line, level] : profile.baseMoves) setAnalog(line, level);
  Value::Map description = profile.description();
  {
    std::lock_guard lock(mutex_);
    // Further runs of the same experiment build on the lowered bases.
    lastAnalogs_ = profile.baseLevels;
    lastDigital_ = profile.lastWord();
    lastProfile_ = SentProfile{description, profile};
  }
  publishWaiting();
  // The profile has to be set, downloaded and initialised with its repetitions before the trigger.
  // Only the trigger goes through runAndWait, as it is the call that sets the board going.
  server().profileSet(description, profile.digitalArray(), profile.analogArrays());
  server().downloadProfile();
  server().initProfile(numReps);
  runAndWait([this] { server().trigCollect(); });
  events::publish(events::EXPERIMENT_EXECUTION);
  return Value();
}

// Returns a copy, so the caller can keep it while a later run replaces the stored one; empty
// before the first run.
std::optional<LegacyDSP::SentProfile> LegacyDSP::lastProfile() const {
  std::lock_guard lock(mutex_);
  return lastProfile_;
}

std::array<double, DSP_ANALOG_LINES> LegacyDSP::currentAnalogs() const {
  std::lock_guard lock(mutex_);
  return currentAnalogs_;
}

// All zero until the first prepareForExperiment or run sets the bases.
std::array<double, DSP_ANALOG_LINES> LegacyDSP::baseAnalogs() const {
  std::lock_guard lock(mutex_);
  return lastAnalogs_;
}

// Holds the word read before the experiment, and after that the last word of the newest profile.
uint32_t LegacyDSP::lastDigital() const {
  std::lock_guard lock(mutex_);
  return lastDigital_;
}

}  // namespace vantrel
