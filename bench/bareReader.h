#pragma once
// A reader of remote calls that answers the handshake and each call but decodes nothing, only
// counting bytes and calls: the limit a Python sender and the loopback connection set, against
// which the benchmarks compare the program's own receiving path.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/remote/message.h"
#include "vantrel/remote/messageIo.h"

namespace vantrel::bench {

class BareReader {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  BareReader() {
    remote::TcpSocket listener = remote::TcpSocket::listen("127.0.0.1", 0);
    port_ = listener.localPort();
    if (::pipe(stop_) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this, l = std::move(listener)]() mutable { run(std::move(l)); });
  }
  ~BareReader() {
    [[maybe_unused]] auto written = ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  BareReader(const BareReader&) = delete;
  BareReader& operator=(const BareReader&) = delete;

  std::string uri() const { return fmt::format("PYRO:listener@127.0.0.1:{}", port_); }
  size_t bytes() const { return bytes_.load(); }
  // Calls read in full (the handshake not counted).
  size_t calls() const { return calls_.load(); }
  // When the first and the latest call had been read in full.
  std::pair<TimePoint, TimePoint> callSpan() const {
    std::lock_guard lock(mutex_);
    return {firstCall_, lastCall_};
  }

 private:
  void run(remote::TcpSocket listener) {
    using namespace remote;
    while (true) {
      TcpSocket s = listener.accept(stop_[0]);
      if (!s.valid()) return;
      try {
        std::vector<std::byte> scratch(1 << 20);
        while (true) {
          std::byte header[HEADER_SIZE];
          s.recvExact(header, HEADER_SIZE, std::nullopt);
          MessageHeader h = decodeHeader(header);
          size_t left = h.annotationsSize + h.payloadSize;
          bytes_ += HEADER_SIZE + left;
          while (left > 0) {
            size_t n = std::min(left, scratch.size());
            s.recvExact(scratch.data(), n, std::nullopt);
            left -= n;
          }
          if (h.type == static_cast<uint16_t>(MessageType::Connect)) {
            Value meta = Value::map({{"methods", Value::list({"receiveData"})}, {"oneway", Value::list({})},
                                     {"attrs", Value::list({})}});
            writeMessage(s, makeMessage(MessageType::ConnectOk, flags::META_ON_CONNECT, h.seq,
                                        Value::map({{"handshake", "hello"}, {"meta", meta}})),
                         std::nullopt);
          } else {
            noteCall();
            writeMessage(s, makeMessage(MessageType::Result, 0, h.seq, Value()), std::nullopt);
          }
        }
      } catch (const std::exception&) {
        // the sender closed its connection
      }
    }
  }
  void noteCall() {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (calls_++ == 0) firstCall_ = now;
    lastCall_ = now;
  }

  uint16_t port_ = 0;
  int stop_[2] = {-1, -1};
  std::atomic<size_t> bytes_{0};
  std::atomic<size_t> calls_{0};
  mutable std::mutex mutex_;
  TimePoint firstCall_, lastCall_;
  std::thread thread_;
};

}  // namespace vantrel::bench
