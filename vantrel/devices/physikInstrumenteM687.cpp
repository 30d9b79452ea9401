/*
 * Moves a two-axis stage by text commands over a serial line and reports where it is. A move
 * records its target in motionTargets_, checks the path against the banned zones, sends the
 * command and starts a thread that reads the position until the stage rests, then clears the
 * targets and publishes the stop. A command refused for want of a reference can lead, with the
 * user's consent, to homing and one repeat. Methods ending in Locked expect xyLock_ to be held, so
 * that a command, its reply and its error check stay together.
 */
#include "vantrel/devices/physikInstrumenteM687.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "vantrel/devices/piControllerErrors.h"
#include "vantrel/devices/serialLine.h"
#include "vantrel/devices/stageDeviceUi.h"
#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/format.h"
#include "vantrel/util/threads.h"

namespace vantrel {
namespace {

// Here `port` names a serial device, not the network port the base class reads it as.
DeviceConfigMap withoutPort(DeviceConfigMap config) {
  config.erase("port");
  return config;
}

std::string trimmed(std::string_view text) {
  size_t a = text.find_first_not_of(" \t\r\n"), b = text.find_last_not_of(" \t\r\n");
  return a == std::string_view::npos ? std::string() : std::string(text.substr(a, b - a + 1));
}

// The whole trimmed text must be a number: ' 2 ' gives 2, while '2a', '1.5' and an empty text give
// nothing.
std::optional<int> parseInteger(std::string_view text) {
  std::string t = trimmed(text);
  int value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

std::optional<double> parseNumber(std::string_view text) {
  std::string t = trimmed(text);
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!trimmed(line).empty()) out.push_back(trimmed(line));
  return out;
}

// Replies are quoted in messages; control bytes would garble them.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c < 32 || c > 126)
      out += fmt::format("\\x{:02x}", c);
    else
      out += char(c);
  }
  return out;
}

// Closes the busy dialog however homing ends.
struct BusyDialog {
  BusyDialog(const StageDeviceUi& ui, const std::string& title, const std::string& message) : ui(ui) {
    if (ui.openBusy) ui.openBusy(title, message);
  }
  ~BusyDialog() {
    if (ui.closeBusy) ui.closeBusy();
  }
  void pulse() const {
    if (ui.pulseBusy) ui.pulseBusy();
  }
  // A reference: the StageDeviceUi must be declared before the dialog and outlive it.
  const StageDeviceUi& ui;
};

}  // namespace

struct PhysikInstrumenteM687::Reply {
  std::string text;
  bool complete = false;
};

PhysikInstrumenteM687::PhysikInstrumenteM687(std::string name, DeviceConfigMap config)
    : StageDevice(std::move(name), withoutPort(config)) {
  if (const Value* port = config.find("port")) {
    portName_ = port->isString() ? port->asString() : port->str();
    this->config.set("port", Value(portName_));
  }
  convertTypedKeys({{"baud", KeyType::INT}, {"timeout", KeyType::FLOAT}, {"homingtimeout", KeyType::FLOAT}});
  checkRange("baud", 0, 4000000, true);
  checkRange("timeout", 0, 3600, true);
  checkRange("homingtimeout", 0, 86400, true);
  if (const Value* v = this->config.find("baud")) baud_ = unsigned(v->asInt());
  if (const Value* v = this->config.find("timeout")) timeout_ = v->asDouble();
  if (const Value* v = this->config.find("homingtimeout")) homingTimeout_ = v->asDouble();

  std::optional<XYRectangle> limits = parseIntegerRectangle(configText("softlimits"));
  if (!limits) {
    std::printf("No softlimits section setting default limits\n");
    std::fflush(stdout);
    limits = XYRectangle{{-67500, -42500}, {67500, 42500}};
  }
  softLimits_ = *limits;
  try {
    // Unlike the limits above, zones that cannot be parsed stop the device from being created
    // rather than give way to a default.
    bannedZones_ = parseRectangles(configText("bannedzones"));
  } catch (const std::exception& e) {
    throw std::invalid_argument(fmt::format("Device '{}': key 'bannedzones': {}", this->name, e.what()));
  }
  line_ = std::make_unique<SerialLine>(portName_, baud_);

  // The event handlers hold a bare this, so the destructor must unsubscribe every id stored here.
  subscriptions_.emplace_back(events::PROGRAM_EXIT,
                              events::subscribe(events::PROGRAM_EXIT, [this](const events::Event&) { onExit(); }));
  subscriptions_.emplace_back(events::USER_ABORT,
                              events::subscribe(events::USER_ABORT, [this](const events::Event&) { onAbort(); }));
  subscriptions_.emplace_back(MACRO_STAGE_XY_DRAW_EVENT,
                              events::subscribe(MACRO_STAGE_XY_DRAW_EVENT, [this](const events::Event&) {
                                drawBannedZones();
                              }));
}

