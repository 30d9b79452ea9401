#pragma once
// A controller on loopback that speaks a line-based text protocol: it reads commands ending in a
// line feed, records them, and answers each with what the test's responder says (or nothing).
// It greets each new connection if told to, and can be told to answer late, answer garbage, drop
// the connection or stop answering, the way controllers fail.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testsupport {

class FakeTextController {
 public:
  // The reply to one command line (without its line feed), or nothing for no reply.
  using Responder = std::function<std::optional<std::string>(const std::string& line)>;
  enum class Fault { NONE, LATE, GARBAGE, DROP, SILENT };

  explicit FakeTextController(Responder responder, std::string greeting = {});
  ~FakeTextController();
  FakeTextController(const FakeTextController&) = delete;
  FakeTextController& operator=(const FakeTextController&) = delete;

  uint16_t port() const { return port_; }
  // The next `count` commands meet the fault (SILENT and DROP with count -1: until cleared).
  void setFault(Fault fault, int count = 1);
  void setLateBy(double seconds) { lateBy_ = seconds; }
  std::vector<std::string> received() const;
  void clearReceived();
  int connections() const { return connections_; }
  // Waits (at most `timeout` seconds) until `predicate` holds for the commands received.
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& predicate, double timeout = 20);

 private:
  void serve();
  void handleLine(int client, const std::string& line, bool& dropped);

  Responder responder_;
  std::string greeting_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<double> lateBy_{0.5};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
  Fault fault_ = Fault::NONE;
  int faultCount_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace vantrel::testsupport
