/*
 * Simulates a two-axis motion controller at the far end of a pseudo-terminal. The thread in
 * serve() reads the driver's bytes and cuts them into commands; handle() changes the simulated
 * state and queues answers through reply(), and the same loop writes them once they are due.
 * Motion is counted in queries, not seconds: a move advances on position and status queries,
 * homing on status queries alone. The state is shared with the test's threads under one mutex,
 * which serve() releases while it polls and reads. handle(), reply() and advanceMotion() expect it
 * to be held already.
 */
#include "devices/fakes/piM687Fake.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace vantrel::testsupport {
namespace {

// The controller's travel (mm): targets beyond it get code 7.
constexpr double TRAVEL = 75;

}  // namespace

PiM687Fake::PiM687Fake() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-pi-XXXXXX").string();
  // mkdtemp() replaces the X's in place, so each fake gets a directory, and with it a link, of its
  // own.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make the fake controller's directory");
  dir_ = pattern;
  link_ = dir_ + "/ttyPI";
  std::lock_guard l(mutex_);
  openTerminal();
  server_ = std::thread([this] { serve(); });
}

PiM687Fake::~PiM687Fake() {
  {
    // The lock ends before the join: serve() must take the mutex again to see stop_, so joining
    // with it held would deadlock.
    std::lock_guard l(mutex_);
    stop_ = true;
  }
  server_.join();
  closeTerminal();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void PiM687Fake::openTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("cannot make a pseudo-terminal");
  std::string slavePath = ptsname(master_);
  // Held open so that the controller's end never sees a hang-up between the driver's opens; raw,
  // so that no byte is echoed or translated before the driver sets the line up.
  slave_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  termios raw{};
  tcgetattr(slave_, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave_, TCSANOW, &raw);
  std::error_code ignored;
  // create_symlink() fails if the name exists, as it does when reconnect() is called without a
  // drop before it.
  std::filesystem::remove(link_, ignored);
  std::filesystem::create_symlink(slavePath, link_);
}

void PiM687Fake::closeTerminal() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  // With -1 in both, a second close does nothing, as when the destructor follows dropConnection(),
  // and serve() knows there is no terminal to poll.
  slave_ = master_ = -1;
}

std::string PiM687Fake::received() const {
  std::lock_guard l(mutex_);
  return received_;
}

void PiM687Fake::clearReceived() {
  std::lock_guard l(mutex_);
  received_.clear();
}

bool PiM687Fake::waitForReceived(const std::string& text, double seconds) {
  std::unique_lock l(mutex_);
  return changed_.wait_for(l, std::chrono::duration<double>(seconds),
                           [&] { return received_.find(text) != std::string::npos; });
}

bool PiM687Fake::waitUntilDelivered(double seconds) {
  std::unique_lock l(mutex_);
  // The terminal hands written bytes on asynchronously: count what waits at the driver's end.
  return changed_.wait_for(l, std::chrono::duration<double>(seconds), [&] {
    int unread = 0;
    // An empty queue only shows that the replies were written. The unread count must be above zero
    // too, so this does not hold once the driver has read everything.
    return outgoing_.empty() && slave_ >= 0 && ::ioctl(slave_, FIONREAD, &unread) == 0 && unread > 0;
  });
}

void PiM687Fake::setPosition(int controllerAxis, double mm) {
  std::lock_guard l(mutex_);
  // The target moves along and the steps are cleared, so a move under way is abandoned instead of
  // pulling the axis away again.
  position_.at(size_t(controllerAxis)) = target_.at(size_t(controllerAxis)) = mm;
  stepsLeft_.at(size_t(controllerAxis)) = 0;
}

double PiM687Fake::position(int controllerAxis) const {
  std::lock_guard l(mutex_);
  return position_.at(size_t(controllerAxis));
}

void PiM687Fake::setReferenced(bool referenced) {
  std::lock_guard l(mutex_);
  referenced_ = {false, referenced, referenced};
}

