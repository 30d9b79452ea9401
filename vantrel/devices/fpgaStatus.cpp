/*
 * Runs one asynchronous loop on a thread of its own: receive() waits for a datagram, handle()
 * turns it into the current status, and a timer pauses before the next receive(). The constructor
 * binds the socket and queues the first receive before it starts the thread, because io_.run()
 * returns at once when it has no work. Other threads read the status under mutex_.
 */
#include "vantrel/devices/fpgaStatus.h"

#include <fmt/format.h>

#include <asio/ip/address.hpp>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "vantrel/util/jsonValue.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace vantrel {

FPGAStatus::FPGAStatus(std::string deviceName, const std::string& localAddress, uint16_t port,
                       std::function<void()> onDone, double pause)
    : deviceName_(std::move(deviceName)),
      onDone_(std::move(onDone)),
      pause_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(pause))),
      socket_(io_),
      timer_(io_) {
  asio::error_code ec;
  auto address = asio::ip::make_address(localAddress, ec);
  if (ec)
    throw std::invalid_argument(
        fmt::format("{}: '{}' is not an address of this computer to receive status on: {}", deviceName_, localAddress,
                    ec.message()));
  asio::ip::udp::endpoint local(address, port);
  socket_.open(local.protocol(), ec);
  if (ec) throw std::runtime_error(fmt::format("{}: Failed to create socket. Error code: {}", deviceName_, ec.message()));
  socket_.bind(local, ec);
  if (ec)
    throw std::runtime_error(fmt::format("{}: Failed to bind address {}:{} to receive its board's status.\n{}",
                                         deviceName_, localAddress, port, ec.message()));
  // With port 0 the system picks the port, so the number is read back from the bound socket.
  port_ = socket_.local_endpoint().port();
  receive();
  thread_ = startDaemonThread(deviceName_ + " status", [this] { io_.run(); });
}

FPGAStatus::~FPGAStatus() {
  // Makes run() return without waiting for another datagram; the join then keeps the socket, timer
  // and buffer alive until no handler can use them.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void FPGAStatus::receive() {
  socket_.async_receive_from(asio::buffer(buffer_), sender_, [this](const asio::error_code& ec, size_t size) {
    // Leaving without setting the timer ends the loop. After any other error the loop goes on with
    // the next pause.
    if (ec == asio::error::operation_aborted) return;
    if (ec)
      log::error("{}: Error receiving status datagram: {}", deviceName_, ec.message());
    else
      handle(size);
    // Half the board's heartbeat: at most one datagram per pause is read.
    timer_.expires_after(pause_);
    timer_.async_wait([this](const asio::error_code& e) {
      if (!e) receive();
    });
  });
}

void FPGAStatus::handle(size_t size) {
  std::string_view text(buffer_.data(), size);
  // The `false` makes malformed text come back as a discarded value instead of an exception.
  auto json = nlohmann::ordered_json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    log::error("{}: Could not serialize status datagram: {}", deviceName_, text);
    return;
  }
  Value::Map status = valueFromJson(json).asMap();
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    lastHeard_ = std::chrono::steady_clock::now();
    // Only a change to "done" ends a run, so the first datagram, with nothing to compare to, never
    // does, even if it says "done".
    if (current_) {
      const Value* event = status.find(Value("Event"));
      const Value* kept = current_->find(Value("Event"));
      Value now = event ? *event : Value();
      if (now != (kept ? *kept : Value()) && now == Value("done")) {
        done = true;
        // Emptied, so that a "done" in the next datagram counts as a new end.
        status.set(Value("Event"), Value(""));
      }
    }
    current_ = std::move(status);
  }
  // The lock is released by now, so the call-back may call field() or record(), which take the
  // same non-recursive mutex.
  if (done && onDone_) {
    try {
      onDone_();
    } catch (...) {
      reportCurrentException(deviceName_ + " status");
    }
  }
}

std::optional<Value> FPGAStatus::field(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (current_)
    if (const Value* v = current_->find(Value(key))) return *v;
  log::warning("{}: its board's status has no field '{}'", deviceName_, key);
  return std::nullopt;
}

Value::Map FPGAStatus::record() const {
  std::lock_guard lock(mutex_);
  return current_ ? *current_ : Value::Map{};
}

bool FPGAStatus::heard() const {
  std::lock_guard lock(mutex_);
  return current_.has_value();
}

std::optional<std::chrono::steady_clock::time_point> FPGAStatus::lastHeard() const {
  std::lock_guard lock(mutex_);
  return lastHeard_;
}

}  // namespace vantrel