PhysikInstrumenteM687::~PhysikInstrumenteM687() {
  for (auto& [event, id] : subscriptions_) events::unsubscribe(event, id);
}

std::string PhysikInstrumenteM687::handlerName(int axis) const { return fmt::format("{} PI mover", axis); }

std::string PhysikInstrumenteM687::failureText(const std::string& what) const {
  return fmt::format("{}: {}", name, what);
}

void PhysikInstrumenteM687::ensureOpenLocked() {
  if (line_->isOpen()) return;
  if (portName_.empty()) throw std::runtime_error(failureText("no serial port configured (key 'port')"));
  line_->open();
}

void PhysikInstrumenteM687::initialize() {
  sendXYCommand("SVO 1 1");
  sendXYCommand("SVO 2 1");
  // Fills the cached position, from which moves take their starting point and relative moves their
  // base.
  getXYPosition();
}

void PhysikInstrumenteM687::makeInitialPublications() { startPositionUpdates(); }

std::string PhysikInstrumenteM687::sendXYCommand(const std::string& command, int numExpectedLines,
                                                 bool shouldCheckErrors) {
  // Held through the error check and a possible homing and repeat, so no other command can come
  // between.
  std::lock_guard lock(xyLock_);
  return commandLocked(command, numExpectedLines, shouldCheckErrors, true).text;
}

PhysikInstrumenteM687::Reply PhysikInstrumenteM687::commandLocked(const std::string& command, int numExpectedLines,
                                                                  bool shouldCheckErrors, bool mayHome) {
  Reply reply;
  try {
    ensureOpenLocked();
    // A reply that came after its read timed out would otherwise pass for the next command's.
    line_->drain();
    line_->write(command + "\n");
    SerialLine::Reply r = line_->readLines(numExpectedLines, timeout_);
    reply = {std::move(r.text), r.complete};
  } catch (const SerialLineError& e) {
    throw std::runtime_error(failureText(e.what()));
  }
  // The controller refused the command for want of a reference: once homed, it is given again, so
  // that the caller's move happens rather than passing for done.
  if (shouldCheckErrors && checkErrorsLocked(command, mayHome))
    return commandLocked(command, numExpectedLines, shouldCheckErrors, false);
  return reply;
}

// Returns false when the controller reports no error and true when the stage was homed and the
// command must be given again; every other outcome throws. The repeat comes with mayHome false, so
// one command leads to at most one homing.
bool PhysikInstrumenteM687::checkErrorsLocked(const std::string& command, bool mayHome) {
  SerialLine::Reply r;
  try {
    line_->write("ERR?\n");
    r = line_->readLines(1, timeout_);
  } catch (const SerialLineError& e) {
    throw std::runtime_error(failureText(e.what()));
  }
  if (r.text.empty())
    throw std::runtime_error(failureText(fmt::format("no reply from the XY stage controller to [ERR?] after [{}]",
                                                     command)));
  std::optional<int> code = r.complete ? parseInteger(r.text) : std::nullopt;
  if (!code)
    throw std::runtime_error(failureText(fmt::format(
        "the XY stage controller's error code after [{}] is unreadable: [{}]", command, printable(r.text))));
  if (*code == PI_NOT_REFERENCED && mayHome) {
    StageDeviceUi ui = stageDeviceUi();
    bool allowed = ui.askPermission && ui.askPermission(HOMING_QUESTION);
    // Declined or failed, the command did not run: that is the caller's failure.
    if (allowed && homeMotorsLocked()) return true;
  } else if (!isPiControllerError(*code)) {
    return false;
  }
  throw std::runtime_error(
      fmt::format("Error issuing command [{}] to the XY stage controller: {}", command, describePiError(*code)));
}

