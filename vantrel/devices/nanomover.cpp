/*
 * Drives a three-axis stage through its server and publishes where it is. Start-up connects, reads
 * the position and homes a stage that reports zero on all axes; after that a move is sent as a
 * named call while a background loop reads and publishes x and y until they rest. Two positions
 * share one mutex: current_, set by reads and by the server's pushes, is what the rest of the
 * program sees, while cache_ holds the last read alone and serves to detect rest. Calls throw
 * until the connection has a proxy.
 */
#include "vantrel/devices/nanomover.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <thread>

#include "vantrel/devices/connection.h"
#include "vantrel/devices/namedCall.h"
#include "vantrel/devices/remoteSettings.h"
#include "vantrel/events.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/userConfig.h"

namespace vantrel {

namespace {

// Guards the question hook, which all stages share and which is read on the exercise thread.
std::mutex gAskMutex;
Nanomover::Ask gAsk;

void say(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

double wallClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Reads limits such as "((0, 100), (0, 100), (0, 25))": the outer pattern splits the text into
// three pairs, the inner one reads each pair. Only whole numbers are accepted, so "(0, 2.5)" gives
// nullopt, as does a minimum above its maximum; equal ends are allowed.
std::optional<NanomoverLimits> parseNanomoverLimits(const std::string& text) {
  static const std::regex pairPattern(R"(\s*\(\s*([+-]?\d+)\s*,\s*([+-]?\d+)\s*\)\s*)");
  static const std::regex whole(
      R"(\s*\((\s*\([^()]*\)\s*),(\s*\([^()]*\)\s*),(\s*\([^()]*\)\s*)\)\s*)");
  std::smatch outer;
  if (!std::regex_match(text, outer, whole)) return std::nullopt;
  NanomoverLimits limits;
  for (int axis = 0; axis < 3; ++axis) {
    std::string pairText = outer[axis + 1].str();
    std::smatch pair;
    if (!std::regex_match(pairText, pair, pairPattern)) return std::nullopt;
    // The pattern does not bound the number of digits, so stod can still throw for a value out of
    // range.
    try {
      limits[axis] = {std::stod(pair[1].str()), std::stod(pair[2].str())};
    } catch (...) {
      return std::nullopt;
    }
    if (limits[axis].first > limits[axis].second) return std::nullopt;
  }
  return limits;
}

StatusLight nanomoverLight(double z) {
  if (z < NANOMOVER_Z_DOWN) return {"Stage DOWN", {255, 0, 0}};
  if (z > NANOMOVER_Z_DOWN && z < NANOMOVER_Z_UP) return {"Stage middle", {255, 255, 0}};
  return {"Stage up", {170, 170, 170}};
}

void Nanomover::setAsk(Ask ask) {
  std::lock_guard l(gAskMutex);
  gAsk = std::move(ask);
}

Nanomover::Nanomover(std::string name_, DeviceConfigMap config_) : Device(std::move(name_), std::move(config_)) {
  convertTypedKeys({{"timeout", KeyType::FLOAT}});
  checkRange("timeout", 0, 3600, true);
  timeout_ = hasConfig("timeout") ? config.at("timeout").asDouble() : REMOTE_DEVICE_TIMEOUT;
  // `port` is dereferenced without a check from here on, so a device lacking it must not be
  // constructed.
  if (ipAddress.empty() || !port)
    throw std::invalid_argument(fmt::format("Device '{}' needs the keys 'ipaddress' and 'port' of its server", name));
  std::optional<NanomoverLimits> configured;
  // A text that does not parse has the same effect as a missing key: limits_ keeps its default
  // values.
  if (hasConfig("softlimits")) configured = parseNanomoverLimits(configText("softlimits"));
  if (configured)
    limits_ = *configured;
  else
    say("No softlimits section setting default limits");
  connection_ = std::make_shared<Connection>("nano", ipAddress, *port);
}

Nanomover::~Nanomover() {
  // The subscribed callbacks hold weak pointers, so they do not keep the device from reaching this
  // point.
  for (auto& [event, id] : subscriptions_) events::unsubscribe(event, id);
}

Value Nanomover::call(const char* method, Value::List args) {
  auto proxy = connection_->proxy();
  if (!proxy) throw std::runtime_error(fmt::format("{}: not connected to its server at {}:{}", name, ipAddress, *port));
  return namedCall(*proxy, name, method, std::move(args));
}

std::string Nanomover::handlerName(int axis) const { return fmt::format("{} nanomover", axis); }

// With limits of 1000 to 5000 an axis has its middle at (1000 + 5000) / 2 = 3000, where half the
// travel would give 2000.
std::array<double, 2> Nanomover::middle() const {
  // Measured from each axis's minimum, so that a travel not starting at 0 has its middle inside it.
  return {(limits_[0].first + limits_[0].second) / 2, (limits_[1].first + limits_[1].second) / 2};
}

std::vector<HandlerPtr> Nanomover::getHandlers() {
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<Nanomover>(weak.lock()); };
  std::vector<HandlerPtr> out;
  for (int axis : {0, 1, 2}) {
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
    cb.setSafety = [self](int axis, double value, bool isMax) {
      if (auto s = self()) s->setSafety(axis, value, isMax);
    };
    std::vector<double> steps = {0.1, 0.2, 0.5, 1, 2, 5, 10, 50, 100, 500, 1000};
    // The z axis gets three finer steps, put in front so that the list stays in ascending order.
    if (axis == 2) steps.insert(steps.begin(), {0.01, 0.02, 0.05});
    out.push_back(std::make_shared<PositionerHandler>(handlerName(axis), fmt::format("{} stage motion", axis), false, cb,
                                                      axis, steps, 3, limits_[axis], limits_[axis]));
  }
  return out;
}

void Nanomover::initialize() {
  std::weak_ptr<Device> weak = weak_from_this();
  connection_->connect(
      [weak](const Value::List& args) {
        if (auto s = std::static_pointer_cast<Nanomover>(weak.lock())) s->receiveData(args);
      },
      timeout_);
  // Must follow connect, since call() needs the proxy. Homing runs on this thread, so initialize
  // returns only after the stage has come to rest in the middle.
  auto position = readPosition();
  if (position == std::array<double, 3>{0, 0, 0}) home();
}

void Nanomover::makeInitialPublications() {
  // The light is announced with an empty text first; publishPosition then fills in its text and
  // colour.
  events::publish("new status light", {NANOMOVER_LIGHT, ""});
  publishPosition();
}

void Nanomover::finalizeInitialization() {
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<Nanomover>(weak.lock()); };
  // The ids are kept with their events because the destructor needs both to unsubscribe.
  subscriptions_.emplace_back(events::USER_ABORT, events::subscribe(events::USER_ABORT, [self](const events::Event&) {
                                if (auto s = self()) s->stop();
                              }));
  subscriptions_.emplace_back(
      events::INITIALIZATION_COMPLETE, events::subscribe(events::INITIALIZATION_COMPLETE, [self](const events::Event&) {
        // Its question and the moves that follow must not hold up the thread that published.
        auto s = self();
        if (!s) return;
        // The thread holds a shared pointer, which keeps the device alive until the question and
        // the moves are over.
        callInNewThread(s->name + " exercise", [s] {
          try {
            s->exerciseReminder(wallClock());
          } catch (...) {
            reportCurrentException(s->name + ": stage exercise");
          }
        });
      }));
}

void Nanomover::onExit() { connection_->disconnect(); }

// ---- moves and positions ----

void Nanomover::moveAbsolute(int axis, double position) {
  // The loop is started before the move is sent. If the call then throws, the loop still ends by
  // itself once two reads agree.
  startPositionUpdates();
  call("moveQEV_axis", {axis, position});
}

void Nanomover::moveRelative(int axis, double delta) {
  startPositionUpdates();
  call("moveQEV_dAxis", {axis, delta});
}

double Nanomover::getPosition(int axis) const {
  std::lock_guard l(mutex_);
  return current_.at(axis);
}

// Changes the limit on the server only. limits_ stays as it was, so middle() and exercise() go on
// using the values from construction.
void Nanomover::setSafety(int axis, double value, bool isMax) {
  call(isMax ? "setSafetyMaxQEV" : "setSafetyMinQEV", {axis, value});
}

void Nanomover::stop() { call("stopQEV"); }

std::array<double, 3> Nanomover::readPosition() {
  Value reply = call("posXYZ_QEV");
  // The reply is checked in full before anything is stored, so a malformed one leaves both
  // positions unchanged.
  if (!reply.isSequence() || reply.size() != 3 || !reply[0].isNumber() || !reply[1].isNumber() || !reply[2].isNumber())
    throw std::runtime_error(fmt::format("{}: posXYZ_QEV returned {}, not (x, y, z)", name, reply.repr()));
  std::array<double, 3> out{reply[0].asDouble(), reply[1].asDouble(), reply[2].asDouble()};
  std::lock_guard l(mutex_);
  cache_ = out;
  // A read is the stage's position as much as a pushed one: without this the position would
  // stay at its initial value until the server first pushed one.
  current_ = out;
  return out;
}

void Nanomover::publishPosition() {
  std::array<double, 3> position;
  {
    // Copies under the lock and publishes after it is released: a subscriber calling getPosition
    // on this thread would otherwise lock the same mutex twice.
    std::lock_guard l(mutex_);
    position = current_;
  }
  for (int axis = 0; axis < 3; ++axis) events::publish(events::STAGE_MOVER, {handlerName(axis), axis, position[axis]});
  StatusLight light = nanomoverLight(position[2]);
  events::publish(events::UPDATE_STATUS_LIGHT,
                  {NANOMOVER_LIGHT, light.text, Value::tuple({light.colour[0], light.colour[1], light.colour[2]})});
}

void Nanomover::receiveData(const Value::List& args) {
  if (args.empty() || !args[0].isString() || args[0].asString() != "nanoMotionStatus") return;
  std::array<double, 3> position;
  // The position comes either as one sequence, ("nanoMotionStatus", (x, y, z), ...), or spread
  // out, ("nanoMotionStatus", x, y, z, ...). Messages with another first argument were dropped
  // above.
  if (args.size() >= 2 && args[1].isSequence() && args[1].size() == 3)
    for (size_t i = 0; i < 3; ++i) position[i] = args[1][i].asDouble();
  else if (args.size() >= 4)
    for (size_t i = 0; i < 3; ++i) position[i] = args[i + 1].asDouble();
  else
    throw std::runtime_error(fmt::format("{}: motion status without a position", name));
  {
    std::lock_guard l(mutex_);
    // cache_ is left alone on purpose of the rest check: it compares reads with reads, and a push
    // between two of them must not make a moving stage look still.
    current_ = position;
  }
  publishPosition();
  if (args.back().isString() && args.back().asString() == "allStopped")
    for (int axis = 0; axis < 3; ++axis) events::publish(events::STAGE_STOPPED, {handlerName(axis)});
}

void Nanomover::startPositionUpdates() {
  // One loop at a time: two loops reading in turn would each see part of the motion and could
  // take a moving stage for one at rest.
  if (!gate_.enter()) return;
  auto self = std::static_pointer_cast<Nanomover>(shared_from_this());
  callInNewThread(name + " position", [self] {
    try {
      self->positionLoop(&self->gate_);
    } catch (...) {
      // Gives back the gate taken by enter(), since a loop that failed never reached finish().
      self->gate_.abandon();
      reportCurrentException(self->name + ": position updates stopped");
    }
  });
}

void Nanomover::positionLoop(LoopGate* gate) {
  while (true) {
    // The pause comes first: the move is sent after the loop starts, and a read taken before the
    // stage has started would look like a stage at rest.
    std::this_thread::sleep_for(std::chrono::duration<double>(positionPeriod));
    std::array<double, 3> before;
    {
      // The previous read has to be copied now, because readPosition overwrites cache_.
      std::lock_guard l(mutex_);
      before = cache_;
    }
    auto now = readPosition();
    // Rest means that x and y together changed by less than the threshold between reads: from (10,
    // 20) to (10.3, 20.1) the change is 0.4. The z axis is not looked at. When finish() returns
    // false the loop goes on reading, and a null gate skips that question.
    if (std::abs(now[0] - before[0]) + std::abs(now[1] - before[1]) < NANOMOVER_REST_CHANGE &&
        (!gate || gate->finish())) {
      for (int axis : {0, 1}) events::publish(events::STAGE_STOPPED, {handlerName(axis)});
      return;
    }
    for (int axis : {0, 1}) events::publish(events::STAGE_MOVER, {handlerName(axis), axis, now[axis]});
  }
}

// Runs the loop on the caller's thread, outside the gate, so it blocks until rest and passes a
// failed read on to the caller.
void Nanomover::waitForRest() { positionLoop(nullptr); }

void Nanomover::moveXYAndWait(double x, double y) {
  // An existing stage mover takes over the whole move, including the wait. Otherwise both axes are
  // started before waiting, and the calls are made directly because moveAbsolute would also start
  // the background loop.
  if (stageMover::exists()) {
    stageMover::get().goToXY({x, y}, true);
    return;
  }
  call("moveQEV_axis", {0, x});
  call("moveQEV_axis", {1, y});
  waitForRest();
}

void Nanomover::home() {
  say("Homing Nanomover");
  call("startQEV");
  // The search for home needs the stage started and has to come to rest before the move to the
  // middle is sent.
  call("findHome_QEV");
  waitForRest();
  readPosition();
  auto mid = middle();
  moveXYAndWait(mid[0], mid[1]);
}

void Nanomover::exerciseReminder(double now) {
  // Without a stored time `last` is 0, the start of the system clock's epoch, so the question is
  // due at once. Times are in seconds: a difference of 864000 gives 864000 / 86400 = 10 days.
  Value stored = userConfig::getValue(NANOMOVER_EXERCISE_KEY, Value(0));
  double last = stored.isNumber() ? stored.asDouble() : 0;
  double days = (now - last) / 86400;
  if (days <= NANOMOVER_EXERCISE_DAYS) return;
  Ask ask;
  {
    // The hook is copied so that the lock is not held while the user thinks about the answer.
    std::lock_guard l(gAskMutex);
    ask = gAsk;
  }
  std::string text = fmt::format(
      "It has been {:.1f} days since the stage was last exercised. Please exercise the stage regularly.\n\nExercise "
      "stage?",
      days);
  // Without a hook, or after a refusal, the stored time stays as it is and the question comes up
  // again at the next start.
  if (!ask || !ask(text, "Please exercise the stage")) return;
  exercise();
}

void Nanomover::exercise() {
  // The starting point is taken before the first move, so that the stage can be sent back to it at
  // the end.
  double x = getPosition(0), y = getPosition(1);
  for (int rep = 0; rep < NANOMOVER_EXERCISE_REPS; ++rep) {
    say(fmt::format("Rep {} of 5...", rep));
    // Going from the corner of both minimums to that of both maximums takes x and y through their
    // full travel in each repetition.
    moveXYAndWait(limits_[0].first, limits_[1].first);
    moveXYAndWait(limits_[0].second, limits_[1].second);
  }
  auto mid = middle();
  moveXYAndWait(mid[0], mid[1]);
  moveXYAndWait(x, y);
  say("Exercising complete. Thank you!");
  // Stored last: if a move throws, the exercise does not count and the reminder remains due.
  userConfig::setValue(NANOMOVER_EXERCISE_KEY, Value(wallClock()));
}

}  // namespace vantrel
