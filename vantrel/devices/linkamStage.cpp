/*
 * Drives a two-axis stage through named calls to its device server and keeps the last known
 * position and status for handlers and a panel. Two background loops feed these caches: one
 * publishes positions until the stage rests, the other polls status and starts the first again
 * whenever the server reports a connection. mutex_ guards the caches and is released before a
 * server call, xyLock_ keeps moves one at a time, and threadMutex_ guards the stop flag that both
 * loops wait on. The stage must be owned by a shared_ptr before handlers, position updates or the
 * panel are asked for.
 */
#include "vantrel/devices/linkamStage.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "vantrel/devices/namedCall.h"
#include "vantrel/events.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/valueLogger.h"

namespace vantrel {

namespace {

// Guards gMaker, which is shared by all stages because the maker is installed through a static
// method.
std::mutex gMakerMutex;
LinkamStage::PanelMaker gMaker;

double wallClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The order of these keys is the order in which logTemperatures() builds its row, so both walk
// LINKAM_TEMPERATURES.
std::vector<std::string> loggerKeys() {
  std::vector<std::string> keys;
  for (const char* t : LINKAM_TEMPERATURES) keys.push_back(std::string("t_") + t);
  return keys;
}

// A missing key and a value that is not a number both give the fallback, so a partial status can
// still be shown.
double numberOr(const Value::Map& map, const std::string& key, double fallback) {
  const Value* v = map.find(Value(key));
  return v && v->isNumber() ? v->asDouble() : fallback;
}

}  // namespace

// The order of the steps matters: readLimits() calls the server through remote_, and the default
// primitives are computed from the limits that it leaves behind.
LinkamStage::LinkamStage(std::string name_, DeviceConfigMap config_)
    : StageDevice(std::move(name_), std::move(config_)), now_(wallClock) {
  // Conversion comes before the range check and the asDouble() reads below, which expect numbers.
  convertTypedKeys({{"xoffset", KeyType::FLOAT}, {"yoffset", KeyType::FLOAT}, {"timeout", KeyType::FLOAT}});
  checkRange("timeout", 0, 3600, true);
  double timeout = hasConfig("timeout") ? config.at("timeout").asDouble() : REMOTE_DEVICE_TIMEOUT;
  remote_ = std::make_shared<RemoteSettings>(name, configText("uri"), timeout);
  readLimits();
  // Configured primitives take precedence; defaults are made when there are none.
  primitives_ = getPrimitives();
  if (primitives_.empty()) makeDefaultPrimitives();
  logger_ = std::make_unique<ValueLogger>(name, loggerKeys());
  // Aborts and exposure settings have nothing to do with this stage; the subscriptions are kept
  // so that the stage answers to them as every stage does.
  for (const char* event : {events::USER_ABORT, "save exposure settings", "load exposure settings"})
    subscriptions_.emplace_back(event, events::subscribe(event, [](const events::Event&) {}));
}

LinkamStage::~LinkamStage() {
  // The status thread works on a bare `this`, so it has to be stopped before the members are
  // destroyed, even if onExit() was not called earlier.
  onExit();
  for (auto& [event, id] : subscriptions_) events::unsubscribe(event, id);
}

Value LinkamStage::call(const char* method, Value::List args) {
  return namedCall(remote_->server().proxy(), name, method, std::move(args));
}

void LinkamStage::readLimits() {
  const std::pair<const char*, PositionerHandler::Limits*> axes[] = {{"MotorSetpointX", &xLimits_},
                                                                     {"MotorSetpointY", &yLimits_}};
  // Both axes are collected here before either member is changed, so a failure on the second axis
  // leaves both at their defaults instead of mixing server and default limits.
  std::array<PositionerHandler::Limits, 2> read;
  try {
    for (size_t i = 0; i < 2; ++i) {
      Value pair = call("get_value_limits", {axes[i].first});
      if (!pair.isSequence() || pair.size() != 2 || !pair[0].isNumber() || !pair[1].isNumber())
        throw std::runtime_error(fmt::format("get_value_limits({}) returned {}", axes[i].first, pair.repr()));
      read[i] = {pair[0].asDouble(), pair[1].asDouble()};
    }
  } catch (...) {
    std::string text = fmt::format("{}: stage limits not read, using the defaults: {}", name, currentExceptionMessage());
    std::puts(text.c_str());
    std::fflush(stdout);
    log::warning("{}", text);
    return;
  }
  // One bound other than zero is enough to accept a pair: (0, 5000) replaces the default, while
  // (0, 0) keeps it.
  for (size_t i = 0; i < 2; ++i)
    if (read[i].first != 0 || read[i].second != 0) *axes[i].second = read[i];
}

// Makes three points on the middle line of the stage, 4000 apart in X. With the default limits and
// no offsets the middle is (5500, 1500), which gives X values of 1500, 5500 and 9500, each with
// the fixed third number 1500.
void LinkamStage::makeDefaultPrimitives() {
  double xOffset = hasConfig("xoffset") ? config.at("xoffset").asDouble() : 0;
  double yOffset = hasConfig("yoffset") ? config.at("yoffset").asDouble() : 0;
  double xMid = xOffset + (xLimits_.first + xLimits_.second) / 2;
  double yMid = yOffset + (yLimits_.first + yLimits_.second) / 2;
  for (double dx : {-4000.0, 0.0, 4000.0}) primitives_.push_back(fmt::format("c {:f} {:f} {:f}", xMid + dx, yMid, 1500.0));
}

// The same text names the handler and identifies the axis in the published events, so the two must
// not drift apart. Axis 0 gives "0 linkam mover".
std::string LinkamStage::handlerName(int axis) const { return fmt::format("{} linkam mover", axis); }

std::vector<HandlerPtr> LinkamStage::getHandlers() {
  // The callbacks hold the stage weakly, so handlers do not keep it alive. Once it is gone, moves
  // do nothing and the position reads as 0.0.
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<LinkamStage>(weak.lock()); };
  std::vector<HandlerPtr> out;
  for (int axis : {0, 1}) {
    PositionerHandler::Callbacks cb;
    cb.moveAbsolute = [self](int axis, double pos) {
      if (auto s = self()) s->moveAbsolute(axis, pos);
    };
    cb.moveRelative = [self](int axis, double delta) {
      if (auto s = self()) s->moveRelative(axis, delta);
    };
    cb.getPosition = [self](int axis) {
      auto s = self();
      return s ? s->getPosition(axis) : 0.0;
    };
    cb.setSafety = [](int, double, bool) {};
    // Copied when the handlers are made, so the callback needs no live stage.
    std::vector<std::string> prims = primitives_;
    cb.getPrimitives = [prims] { return prims; };
    out.push_back(std::make_shared<PositionerHandler>(handlerName(axis), fmt::format("{} stage motion", axis), false, cb,
                                                      axis, std::vector<double>{1, 2, 5, 10, 50, 100, 200}, 3,
                                                      limits(axis), limits(axis)));
  }
  return out;
}