// Switches both servos on, starts the reference move, polls until the controller reports no motion
// and then asks whether each axis is referenced. An axis that is not gives a message and false; a
// serial failure, an unreadable status or a time-out throws.
bool PhysikInstrumenteM687::homeMotorsLocked() {
  line_->drain();
  // mayHome is false here, because a refusal for want of a reference would otherwise call this
  // method from within itself.
  commandLocked("SVO 1 1", 1, true, false);
  commandLocked("SVO 2 1", 1, true, false);
  try {
    line_->write("FRF\n");
  } catch (const SerialLineError& e) {
    throw std::runtime_error(failureText(e.what()));
  }
  {
    StageDeviceUi ui = stageDeviceUi();
    // The dialog lives to the end of this block, so it is closed before the outcome is asked for
    // and shown, also when an exception leaves the loop.
    BusyDialog busy(ui, "Busy...", "Homing stage");
    auto deadline = clock().now() + Clock::seconds(homingTimeout_);
    while (true) {
      SerialLine::Reply r;
      try {
        // One byte without a line feed asks for the motion status; 0 means that nothing moves.
        line_->write(std::string(1, '\x05'));
        r = line_->readLines(1, timeout_);
      } catch (const SerialLineError& e) {
        throw std::runtime_error(failureText(e.what()));
      }
      std::optional<int> moving = r.complete ? parseInteger(r.text) : std::nullopt;
      if (!moving)
        throw std::runtime_error(failureText(fmt::format(
            "homing the XY stage: the controller's motion status is unreadable: [{}]", printable(r.text))));
      // Tested before the deadline, so homing that has just finished counts even when the time is
      // up.
      if (*moving == 0) break;
      if (clock().now() >= deadline)
        throw std::runtime_error(
            failureText(fmt::format("the XY stage did not finish homing within {} s", formatFloat(homingTimeout_))));
      busy.pulse();
      clock().sleepFor(Clock::seconds(HOMING_POLL_SECONDS));
    }
  }
  std::string states;
  try {
    line_->write("FRF?\n");
    states = line_->readUntilQuiet(timeout_);
  } catch (const SerialLineError& e) {
    throw std::runtime_error(failureText(e.what()));
  }
  std::string report;
  std::vector<std::string> axes = lines(states);
  // No answer at all says nothing about the axes: that is no success.
  if (axes.empty()) report += "The XY stage controller did not say whether its motors are homed.\n";
  for (const std::string& axis : axes) {
    size_t eq = axis.find('=');
    std::string which = trimmed(axis.substr(0, eq));
    // '1=1' gives axis 1 and state 1, a homed motor; '2=0' is reported, and so is a line without
    // '=', whose state is left empty.
    std::string state = eq == std::string::npos ? std::string() : trimmed(axis.substr(eq + 1));
    if (state != "1") report += fmt::format("There was a problem homing motor {}.\n", printable(which));
  }
  if (!report.empty()) {
    events::publish(events::SHOW_MESSAGE, {Value(report)});
    return false;
  }
  // Homing moved the stage, so its position must be read anew. The thread's first read has to wait
  // for xyLock_, which is held until the refused command has been repeated.
  startPositionUpdates();
  events::publish(events::SHOW_MESSAGE, {Value("Homing successful.")});
  return true;
}

