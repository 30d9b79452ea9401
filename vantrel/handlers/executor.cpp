/*
 * Drives boards with digital and analogue output lines, both directly and by compiling slices of
 * an experiment's action table into timed output states. Clients register on a line through
 * ExecutorHandler, which passes line work to a digital or analogue part and throws if the board
 * lacks it. For an experiment, getNumRunnableLines finds how far a slice can run here, compile
 * turns it into complete states, and executeTable hands those to the driver. For a snap,
 * snapSequence builds digital steps from the active cameras and lights, which the driver or a
 * background thread plays.
 */
#include "vantrel/handlers/executor.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/experiment/actionTable.h"
#include "vantrel/handlers/analogLine.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/simpleExecutor.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/threads.h"

namespace vantrel {

namespace {

// The word is 64 bits wide; a board with more lines cannot be described by it.
constexpr int MAX_DIGITAL_LINES = 64;

uint64_t bit(int line) { return uint64_t{1} << line; }

// Returns the callback by reference once it is known to be set, so a missing one is reported with
// the executor's name instead of as a bare std::bad_function_call.
template <class F>
const F& required(const F& f, const ExecutorHandler& owner, const char* callback) {
  if (!f) throw std::logic_error(fmt::format("Executor {} has no \"{}\" callback.", owner.name, callback));
  return f;
}

Clock::Duration milliseconds(const Decimal& ms) { return Clock::seconds(ms.toDouble() / 1000.0); }

std::mutex& openerMutex() {
  static std::mutex m;
  return m;
}
ExecutorHandler::DebugWindowOpener& opener() {
  // Allocated once and never deleted, so the hook stays valid for code that runs during static
  // destruction.
  static ExecutorHandler::DebugWindowOpener* o = new ExecutorHandler::DebugWindowOpener;
  return *o;
}

}  // namespace

// Accepts a line given as an integer, a floating or decimal number, or text, and reduces it to a
// small non-negative int. Numbers are cut towards zero, so 2.9 gives 2. The result is not compared
// with a board's line count here; checkedLine does that.
int lineNumber(const Value& line, const char* what) {
  int64_t n = 0;
  if (line.isInt()) {
    n = line.asInt();
  } else if (line.isFloat() || line.isDecimal()) {
    double d = line.asDouble();
    if (!std::isfinite(d)) throw std::invalid_argument(fmt::format("Bad {} number {}.", what, line.repr()));
    n = static_cast<int64_t>(std::trunc(d));  // int() of a number
  } else if (line.isString()) {
    const std::string& s = line.asString();
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    if (b == std::string::npos) throw std::invalid_argument(fmt::format("Bad {} number {}.", what, line.repr()));
    const char* first = s.data() + b;
    const char* last = s.data() + e + 1;
    // std::from_chars does not accept a leading plus, so it is skipped: " +3 " gives 3. Text must
    // be used up entirely, so "3.0" is refused although the number 3.0 is accepted.
    if (*first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || ptr != last)
      throw std::invalid_argument(fmt::format("Bad {} number {}.", what, line.repr()));
  } else {
    throw std::invalid_argument(fmt::format("Bad {} number {}.", what, line.repr()));
  }
  // The upper bound also guarantees that the cast to int below cannot overflow.
  if (n < 0 || n > 1'000'000) throw std::invalid_argument(fmt::format("Bad {} number {}.", what, n));
  return static_cast<int>(n);
}

// ---- TriggerProxy -------------------------------------------------------------------------

TriggerProxy::TriggerProxy(const HandlerPtr& client, const std::shared_ptr<ExecutorHandler>& executor)
    : DeviceHandler(client->name + " trigger", client->name + " group", false, {}, GENERIC_DEVICE),
      executor_(executor) {}

void TriggerProxy::triggerNow() {
  // The executor is held weakly because its client list owns the proxy; a strong pointer back
  // would keep both alive for ever. Once the executor is gone, a trigger does nothing.
  if (auto e = executor_.lock()) e->triggerDigital(shared_from_this());
}

// ---- DigitalMixin -------------------------------------------------------------------------

DigitalMixin::DigitalMixin(ExecutorHandler& owner, int numLines) : owner_(owner), numLines_(numLines) {
  if (numLines < 0 || numLines > MAX_DIGITAL_LINES)
    throw std::invalid_argument(fmt::format("Executor {}: {} digital lines do not fit in a {}-bit word.", owner.name,
                                            numLines, MAX_DIGITAL_LINES));
}

// Four lines give 0b1111. A full 64-line board is handled apart, because bit(64) would shift by
// the whole width.
uint64_t DigitalMixin::lineMask() const { return numLines_ >= MAX_DIGITAL_LINES ? ~uint64_t{0} : bit(numLines_) - 1; }

int DigitalMixin::checkedLine(int line) const {
  if (line < 0 || line >= numLines_)
    throw std::out_of_range(
        fmt::format("Digital line {} is outside the {} lines of executor {}.", line, numLines_, owner_.name));
  return line;
}

// Puts a client on a line and returns a new proxy that triggers the same line. The proxy and the
// client are both entered, so either one can later be found by lineOf; a client that is a
// DelegateTrigger is left out, and only its proxy is entered.
std::shared_ptr<TriggerProxy> DigitalMixin::registerDigital(const HandlerPtr& client, const Value& line) {
  if (!client) throw std::invalid_argument("registerDigital needs a client handler");
  int l = checkedLine(lineNumber(line, "digital line"));
  auto self = std::static_pointer_cast<ExecutorHandler>(owner_.shared_from_this());
  auto proxy = std::make_shared<TriggerProxy>(client, self);
  auto map = [&](const HandlerPtr& h) {
    // Registering a handler again moves it to the new line and keeps its place.
    if (auto it = lineOf_.find(h.get()); it != lineOf_.end()) {
      it->second = l;
      for (auto& [c, cl] : clients_)
        if (c == h) cl = l;
      return;
    }
    // lineOf_ is keyed by raw address for lookup, while clients_ holds the owning pointer and the
    // registration order. The two must be changed together: ownership is what keeps an address
    // from being reused by another handler.
    lineOf_.emplace(h.get(), l);
    clients_.emplace_back(h, l);
  };
  map(proxy);
  if (!dynamic_cast<DelegateTrigger*>(client.get())) map(client);
  return proxy;
}

void DigitalMixin::setDigital(const std::optional<Value>& line, bool state) {
  if (!line || line->isNone()) return;
  int l = checkedLine(lineNumber(*line, "digital line"));
  if (owner_.executorCallbacks().setDigital) {
    owner_.executorCallbacks().setDigital(l, state);
    return;
  }
  // Reading and writing form one step under the lock, so two threads setting different lines here
  // do not undo each other's change.
  std::lock_guard lock(wordMutex_);
  uint64_t word = readDigital();
  word = state ? (word | bit(l)) : (word & clearMask(l));
  writeDigital(word);
}

void DigitalMixin::writeDigital(uint64_t word) {
  required(owner_.executorCallbacks().writeDigital, owner_, "writeDigital")(word);
}

uint64_t DigitalMixin::readDigital() {
  return required(owner_.executorCallbacks().readDigital, owner_, "readDigital")();
}

// Raises the client's line, waits dt seconds on the calling thread and lowers it again. A handler
// that was never registered is ignored.
void DigitalMixin::triggerDigital(const HandlerPtr& client, double dt) {
  std::optional<int> line = lineOf(client.get());
  if (!line) return;
  setDigital(Value(*line), true);
  clock().sleepFor(Clock::seconds(dt));
  setDigital(Value(*line), false);
}

std::optional<int> DigitalMixin::lineOf(const DeviceHandler* handler) const {
  auto it = lineOf_.find(handler);
  if (it == lineOf_.end()) return std::nullopt;
  return it->second;
}

// Asks each registered handler of the type for its state, in registration order. A handler that
// cannot tell whether it is enabled is left out.
std::vector<HandlerPtr> DigitalMixin::activeOfType(const std::string& deviceType) {
  std::vector<HandlerPtr> out;
  for (auto& [h, line] : clients_)
    if (h->deviceType == deviceType && h->hasEnabledQuery() && h->queryEnabled()) out.push_back(h);
  return out;
}

std::vector<HandlerPtr> DigitalMixin::activeLights() { return activeOfType(LIGHT_TOGGLE); }
std::vector<HandlerPtr> DigitalMixin::activeCameras() { return activeOfType(CAMERA); }

DigitalSequence DigitalMixin::snapSequence() {
  if (clients_.empty()) return {};
  std::vector<HandlerPtr> cameras = activeCameras();
  if (cameras.empty()) return {};
  uint64_t cameraWord = 0;
  // The dereference relies on activeCameras drawing only from clients_, whose handlers also have
  // an entry in lineOf_.
  for (auto& c : cameras) cameraWord |= bit(*lineOf(c.get()));
  struct LightStep {
    uint64_t bit;
    Decimal time;
  };
  std::vector<LightStep> lights;
  for (auto& h : activeLights())
    if (auto light = std::dynamic_pointer_cast<LightHandler>(h))
      lights.push_back({bit(*lineOf(h.get())), light->getExposureTime()});
  // Steps must come out in time order, and the order comes from this sort. Lights with equal
  // exposures keep their registration order and yield two steps at the same time, which
  // playSequence writes without a pause.
  std::stable_sort(lights.begin(), lights.end(),
                   [](const LightStep& a, const LightStep& b) { return compareTimes(a.time, b.time) < 0; });
  DigitalSequence seq;
  if (lights.empty()) {
    seq.emplace_back(Decimal(0), cameraWord);
  } else {
    uint64_t word = cameraWord;
    for (auto& l : lights) word |= l.bit;
    seq.emplace_back(Decimal(0), word);
    for (auto& l : lights) {
      word &= ~l.bit;
      seq.emplace_back(l.time, word);
    }
  }
  // Ambient light has no line to switch, so it can only lengthen the exposure: the cameras stay on
  // until its time if that is later than the last step. With 50 ms in the example above, (50, 0)
  // follows (20, 0b001).
  if (auto ambient = std::dynamic_pointer_cast<LightHandler>(depot().getHandlerWithName("ambient"));
      ambient && ambient->name == "ambient" && ambient->getIsEnabled()) {
    Decimal t = ambient->getExposureTime();
    if (compareTimes(t, seq.back().first) > 0) seq.emplace_back(t, 0);
  }
  // Every sequence ends with all its lines off, 1 ms after the last step. With cameras alone, this
  // is what ends their pulse.
  seq.emplace_back(seq.back().first + Decimal(1), 0);
  return seq;
}

void DigitalMixin::takeImage() {
  DigitalSequence seq = snapSequence();
  if (seq.empty()) return;
  // A driver with its own sequencer gets the whole sequence; otherwise the steps are timed in
  // software on a new thread, and takeImage returns before they are done.
  if (owner_.executorCallbacks().runSequence)
    owner_.executorCallbacks().runSequence(seq);
  else
    softSequence(std::move(seq));
}

void DigitalMixin::writeWithMask(uint64_t mask, uint64_t state) {
  // Only the bits in mask can change: word 0b1001 with mask 0b0011 and state 0b0010 becomes
  // 0b1010.
  uint64_t word = readDigital();
  writeDigital((word & ~mask) | (state & mask));
}

void DigitalMixin::softSequence(DigitalSequence sequence) {
  // The thread uses this mixin through a plain this, and the mixin belongs to the executor, so the
  // executor has to be kept alive until the sequence ends.
  auto keepAlive = owner_.shared_from_this();
  callInNewThread("softSequence " + owner_.name, [this, keepAlive, seq = std::move(sequence)] { playSequence(seq); });
}

void DigitalMixin::playSequence(const DigitalSequence& sequence) {
  uint64_t mask = 0;
  // Collects the lines that are on in at least one step. Lines outside this mask keep their level
  // while the steps are written.
  for (auto& [t, word] : sequence) mask |= word;
  uint64_t initial = readDigital();
  Decimal previous(0);
  for (auto& [t, word] : sequence) {
    // Step times count from the start of the sequence, so only the difference from the previous
    // step is slept: times 0, 10, 20 and 21 give waits of 10, 10 and 1 ms, and none before the
    // first.
    if (compareTimes(t, previous) != 0) {
      clock().sleepFor(milliseconds(t - previous));
      previous = t;
    }
    writeWithMask(mask, word);
  }
  // Puts back the whole word read at the start, so a line of the sequence that was on beforehand
  // goes on again.
  writeDigital(initial);
}

// ---- AnalogMixin --------------------------------------------------------------------------

AnalogMixin::AnalogMixin(ExecutorHandler& owner, int numLines, std::optional<Range> range)
    : owner_(owner), numLines_(numLines), range_(range) {
  if (numLines < 0) throw std::invalid_argument(fmt::format("Executor {}: negative analogue line count.", owner.name));
  // Written as a negated comparison so that a NaN bound is refused too. A range with equal ends is
  // allowed.
  if (range && !(range->min <= range->max))
    throw std::invalid_argument(
        fmt::format("Executor {}: empty analogue range [{}, {}].", owner.name, range->min, range->max));
}

int AnalogMixin::checkedLine(int line) const {
  if (line < 0 || line >= numLines_)
    throw std::out_of_range(
        fmt::format("Analog line {} is outside the {} lines of executor {}.", line, numLines_, owner_.name));
  return line;
}

void AnalogMixin::checkLevel(int line, double level) const {
  checkedLine(line);
  // This has to be tested separately, since NaN compares false with both limits and would pass the
  // range test below. The limits themselves are allowed levels.
  if (!std::isfinite(level))
    throw std::out_of_range(
        fmt::format("Analog level {} for line {} of executor {} is not a finite number.", level, line, owner_.name));
  if (range_ && (level < range_->min || level > range_->max))
    throw std::out_of_range(fmt::format("Analog level {} for line {} of executor {} is outside the range [{}, {}].",
                                        level, line, owner_.name, range_->min, range_->max));
}

std::shared_ptr<AnalogLineHandler> AnalogMixin::registerAnalog(const HandlerPtr& client, const Value& line,
                                                               double offset, double gain, MovementTime movementTime) {
  if (!client) throw std::invalid_argument("registerAnalog needs a client handler");
  int l = checkedLine(lineNumber(line, "analog line"));
  auto self = std::static_pointer_cast<ExecutorHandler>(owner_.shared_from_this());
  auto lineHandler = std::make_shared<AnalogLineHandler>(client->name, self, l, offset, gain, movementTime);
  // The client and its line handler are both keys for the same line handler, so an action table
  // may name either of them. lineHandlers_ is the list that saving and restoring positions walks.
  byHandler_[client.get()] = lineHandler;
  byHandler_[lineHandler.get()] = lineHandler;
  lineHandlers_.push_back(lineHandler);
  return lineHandler;
}

void AnalogMixin::setAnalogLine(int line, double level) {
  // The level is checked before the driver is called, so a line or level out of range never
  // reaches the board.
  checkLevel(line, level);
  required(owner_.executorCallbacks().setAnalog, owner_, "setAnalog")(line, level);
}

double AnalogMixin::getAnalogLine(int line) {
  return required(owner_.executorCallbacks().getAnalog, owner_, "getAnalog")(checkedLine(line));
}

void AnalogMixin::prepareForExperiment() {
  for (auto& h : lineHandlers_) h->savePosition();
}

void AnalogMixin::cleanupAfterExperiment(bool isCleanupFinal) {
  // Between the stages of an experiment the lines stay where they are; only the final cleanup
  // returns them to the positions saved by prepareForExperiment.
  if (!isCleanupFinal) return;
  for (auto& h : lineHandlers_) h->restorePosition();
}

std::shared_ptr<AnalogLineHandler> AnalogMixin::lineHandlerOf(const DeviceHandler* handler) const {
  auto it = byHandler_.find(handler);
  return it == byHandler_.end() ? nullptr : it->second;
}

// ---- ExecutorHandler ----------------------------------------------------------------------

ExecutorHandler::ExecutorHandler(std::string name, std::string groupName, Callbacks callbacks,
                                 std::optional<int> numDigitalLines, std::optional<int> numAnalogLines,
                                 std::optional<AnalogMixin::Range> analogRange)
    : DeviceHandler(std::move(name), std::move(groupName), false, callbacks, EXECUTOR),
      callbacks_(std::move(callbacks)) {
  // The base class has guarded only its own copy of the common callbacks, so the executor's device
  // callbacks are wrapped here. A new callback that reaches the board must be added to this list,
  // or it will skip the link check.
  guardCallbacks(callbacks_.examineActions, callbacks_.executeTable, callbacks_.readDigital, callbacks_.writeDigital,
                 callbacks_.setDigital, callbacks_.getAnalog, callbacks_.setAnalog, callbacks_.runSequence);
  // The mixins receive a reference to an executor still under construction. Their constructors use
  // only its name, which the base class has already set.
  if (numDigitalLines) digital_ = std::make_unique<DigitalMixin>(*this, *numDigitalLines);
  if (numAnalogLines) analog_ = std::make_unique<AnalogMixin>(*this, *numAnalogLines, analogRange);
}

ExecutorHandler::~ExecutorHandler() {
  // Zero means never subscribed, as on a board without analogue lines.
  if (prepareSubscription_) events::unsubscribe(events::PREPARE_FOR_EXPERIMENT, prepareSubscription_);
  if (cleanupSubscription_) events::unsubscribe(events::CLEANUP_AFTER_EXPERIMENT, cleanupSubscription_);
}

// Kept apart from the constructor because weak_from_this yields a usable pointer only once a
// shared_ptr owns the executor.
void ExecutorHandler::subscribeExperimentHooks() {
  if (!analog_) return;  // only the analogue capability has hooks
  std::weak_ptr<DeviceHandler> weak = weak_from_this();
  prepareSubscription_ = events::subscribe(events::PREPARE_FOR_EXPERIMENT, [weak](const events::Event&) {
    if (auto self = std::static_pointer_cast<ExecutorHandler>(weak.lock())) self->analog_->prepareForExperiment();
  });
  cleanupSubscription_ = events::subscribe(events::CLEANUP_AFTER_EXPERIMENT, [weak](const events::Event&) {
    if (auto self = std::static_pointer_cast<ExecutorHandler>(weak.lock())) self->analog_->cleanupAfterExperiment(true);
  });
}

DigitalMixin& ExecutorHandler::requireDigital() {
  if (!digital_) throw std::runtime_error("Digital lines not supported.");
  return *digital_;
}

AnalogMixin& ExecutorHandler::requireAnalog() {
  if (!analog_) throw std::runtime_error("Analog lines not supported.");
  return *analog_;
}

std::optional<int> ExecutorHandler::numDigitalLines() const {
  return digital_ ? std::optional<int>(digital_->numLines()) : std::nullopt;
}

// A board without analogue lines reports 0 here, whereas numDigitalLines returns no value for a
// board without digital ones.
int ExecutorHandler::numAnalogLines() const { return analog_ ? analog_->numLines() : 0; }

void ExecutorHandler::examineActions(ActionTable& table) {
  required(callbacks_.examineActions, *this, "examineActions")(table);
}

// Counts the slots from index on that this board can run without help: those handled by the
// executor itself or by a handler registered on one of its lines. Deleted slots in between are
// counted, so index plus the result is the stop index of the slice. With two own actions, a
// deleted slot and then a foreign action, the result is 3.
size_t ExecutorHandler::getNumRunnableLines(const ActionTable& table, size_t index) {
  size_t count = 0;
  for (size_t i = index; i < table.actions.size(); ++i, ++count) {
    const ActionSlot& slot = table.actions[i];
    if (!slot) continue;  // a deleted slot is no action: nothing to run, nothing to stop at
    const DeviceHandler* h = slot->handler.get();
    bool ours = h == this || (digital_ && digital_->lineOf(h)) || (analog_ && analog_->lineHandlerOf(h));
    if (!ours) break;
  }
  return count;
}

CompiledStateList ExecutorHandler::compile(const ActionTable& table, size_t startIndex, size_t stopIndex) {
  stopIndex = std::min(stopIndex, table.actions.size());
  OutputState current;
  // The running state starts from what the board puts out now, so lines the slice never mentions
  // keep their present level in every compiled state.
  if (digital_) current.digital = digital_->readDigital();
  if (analog_) {
    std::vector<double> levels(static_cast<size_t>(analog_->numLines()));
    for (int line = 0; line < analog_->numLines(); ++line)
      levels[static_cast<size_t>(line)] = analog_->getAnalogLine(line);
    current.analog = std::move(levels);
  }
  CompiledStateList out;
  if (startIndex >= stopIndex) return out;
  out.reserve(stopIndex - startIndex);
  // Who acted at the time of the last compiled state, with what parameter.
  std::vector<std::pair<const DeviceHandler*, const Value*>> acted;
  for (size_t i = startIndex; i < stopIndex; ++i) {
    const ActionSlot& slot = table.actions[i];
    if (!slot) continue;
    const Action& action = *slot;
    const DeviceHandler* h = action.handler.get();
    const Value& p = action.parameter;
    std::optional<int> digitalLine;
    // The analogue lookup comes first, so a handler registered for both kinds acts on its analogue
    // line. The position is converted to native units before the range check, since the limits are
    // in those units.
    if (auto lineHandler = analog_ ? analog_->lineHandlerOf(h) : nullptr) {
      double level = lineHandler->posToNative(lineHandler->positionFor(p));
      analog_->checkLevel(lineHandler->line, level);
      (*current.analog)[static_cast<size_t>(lineHandler->line)] = level;
    } else if (digital_ && (digitalLine = digital_->lineOf(h))) {
      uint64_t& word = *current.digital;
      word = p.truthy() ? (word | bit(*digitalLine)) : (word & digital_->clearMask(*digitalLine));
    }
    // An action at the time of the last state is merged into it. A second action by the same
    // handler at that time is dropped if its parameter is equal and refused if it differs, as one
    // line cannot hold two values at once.
    if (!out.empty() && compareTimes(action.time, out.back().time) == 0) {
      auto it = std::find_if(acted.begin(), acted.end(), [h](const auto& a) { return a.first == h; });
      if (it == acted.end()) {
        out.back().state = current;
        acted.emplace_back(h, &p);
      } else if (*it->second == p) {
        continue;  // the same action twice: once is enough
      } else {
        throw std::runtime_error(fmt::format("Simultaneous actions with same hander, {}.",
                                             action.handler ? action.handler->str() : std::string("None")));
      }
    } else {
      // An entry whose handler has no line here leaves the outputs as they were but still gets a
      // state for its time.
      out.push_back(CompiledState{action.time, current});
      acted.clear();
      acted.emplace_back(h, &p);
    }
  }
  return out;
}

Value ExecutorHandler::executeTable(const ActionTable& table, size_t startIndex, size_t stopIndex, int numReps,
                                    const std::optional<Decimal>& repDuration) {
  // Fetched first, so a driver without this callback fails before the board's present outputs are
  // read.
  const auto& run = required(callbacks_.executeTable, *this, "executeTable");
  CompiledStateList states = compile(table, startIndex, stopIndex);
  // Published only after compiling has succeeded, so a conflict or a level out of range does not
  // leave the status light waiting.
  events::publish(events::UPDATE_STATUS_LIGHT,
                  {"device waiting", fmt::format("Waiting for\n{} to finish", name), Value::tuple({255, 255, 0})});
  return run(states, 0, states.size(), numReps, repDuration);
}

std::shared_ptr<TriggerProxy> ExecutorHandler::registerDigital(const HandlerPtr& client, const Value& line) {
  return requireDigital().registerDigital(client, line);
}
void ExecutorHandler::setDigital(const std::optional<Value>& line, bool state) {
  requireDigital().setDigital(line, state);
}
uint64_t ExecutorHandler::readDigital() { return requireDigital().readDigital(); }
void ExecutorHandler::writeDigital(uint64_t word) { requireDigital().writeDigital(word); }
void ExecutorHandler::triggerDigital(const HandlerPtr& client, double dt) {
  requireDigital().triggerDigital(client, dt);
}
void ExecutorHandler::takeImage() { requireDigital().takeImage(); }

std::shared_ptr<AnalogLineHandler> ExecutorHandler::registerAnalog(const HandlerPtr& client, const Value& line,
                                                                   double offset, double gain,
                                                                   MovementTime movementTime) {
  return requireAnalog().registerAnalog(client, line, offset, gain, std::move(movementTime));
}
void ExecutorHandler::setAnalogLine(int line, double level) { requireAnalog().setAnalogLine(line, level); }
double ExecutorHandler::getAnalogLine(int line) { return requireAnalog().getAnalogLine(line); }

void ExecutorHandler::setDebugWindowOpener(DebugWindowOpener o) {
  std::lock_guard l(openerMutex());
  opener() = std::move(o);
}

void ExecutorHandler::showDebugWindow() {
  DebugWindowOpener o;
  {
    std::lock_guard l(openerMutex());
    // Copied under the lock and called after it is released, so opening a window does not hold up
    // or deadlock a call to setDebugWindowOpener.
    o = opener();
  }
  if (!o) throw std::runtime_error(fmt::format("No debug window can be shown for {} without the GUI.", name));
  o(std::static_pointer_cast<ExecutorHandler>(shared_from_this()));
}

std::shared_ptr<DigitalExecutorHandler> DigitalExecutorHandler::create(std::string name, std::string groupName,
                                                                       Callbacks callbacks, int numDigitalLines) {
  // The empty analogue count leaves the analogue part unbuilt, so a later analogue call on this
  // board throws from requireAnalog.
  return made(new DigitalExecutorHandler(std::move(name), std::move(groupName), std::move(callbacks), numDigitalLines,
                                         std::nullopt, std::nullopt));
}

std::shared_ptr<AnalogExecutorHandler> AnalogExecutorHandler::create(std::string name, std::string groupName,
                                                                     Callbacks callbacks, int numAnalogLines,
                                                                     std::optional<AnalogMixin::Range> analogRange) {
  return made(new AnalogExecutorHandler(std::move(name), std::move(groupName), std::move(callbacks), std::nullopt,
                                        numAnalogLines, analogRange));
}

std::shared_ptr<AnalogDigitalExecutorHandler> AnalogDigitalExecutorHandler::create(
    std::string name, std::string groupName, Callbacks callbacks, int numDigitalLines, int numAnalogLines,
    std::optional<AnalogMixin::Range> analogRange) {
  return made(new AnalogDigitalExecutorHandler(std::move(name), std::move(groupName), std::move(callbacks),
                                               numDigitalLines, numAnalogLines, analogRange));
}

}  // namespace vantrel
