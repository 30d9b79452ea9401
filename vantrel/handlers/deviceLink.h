#pragma once
// Whether the server behind a device can be reached. A device whose hardware sits in a device
// server gives its handlers one link; while the server is down (never reached) or lost (a call
// failed on the connection), every handler call but switching the device on fails at once with
// one message naming the device, the address tried and the reason, instead of each call waiting
// for its own time-out. Switching the device on goes to the server and, when it answers, makes
// the link usable again.
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

class DeviceUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DeviceLink {
 public:
  enum class State { UNTRIED, CONNECTED, DOWN, LOST };

  // `remedy`: what the user does to reach the server again, the last sentence of the message.
  DeviceLink(std::string deviceName, std::string address, std::string remedy = SWITCH_ON);
  static constexpr const char* SWITCH_ON = "Switch the device on to reconnect.";
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  const std::string deviceName;
  const std::string address;
  const std::string remedy;

  State state() const;
  std::string reason() const;
  // UNTRIED or CONNECTED: calls may go to the server.
  bool usable() const;

  // A call reached the server.
  void markReached();
  // A call failed on the connection (refused, reset, timed out): DOWN when the server has never
  // answered, LOST when it had. The first failure is logged with the device, address and reason.
  void markFailed(const std::string& reason);

  // Throws DeviceUnavailableError (the text of describe()) unless usable.
  void check() const;
  // "<device> is unavailable: its server at <address> could not be reached (<reason>). <remedy>"
  // (or "the connection ... was lost"); empty text while usable.
  std::string describe() const;

  // Called on every change of state, outside the link's lock, on the thread that made it.
  void onChange(std::function<void(State)> watcher);

  static std::string toStr(State state);

 private:
  void changed(State state);

  mutable std::mutex mutex_;
  State state_ = State::UNTRIED;
  bool everReached_ = false;
  std::string reason_;
  std::vector<std::function<void(State)>> watchers_;
};

}  // namespace vantrel