std::array<double, 2> PhysikInstrumenteM687::getXYPosition() {
  Reply reply;
  {
    std::lock_guard lock(xyLock_);
    reply = commandLocked("POS?", 2, false, false);
  }
  if (reply.text.empty())
    throw std::runtime_error(failureText("no reply from the XY stage controller to [POS?]"));
  std::vector<std::string> got = lines(reply.text);
  std::array<std::optional<double>, 3> byControllerAxis;  // indexed 1 and 2
  if (reply.complete && got.size() == 2) {
    for (size_t i = 0; i < 2; ++i) {
      size_t eq = got[i].find('=');
      // The lines must come as axis 1, then axis 2: with '2=3.5' first, axis 1 stays empty and the
      // reading is refused.
      if (eq != std::string::npos && parseInteger(got[i].substr(0, eq)) == int(i) + 1)
        byControllerAxis[i + 1] = parseNumber(got[i].substr(eq + 1));
    }
  }
  if (!byControllerAxis[1] || !byControllerAxis[2])
    throw std::runtime_error(
        failureText(fmt::format("unreadable position from the XY stage controller: [{}]", printable(reply.text))));
  // The controller's numbers are 1000 times smaller than the program's. With a sign of -1, 12.5
  // becomes -12500, and moveXYAbsolute turns -12500 back into 12.5.
  std::array<double, 2> now;
  // "+ 0.0" turns the sign flip's -0 into 0, which displays read as "0.00", not "-0.00".
  for (size_t axis = 0; axis < 2; ++axis)
    now[axis] = *byControllerAxis[size_t(AXIS_MAP[axis])] * 1000 * AXIS_SIGN[axis] + 0.0;
  // A lock of its own lets cachedPosition answer while a serial exchange holds xyLock_.
  // moveXYAbsolute takes this one inside xyLock_, so taking them in the reverse order could
  // deadlock.
  std::lock_guard l(cacheMutex_);
  position_ = now;
  return now;
}

std::array<double, 2> PhysikInstrumenteM687::cachedPosition() const {
  std::lock_guard l(cacheMutex_);
  return position_;
}

// An axis counts as moving while its target is set, that is until the update thread ends or the
// move fails.
bool PhysikInstrumenteM687::isMoving(int axis) const {
  std::lock_guard lock(xyLock_);
  return motionTargets_[size_t(axis)].has_value();
}

void PhysikInstrumenteM687::moveXYAbsolute(int axis, double position) {
  size_t a = size_t(axis);
  {
    std::lock_guard lock(xyLock_);
    // A second move for an axis still under way is dropped without an error.
    if (motionTargets_[a]) return;
    motionTargets_[a] = position;
    std::array<double, 2> from = cachedPosition();
    XYPoint start{from[0], from[1]};
    // The other axis may be moving too, so its target belongs to the path: from (0, 0) with Y
    // bound for 2000, a move of X to 1000 is checked as a line to (1000, 2000).
    XYPoint end{motionTargets_[0].value_or(from[0]), motionTargets_[1].value_or(from[1])};
    for (const XYRectangle& zone : bannedZones_) {
      if (pathCrossesZone(start, end, zone)) {
        // The refused target must go, or the axis would turn down every later move.
        motionTargets_[a].reset();
        throw std::runtime_error(
            fmt::format("Moving axis {} to {} would pass through unsafe zone", axis, position));
      }
    }
  }
  try {
    // xyLock_ was released above because sendXYCommand takes it itself; the target already set
    // keeps a second move of this axis out meanwhile.
    sendXYCommand(fmt::format("MOV {} {:.6f}", AXIS_MAP[a], AXIS_SIGN[a] * position / 1000));
  } catch (...) {
    // The stage did not take the move: a target left behind would block every later one.
    std::lock_guard lock(xyLock_);
    motionTargets_[a].reset();
    throw;
  }
  startPositionUpdates();
}

void PhysikInstrumenteM687::moveXYRelative(int axis, double delta) {
  if (delta == 0) return;
  moveXYAbsolute(axis, cachedPosition()[size_t(axis)] + delta);
}

void PhysikInstrumenteM687::startPositionUpdates() {
  // The thread's shared pointer keeps the stage alive until its loop ends. shared_from_this needs
  // an existing owner, so this cannot be called from the constructor.
  auto self = std::static_pointer_cast<PhysikInstrumenteM687>(shared_from_this());
  callInNewThread("PI stage position", [self] { self->sendXYPositionUpdates(); });
}