bool PiM687Fake::referenced() const {
  std::lock_guard l(mutex_);
  return referenced_[1] && referenced_[2];
}

void PiM687Fake::setMoveSteps(int polls) {
  std::lock_guard l(mutex_);
  moveSteps_ = polls;
}

void PiM687Fake::setHomingPolls(int polls) {
  std::lock_guard l(mutex_);
  homingPolls_ = polls;
}

void PiM687Fake::setHomingFailsOn(int controllerAxis) {
  std::lock_guard l(mutex_);
  homingFailsOn_ = controllerAxis;
}

void PiM687Fake::failNextCommand(int code) {
  std::lock_guard l(mutex_);
  forcedError_ = code;
}

void PiM687Fake::setReplyDelay(double seconds) {
  std::lock_guard l(mutex_);
  delay_ = seconds;
}

void PiM687Fake::setGarbage(bool garbage) {
  std::lock_guard l(mutex_);
  garbage_ = garbage;
}

void PiM687Fake::setSilent(bool silent) {
  std::lock_guard l(mutex_);
  silent_ = silent;
}

void PiM687Fake::ignore(const std::string& verb) {
  std::lock_guard l(mutex_);
  ignored_.insert(verb);
}

void PiM687Fake::dropConnection() {
  std::lock_guard l(mutex_);
  closeTerminal();
  // Unplugged: the name goes too, so that no other terminal that takes the number is opened.
  std::error_code ignored;
  std::filesystem::remove(link_, ignored);
  outgoing_.clear();
}

void PiM687Fake::reconnect() {
  std::lock_guard l(mutex_);
  closeTerminal();
  openTerminal();
  // Half a command from the old line must not be joined to the first one from the new.
  lineBuffer_.clear();
  outgoing_.clear();
}

void PiM687Fake::serve() {
  std::unique_lock l(mutex_);
  while (!stop_) {
    // Replies that are due go out; the wait is until the next one or a short poll.
    auto now = Clock::now();
    // Only the front is checked, so replies keep their order even if a later one was queued with a
    // shorter delay.
    while (!outgoing_.empty() && outgoing_.front().first <= now && master_ >= 0) {
      const std::string& bytes = outgoing_.front().second;
      [[maybe_unused]] ssize_t written = ::write(master_, bytes.data(), bytes.size());
      outgoing_.pop_front();
      changed_.notify_all();
    }
    // At most 20 ms pass before the loop looks again at stop_ and the terminal; a reply due in 7
    // ms shortens the wait to 7.
    int waitMs = 20;
    if (!outgoing_.empty())
      waitMs = std::clamp(int(std::chrono::duration_cast<std::chrono::milliseconds>(outgoing_.front().first - now).count()),
                          0, 20);
    // Copied under the lock, since dropConnection() and reconnect() can change master_ while the
    // mutex is free during the wait.
    int fd = master_;
    l.unlock();
    pollfd p{fd, POLLIN, 0};
    int ready = fd >= 0 ? ::poll(&p, 1, waitMs) : (::poll(nullptr, 0, waitMs), 0);
    char buffer[256];
    ssize_t n = 0;
    if (ready > 0 && (p.revents & POLLIN)) n = ::read(fd, buffer, sizeof buffer);
    l.lock();
    // Waiters re-check on every round, also for what happens beyond this loop's sight.
    if (n <= 0 || fd != master_) {
      changed_.notify_all();
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) {
      char c = buffer[i];
      received_ += c;
      // The status query is a single byte without a line feed, so it is handled at once, but only
      // at the start of a line; within a command it counts as text.
      if (c == '\x05' && lineBuffer_.empty()) {
        handle(std::string(1, c));
      } else if (c == '\n') {
        handle(std::exchange(lineBuffer_, {}));
      } else {
        lineBuffer_ += c;
      }
    }
    changed_.notify_all();
  }
}

