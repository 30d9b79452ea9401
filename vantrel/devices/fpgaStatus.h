#pragma once
// The FPGA board's status receiver: a thread that reads the board's JSON datagrams (several a
// second) from a bound UDP socket, keeps the latest as the current status and reports the end of
// a run ("Event": "done") through a call-back.
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "vantrel/util/value.h"

namespace vantrel {

class FPGAStatus {
 public:
  // Half of the board's 0.1 s heartbeat: the receiver reads at most one datagram per pause.
  static constexpr double PAUSE = 0.05;

  // Binds `localAddress`:`port` (port 0: any free port) and starts reading; fails, naming the
  // device, when the socket cannot be made or bound. `onDone` runs on the receiver's thread.
  FPGAStatus(std::string deviceName, const std::string& localAddress, uint16_t port, std::function<void()> onDone,
             double pause = PAUSE);
  ~FPGAStatus();
  FPGAStatus(const FPGAStatus&) = delete;
  FPGAStatus& operator=(const FPGAStatus&) = delete;

  uint16_t port() const { return port_; }
  // The field of the current status; no value (and the key is logged) when it is missing.
  std::optional<Value> field(const std::string& key) const;
  Value::Map record() const;
  // Whether any datagram has been read yet.
  bool heard() const;
  // When the last good datagram came (steady clock); none before the first.
  std::optional<std::chrono::steady_clock::time_point> lastHeard() const;

 private:
  void receive();
  void handle(size_t size);

  const std::string deviceName_;
  std::function<void()> onDone_;
  const std::chrono::steady_clock::duration pause_;
  asio::io_context io_;
  asio::ip::udp::socket socket_;
  asio::steady_timer timer_;
  asio::ip::udp::endpoint sender_;
  std::array<char, 1024> buffer_{};
  uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::optional<Value::Map> current_;
  std::optional<std::chrono::steady_clock::time_point> lastHeard_;
  std::thread thread_;
};

}  // namespace vantrel