void PhysikInstrumenteM687::sendXYPositionUpdates() {
  auto stopped = [this] {
    {
      // Targets are cleared before the stop is published, so a subscriber can order the next move
      // at once; the lock is released by then.
      std::lock_guard lock(xyLock_);
      motionTargets_ = {};
    }
    for (int axis : {0, 1}) events::publish(events::STAGE_STOPPED, {Value(handlerName(axis))});
  };
  std::array<double, 2> previous = cachedPosition();
  try {
    while (true) {
      std::array<double, 2> now = getXYPosition();
      // The changes of both axes are added: 3 in X and -2 in Y make 5, which is compared with
      // SETTLED_TRAVEL.
      if (std::abs(now[0] - previous[0]) + std::abs(now[1] - previous[1]) < SETTLED_TRAVEL) break;
      for (int axis : {0, 1})
        events::publish(events::STAGE_MOVER, {Value(handlerName(axis)), Value(axis), Value(now[size_t(axis)])});
      previous = now;
      clock().sleepFor(Clock::seconds(POSITION_UPDATE_PAUSE_SECONDS));
    }
  } catch (...) {
    // Without readings nobody can tell when the move ends; leaving the targets set would refuse
    // every later move. The failure is told first, so that whoever hears of the stop knows why.
    reportCurrentException(failureText("reading the XY stage position while it moves"));
    stopped();
    return;
  }
  stopped();
}

std::vector<HandlerPtr> PhysikInstrumenteM687::getHandlers() {
  // The handlers hold the stage weakly and do not keep it alive; a call after its end throws.
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] {
    auto stage = std::static_pointer_cast<PhysikInstrumenteM687>(weak.lock());
    if (!stage) throw std::runtime_error("The PI stage device is gone");
    return stage;
  };
  PositionerHandler::Callbacks cb;
  cb.moveAbsolute = [self](int axis, double position) { self()->moveXYAbsolute(axis, position); };
  cb.moveRelative = [self](int axis, double delta) { self()->moveXYRelative(axis, delta); };
  cb.getPosition = [self](int axis) { return self()->getXYPosition(axis); };
  cb.setSafety = [](int, double, bool) {};
  cb.getPrimitives = [self] { return self()->getPrimitives(); };
  const std::vector<double> steps = {0.1, 0.2, 0.5, 1, 2, 5, 10, 50, 100, 500, 1000, 5000};
  std::vector<HandlerPtr> out;
  for (int axis : {0, 1}) {
    PositionerHandler::Limits limits =
        axis == 0 ? PositionerHandler::Limits{softLimits_.first.x, softLimits_.second.x}
                  : PositionerHandler::Limits{softLimits_.first.y, softLimits_.second.y};
    out.push_back(std::make_shared<PositionerHandler>(handlerName(axis), fmt::format("{} stage motion", axis), false,
                                                      cb, axis, steps, 3, limits, limits));
  }
  return out;
}

void PhysikInstrumenteM687::drawBannedZones() const {
  if (bannedZones_.empty()) return;
  StageDeviceUi ui = stageDeviceUi();
  if (!ui.fillQuad) return;
  // The corners go round the rectangle: (0, 0) to (10, 5) is drawn as (0, 0), (0, 5), (10, 5),
  // (10, 0); another order could cross the edges.
  for (const XYRectangle& z : bannedZones_)
    ui.fillQuad({XYPoint{z.first.x, z.first.y}, XYPoint{z.first.x, z.second.y}, XYPoint{z.second.x, z.second.y},
                 XYPoint{z.second.x, z.first.y}},
                BANNED_ZONE_COLOUR);
}

void PhysikInstrumenteM687::onAbort() {
  try {
    // The targets are left alone here: the update thread clears them once it sees the stage at
    // rest.
    sendXYCommand("HLT");
  } catch (...) {
    reportCurrentException(failureText("stopping the XY stage"));
  }
}

void PhysikInstrumenteM687::onExit() {
  try {
    sendXYCommand("SVO 1 0");
    sendXYCommand("SVO 2 0");
  } catch (...) {
    reportCurrentException(failureText("switching the XY stage's servos off"));
  }
  // Reached even when the servo commands failed, so the line is closed in any case, and the lock
  // keeps that from happening in the middle of an exchange.
  std::lock_guard lock(xyLock_);
  line_->close();
}

}  // namespace vantrel