void LinkamStage::initialize() {
  // Fills the position cache before the handlers are used; a server that still cannot be reached
  // after the retries makes initialization fail here.
  readPosition();
  remote_->update();
}

void LinkamStage::makeInitialPublications() { startPositionUpdates(); }

void LinkamStage::finalizeInitialization() {
  std::weak_ptr<Device> weak = weak_from_this();
  // The event may arrive after the stage is gone, hence the weak pointer. The subscription is
  // recorded with the others for the destructor to remove.
  subscriptions_.emplace_back(events::INITIALIZATION_COMPLETE,
                              events::subscribe(events::INITIALIZATION_COMPLETE, [weak](const events::Event&) {
                                if (auto s = std::static_pointer_cast<LinkamStage>(weak.lock())) s->startStatusThread();
                              }));
}

void LinkamStage::onExit() {
  {
    // Set under the mutex that the loops hold while testing stop_, so the notification cannot fall
    // between a loop's test and its wait and get lost.
    std::lock_guard l(threadMutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // After the first call the thread is no longer joinable, so the later call from the destructor
  // passes over this.
  if (statusThread_.joinable()) {
    // A thread cannot join itself, so a call made on the status thread detaches it instead.
    if (statusThread_.get_id() == std::this_thread::get_id())
      statusThread_.detach();
    else
      statusThread_.join();
  }
}

// ---- moves and position ----

void LinkamStage::moveAbsolute(int axis, double position) {
  if (axis != 0 && axis != 1) return;
  // The server gets whole numbers, cut towards zero: 1234.9 is sent as 1234 and -0.5 as 0.
  Value target(static_cast<int64_t>(std::trunc(position)));
  {
    std::lock_guard l(xyLock_);
    // move_to takes X and Y together; the axis that is not to move is sent as an empty value.
    call("move_to", axis == 0 ? Value::List{target, Value()} : Value::List{Value(), target});
  }
  {
    std::lock_guard l(mutex_);
    targets_[axis] = target.asDouble();
  }
  // Asked for after the move was accepted, so a new loop's first question to the server already
  // follows the command. A loop that is running is made to go round again by the gate.
  startPositionUpdates();
}

void LinkamStage::moveRelative(int axis, double delta) {
  // A zero delta returns before the position is looked up, so it costs no server call.
  if (delta == 0 || (axis != 0 && axis != 1)) return;
  // The start point is the cached position when there is one. From 100.7 a delta of 5 gives 105.7,
  // which moveAbsolute() sends as 105.
  moveAbsolute(axis, getPosition(axis) + delta);
}

// Asks the server only while nothing has been cached; after that the value is as fresh as the last
// readPosition(). An axis other than 1 reads X.
double LinkamStage::getPosition(int axis) {
  {
    std::lock_guard l(mutex_);
    if (position_) return (*position_)[axis == 1 ? 1 : 0];
  }
  return readPosition()[axis == 1 ? 1 : 0];
}

std::array<double, 2> LinkamStage::readPosition() {
  Value position;
  // Only a lost connection is retried, and without a pause. With LINKAM_POSITION_RETRIES at 5
  // there are at most six calls, and the sixth loss is passed on; other errors leave at once.
  for (int attempt = 0;; ++attempt) {
    try {
      position = call("get_position");
      break;
    } catch (const remote::ConnectionLostError&) {
      if (attempt >= LINKAM_POSITION_RETRIES) throw;
    }
  }
  const Value* x = position.get(Value("X"));
  const Value* y = position.get(Value("Y"));
  if (!x || !y || !x->isNumber() || !y->isNumber())
    throw std::runtime_error(fmt::format("{}: get_position returned {}, not a map with X and Y", name, position.repr()));
  std::array<double, 2> out{x->asDouble(), y->asDouble()};
  // The cache is touched only after the reply has been checked, so a malformed one leaves the
  // previous position in place.
  std::lock_guard l(mutex_);
  position_ = out;
  return out;
}

void LinkamStage::startPositionUpdates() {
  // The gate admits one loop at a time. A refused caller has still left its request there, which
  // keeps the running loop from ending too early.
  if (!gate_.enter()) return;
  // The thread owns a reference, so the stage stays alive until the loop has finished.
  auto self = std::static_pointer_cast<LinkamStage>(shared_from_this());
  callInNewThread(name + " position", [self] { self->positionLoop(); });
}

// The loop ends in three ways: the stage rests with no new request pending, stop_ is set, or a
// call throws. The gate is released in each case, otherwise later moves could not start a loop.
void LinkamStage::positionLoop() {
  try {
    while (true) {
      // Asked before the position is read, so that the last position published is one taken
      // after the stage came to rest.
      bool moving = call("is_moving").truthy();
      auto position = readPosition();
      for (int axis : {0, 1}) events::publish(events::STAGE_MOVER, {handlerName(axis), axis, position[axis]});
      // finish() is asked only at rest. It refuses when a move came in meanwhile, and the loop
      // then waits one period and reads again.
      if (!moving && gate_.finish()) break;
      std::unique_lock l(threadMutex_);
      // True means that stop_ is set; a plain timeout gives false and leads to the next round.
      if (wake_.wait_for(l, std::chrono::duration<double>(positionPeriod), [&] { return stop_; })) {
        gate_.abandon();
        break;
      }
    }
  } catch (...) {
    gate_.abandon();
    reportCurrentException(fmt::format("{}: position updates stopped", name));
  }
  {
    std::lock_guard l(mutex_);
    // Reached after a failure or a stop too, so the targets are cleared and both axes are reported
    // as stopped however the loop ended.
    targets_ = {};
  }
  for (int axis : {0, 1}) events::publish(events::STAGE_STOPPED, {handlerName(axis)});
}

// ---- panel actions ----

void LinkamStage::setLight(bool on) { call("set_light", {on}); }
void LinkamStage::setCondensor(bool on) { call("set_condensor", {on}); }
void LinkamStage::refillChamber() { call("refill_chamber"); }
void LinkamStage::refillDewar() { call("refill_dewar"); }

// The accepted names are those of LINKAM_REFILLS; another name throws before anything is sent.
void LinkamStage::refill(const std::string& refillName) {
  if (refillName == "sample")
    refillChamber();
  else if (refillName == "external")
    refillDewar();
  else
    throw std::invalid_argument(fmt::format("{} has no refill '{}'", name, refillName));
}

// ---- status ----

void LinkamStage::setClock(std::function<double()> now) {
  std::lock_guard l(mutex_);
  now_ = std::move(now);
}

void LinkamStage::setStatusWatcher(StatusWatcher watcher) {
  std::lock_guard l(mutex_);
  watcher_ = std::move(watcher);
}

Value::Map LinkamStage::status() const {
  std::lock_guard l(mutex_);
  return status_;
}

// Builds the panel's view from one copied status and one clock reading, so all refills are judged
// at the same moment. Missing entries show as disabled, 0.0 or light off.
LinkamPanelState LinkamStage::panelState() const {
  Value::Map status;
  double now;
  {
    std::lock_guard l(mutex_);
    status = status_;
    // The clock runs with mutex_ held, so a function given to setClock() must not call back into
    // methods that lock it.
    now = now_();
  }
  LinkamPanelState state;
  const Value* connected = status.find(Value("connected"));
  state.enabled = connected && connected->truthy();
  for (size_t i = 0; i < LINKAM_TEMPERATURES.size(); ++i)
    state.temperatures[i] = numberOr(status, std::string("t_") + LINKAM_TEMPERATURES[i], 0.0);
  const Value* light = status.find(Value("light"));
  state.light = light && light->truthy();
  Value refills;
  if (const Value* r = status.find(Value("refills"))) refills = *r;
  for (size_t i = 0; i < LINKAM_REFILLS.size(); ++i) {
    // A reply without a usable refills map still gives a view for each refill, made from an empty
    // record.
    const Value* record = refills.isMap() ? refills.get(Value(LINKAM_REFILLS[i])) : nullptr;
    state.refills[i] = refillView(record ? *record : Value(), now);
  }
  return state;
}

void LinkamStage::logTemperatures(const Value::Map& status, double now) {
  std::vector<Value> temperatures;
  for (const char* t : LINKAM_TEMPERATURES) {
    const Value* v = status.find(Value(std::string("t_") + t));
    temperatures.push_back(v ? *v : Value());
  }
  // A row is written only when some temperature differs from the last logged row. The check time
  // below moves on either way, so steady temperatures are compared once per interval and not in
  // each round.
  if (!lastLogged_ || *lastLogged_ != temperatures) {
    logger_->log(temperatures);
    lastLogged_ = temperatures;
  }
  lastLogCheck_ = now;
}

bool LinkamStage::pollStatus() {
  Value reply;
  try {
    reply = call("get_status");
  } catch (const remote::CommunicationError& e) {
    // Lost, refused or timed out: this round is skipped and the panel left as it was.
    log::debug("{}", e.what());
    return false;
  }
  // A wrong kind of reply is a fault rather than a skipped round: it is thrown, and statusLoop()
  // reports it.
  if (!reply.isMap()) throw std::runtime_error(fmt::format("{}: get_status returned {}, not a map", name, reply.repr()));
  const Value::Map& fresh = reply.asMap();
  const Value* connected = fresh.find(Value("connected"));
  bool isConnected = connected && connected->truthy();
  bool logNow = false;
  Value::Map merged;
  double now;
  {
    std::lock_guard l(mutex_);
    now = now_();
    // A connected reply is merged key by key, so keys it leaves out keep their last value. A
    // disconnected one changes just the flag, and the last temperatures and refills stay
    // available.
    if (isConnected) {
      for (const auto& [k, v] : fresh) status_.set(k, v);
      // The first connected round checks at once. With an interval of 30 and a check at 100, a
      // round at 130 does not check again but one at 131 does.
      logNow = !lastLogCheck_ || now - *lastLogCheck_ > logInterval;
    } else {
      status_.set(Value("connected"), Value(false));
    }
    merged = status_;
  }
  if (isConnected) {
    // Run for each connected round, so the position is refreshed even when no move was ordered
    // here.
    startPositionUpdates();
    if (logNow) logTemperatures(merged, now);
  }
  StatusWatcher watcher;
  {
    // Copied and then called without the lock: panelState() takes mutex_ itself and would deadlock
    // under it.
    std::lock_guard l(mutex_);
    watcher = watcher_;
  }
  if (watcher) watcher(panelState());
  return true;
}

void LinkamStage::startStatusThread() {
  std::lock_guard l(threadMutex_);
  // One thread per stage; since stop_ is not reset, none can be started after onExit().
  if (statusThread_.joinable() || stop_) return;
  statusThread_ = startThread(name + " status", [this] { statusLoop(); });
}

bool LinkamStage::statusThreadRunning() const {
  // The cast is needed because threadMutex_ is not mutable, and locking it changes nothing a
  // caller can see.
  auto* self = const_cast<LinkamStage*>(this);
  std::lock_guard l(self->threadMutex_);
  return statusThread_.joinable() && !stop_;
}

// Polls at once, then waits statusPeriod after each round, so a slow server call lengthens the
// cycle instead of piling up rounds.
void LinkamStage::statusLoop() {
  while (true) {
    try {
      pollStatus();
    } catch (...) {
      // A fault of one round (the server refused the call) must not end the polling.
      reportCurrentException(fmt::format("{}: status not read", name));
    }
    std::unique_lock l(threadMutex_);
    if (wake_.wait_for(l, std::chrono::duration<double>(statusPeriod), [&] { return stop_; })) return;
  }
}

// ---- panel ----

void LinkamStage::setPanelMaker(PanelMaker maker) {
  std::lock_guard l(gMakerMutex);
  gMaker = std::move(maker);
}

wxWindow* LinkamStage::makeUI(wxWindow* parent) {
  PanelMaker maker;
  {
    // The maker is copied so that it runs without the mutex and may itself call setPanelMaker().
    // Without a maker the result is null.
    std::lock_guard l(gMakerMutex);
    maker = gMaker;
  }
  return maker ? maker(parent, std::static_pointer_cast<LinkamStage>(shared_from_this())) : nullptr;
}

}  // namespace vantrel
