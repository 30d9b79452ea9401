#pragma once
// A stand-in for the M-687's motion controller on the far end of a pseudo-terminal: it keeps
// the two axes' positions in millimetres, moves them over a few position polls, homes, keeps
// the last error code for "ERR?", and records every byte it receives. It can be told to answer
// late, answer garbage, report an error, stop answering, or drop the line and come back.
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace vantrel::testsupport {

class PiM687Fake {
 public:
  PiM687Fake();
  ~PiM687Fake();
  PiM687Fake(const PiM687Fake&) = delete;
  PiM687Fake& operator=(const PiM687Fake&) = delete;

  // What the driver opens: a link to the current pseudo-terminal that reconnect() moves.
  std::string port() const { return link_; }

  std::string received() const;
  void clearReceived();
  // Waits up to `seconds` until the received bytes contain `text`.
  bool waitForReceived(const std::string& text, double seconds = 10);
  // Waits up to `seconds` until every reply, late ones included, has been sent and has reached
  // the driver's end, unread.
  bool waitUntilDelivered(double seconds = 10);

  // Controller axes 1 and 2, in millimetres.
  void setPosition(int controllerAxis, double mm);
  double position(int controllerAxis) const;
  // Unreferenced axes refuse to move (code 5) until homed with FRF.
  void setReferenced(bool referenced);
  bool referenced() const;
  // A move reaches its target on this many-th position poll.
  void setMoveSteps(int polls);
  // Homing reports motion for this many status polls (the byte 5); 0 never ends.
  void setHomingPolls(int polls);
  // FRF? reports this axis as not referenced after homing (0: none).
  void setHomingFailsOn(int controllerAxis);

  // The next "ERR?" reports `code` instead of the real state.
  void failNextCommand(int code);
  void setReplyDelay(double seconds);
  void setGarbage(bool garbage);
  void setSilent(bool silent);
  // Commands starting with `verb` get no reply and change nothing.
  void ignore(const std::string& verb);
  // Closes the controller's end: the driver's reads and writes fail, and the port cannot be opened.
  void dropConnection();
  // A new pseudo-terminal behind the same port().
  void reconnect();

 private:
  using Clock = std::chrono::steady_clock;
  void openTerminal();
  void closeTerminal();
  void serve();
  void handle(const std::string& command);
  void reply(std::string text);
  void advanceMotion();

  std::string dir_, link_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int master_ = -1, slave_ = -1;
  bool stop_ = false;
  std::thread server_;

  std::string received_;
  std::string lineBuffer_;
  std::deque<std::pair<Clock::time_point, std::string>> outgoing_;

  std::array<double, 3> position_{0, 0, 0};  // indexed by controller axis
  std::array<double, 3> target_{0, 0, 0};
  std::array<int, 3> stepsLeft_{0, 0, 0};
  std::array<bool, 3> servo_{false, false, false};
  std::array<bool, 3> referenced_{false, true, true};  // indexed by controller axis
  int moveSteps_ = 3;
  int homingPolls_ = 2;
  int homingLeft_ = 0;
  int homingFailsOn_ = 0;
  int error_ = 0;
  int forcedError_ = 0;
  double delay_ = 0;
  bool garbage_ = false;
  bool silent_ = false;
  std::set<std::string> ignored_;
};

}  // namespace vantrel::testsupport