void PiM687Fake::reply(std::string text) {
  if (silent_) return;
  // Each line becomes one junk line, so a driver that reads two lines for POS? still gets two and
  // fails on their content, not on a timeout.
  if (garbage_) {
    std::string lines;
    for (char c : text)
      if (c == '\n') lines += "?#x=!\n";
    text = lines;
  }
  outgoing_.emplace_back(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay_)),
                         std::move(text));
}

void PiM687Fake::advanceMotion() {
  for (size_t axis : {1, 2}) {
    if (stepsLeft_[axis] <= 0) continue;
    // Each call covers an equal share of the way. From 0 to 9 in 3 steps: 0 + 9/3 = 3, then 3 +
    // 6/2 = 6, then the target itself, so no rounding error remains at the end.
    position_[axis] = --stepsLeft_[axis] == 0 ? target_[axis]
                                               : position_[axis] + (target_[axis] - position_[axis]) / (stepsLeft_[axis] + 1);
  }
}

void PiM687Fake::handle(const std::string& command) {
  std::istringstream words(command);
  std::string verb;
  words >> verb;
  // The bytes were recorded before this point, so an ignored command still shows in received().
  if (ignored_.count(verb)) return;
  if (command == "\x05") {
    // Taken before the countdown, so the query that completes homing still reports motion: with 2
    // polls the answers are 3, 3 and then 0. A count of -1 is never lowered, so homing does not
    // end.
    bool homing = homingLeft_ != 0;
    if (homingLeft_ > 0 && --homingLeft_ == 0) {
      position_ = target_ = {0, 0, 0};
      referenced_ = {false, homingFailsOn_ != 1, homingFailsOn_ != 2};
    }
    // A status query uses up a step just as a position query does: a 3-step move of axis 1 answers
    // 1, 1, 0.
    advanceMotion();
    // Bit 0 is axis 1 and bit 1 is axis 2; homing counts as both moving.
    int moving = homing ? 3 : (stepsLeft_[1] > 0 ? 1 : 0) | (stepsLeft_[2] > 0 ? 2 : 0);
    reply(fmt::format("{}\n", moving));
  } else if (verb == "ERR?") {
    reply(fmt::format("{}\n", forcedError_ ? forcedError_ : error_));
    // Reading clears both codes, so a forced one also wipes the real error it hid.
    forcedError_ = error_ = 0;
  } else if (verb == "POS?") {
    advanceMotion();
    reply(fmt::format("1={:.6f}\n2={:.6f}\n", position_[1], position_[2]));
  } else if (verb == "SVO") {
    int axis = 0, on = 0;
    if (words >> axis >> on && (axis == 1 || axis == 2))
      servo_[size_t(axis)] = on != 0;
    else
      error_ = 15;
    reply("\n");
  } else if (verb == "MOV") {
    int axis = 0;
    double mm = 0;
    // The axis is checked first because the tests after it index arrays with it. A refused move
    // leaves target and steps as they were.
    if (!(words >> axis >> mm) || (axis != 1 && axis != 2))
      error_ = 15;
    else if (!referenced_[size_t(axis)] || !servo_[size_t(axis)])
      error_ = 5;
    else if (std::abs(mm) > TRAVEL)
      error_ = 7;
    else {
      target_[size_t(axis)] = mm;
      stepsLeft_[size_t(axis)] = moveSteps_;
    }
    reply("\n");
  } else if (verb == "HLT") {
    target_ = position_;
    stepsLeft_ = {0, 0, 0};
    error_ = 10;
    reply("\n");
  } else if (verb == "FRF") {
    // Unlike SVO, MOV and HLT, this sends no reply, not even an empty line; the outcome shows in
    // the status byte, ERR? and FRF?.
    if (!servo_[1] || !servo_[2])
      error_ = 5;
    else
      homingLeft_ = homingPolls_ > 0 ? homingPolls_ : -1;
  } else if (verb == "FRF?") {
    reply(fmt::format("1={}\n2={}\n", referenced_[1] ? 1 : 0, referenced_[2] ? 1 : 0));
  } else {
    error_ = 2;
    reply("\n");
  }
}

}  // namespace vantrel::testsupport
