/*
 * Talks to an FPGA board over TCP, one command and one answer at a time, and reads its state from
 * a separate status receiver. command and commandEntries turn arguments into text and pass it to
 * exchange, which connects if needed, writes, waits for the reply and checks it. commandMutex_
 * guards the socket and io_ throughout. A transport failure closes the socket, and a closed socket
 * is what makes the next exchange connect again. The state queries read status_, which is empty
 * until startStatus.
 */
#include "vantrel/devices/fpgaConnection.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <array>
#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "vantrel/util/clock.h"
#include "vantrel/util/jsonValue.h"

namespace vantrel {

namespace {

// A missing field or one that is not a number compares as unequal.
bool isNumberEqual(const std::optional<Value>& v, double x) { return v && v->isNumber() && v->asDouble() == x; }

}  // namespace

FPGAConnection::FPGAConnection(FPGASettings settings) : settings_(std::move(settings)), socket_(io_) {}

FPGAConnection::~FPGAConnection() {
  status_.reset();
  asio::error_code ignored;
  socket_.close(ignored);
}

std::string FPGAConnection::where() const { return fmt::format("{}:{}", settings_.address, settings_.sendPort); }

// Runs the operation just started and returns false if it outlasts the time-out. restart is needed
// because an io_context that has run out of work stays stopped. After a time-out the second run
// matters: the handlers write to local variables of the caller, so they must have finished before
// this returns.
bool FPGAConnection::runWithin() {
  io_.restart();
  io_.run_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(settings_.timeout)));
  if (io_.stopped()) return true;
  // Out of time: closing the socket ends the operation, whose handler then runs.
  asio::error_code ignored;
  socket_.close(ignored);
  io_.restart();
  io_.run();
  return false;
}

// Does not return. The caller holds commandMutex_.
void FPGAConnection::fail(const std::string& message) {
  asio::error_code ignored;
  socket_.close(ignored);
  throw std::runtime_error(fmt::format("{}: {}", settings_.deviceName, message));
}

void FPGAConnection::connect() {
  std::lock_guard lock(commandMutex_);
  connectLocked();
}

bool FPGAConnection::connected() const {
  std::lock_guard lock(commandMutex_);
  return socket_.is_open();
}

// The caller holds commandMutex_, which is not recursive; connect() and exchange() both come here
// with it locked.
void FPGAConnection::connectLocked() {
  asio::error_code ec;
  if (socket_.is_open()) socket_.close(ec);
  asio::ip::tcp::resolver resolver(io_);
  auto endpoints = resolver.resolve(settings_.address, std::to_string(settings_.sendPort), ec);
  if (ec) fail(fmt::format("Failed to create socket.\nThe board's address {} is unknown: {}", where(), ec.message()));
  ec = asio::error::would_block;
  asio::async_connect(socket_, endpoints, [&ec](const asio::error_code& e, const asio::ip::tcp::endpoint&) { ec = e; });
  // The time-out is tested before ec, which by then holds only the error caused by closing the
  // socket.
  if (!runWithin())
    fail(fmt::format("Failed to establish connection.\nIts board at {} did not answer within {} s.", where(),
                     settings_.timeout));
  if (ec) fail(fmt::format("Failed to establish connection.\nIts board at {}: {}", where(), ec.message()));
  // Sends small commands at once instead of letting TCP gather them. The result is not checked:
  // the connection works without the option.
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

// The arguments are converted before exchange is entered, so a floating-point one throws with the
// connection untouched.
Value::Map FPGAConnection::command(int code, const std::vector<fpga::Argument>& args) {
  return exchange(code, fpga::arguments(args), args.size());
}

Value::Map FPGAConnection::commandEntries(int code, const std::vector<uint64_t>& entries) {
  return exchange(code, fpga::arguments(entries), entries.size());
}

// One lock covers both the write and the reply, so that two threads cannot receive each other's
// answers.
Value::Map FPGAConnection::exchange(int code, const std::string& args, size_t count) {
  const std::string head = fpga::header(code, count);
  std::lock_guard lock(commandMutex_);
  // After a failure the stream may be out of step with the board: a new connection starts clean.
  if (!socket_.is_open()) connectLocked();

  asio::error_code ec = asio::error::would_block;
  // The buffers only refer to head and args, which must stay alive until runWithin returns.
  std::array<asio::const_buffer, 2> message{asio::buffer(head), asio::buffer(args)};
  asio::async_write(socket_, message, [&ec](const asio::error_code& e, size_t) { ec = e; });
  if (!runWithin())
    fail(fmt::format("Send messageCluster failed.\nIts board at {} took more than {} s to take command {}.", where(),
                     settings_.timeout, code));
  if (ec) fail(fmt::format("Send messageCluster failed.\nThe connection to its board at {} was lost: {}", where(), ec.message()));

  std::array<char, fpga::MAX_REPLY> reply;
  size_t size = 0;
  ec = asio::error::would_block;
  socket_.async_read_some(asio::buffer(reply), [&](const asio::error_code& e, size_t n) {
    ec = e;
    size = n;
  });
  if (!runWithin())
    fail(fmt::format("Its board at {} did not answer command {} within {} s.", where(), code, settings_.timeout));
  if (ec == asio::error::eof)
    fail(fmt::format("Its board at {} closed the connection instead of answering command {}.", where(), code));
  if (ec) fail(fmt::format("The connection to its board at {} was lost waiting for the answer to command {}: {}", where(), code, ec.message()));

  std::string_view text(reply.data(), size);
  // With exceptions switched off, malformed text gives a discarded value, so it is reported with
  // the board's address like any other bad reply.
  auto json = nlohmann::ordered_json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    fail(fmt::format("We received a TCP error when confirming command {}: its board at {} answered '{}'.", code,
                     where(), text));
  Value::Map answer = valueFromJson(json).asMap();
  // Only a Boolean true signals an error; a missing status or one of another type passes. The
  // answer arrived whole, so the socket stays open, unlike after fail().
  if (const Value* status = answer.find(Value("status")); status && status->isBool() && status->asBool())
    throw std::runtime_error(
        fmt::format("{}: There has been an FPGA error: {} (command {})", settings_.deviceName, text, code));
  return answer;
}

void FPGAConnection::reInit(const std::optional<std::string>& unit) {
  if (!unit)
    command(fpga::REINIT);
  else if (*unit == "ipAddress")
    command(fpga::REINIT_HOST);
  else if (*unit == "fpga")
    command(fpga::REINIT_FPGA);
  else
    throw std::invalid_argument(fmt::format("{}: there is no unit '{}' to re-initialise (\"ipAddress\" or \"fpga\").",
                                            settings_.deviceName, *unit));
}

// Flattens the pairs in order: index set 2, digital (0, 10) and analogue (0, 4), (4, 9) are sent
// as 2, 0, 10, 0, 4, 4, 9.
void FPGAConnection::sendStartStopIndexes(int64_t indexSet, std::pair<int64_t, int64_t> digital,
                                          const std::vector<std::pair<int64_t, int64_t>>& analog) {
  std::vector<fpga::Argument> args{indexSet, digital.first, digital.second};
  for (const auto& [start, stop] : analog) {
    args.emplace_back(start);
    args.emplace_back(stop);
  }
  command(fpga::SEND_START_STOP_INDEXES, args);
}

void FPGAConnection::startStatus(std::function<void()> onDone, double pause) {
  status_ = std::make_unique<FPGAStatus>(settings_.deviceName, settings_.localAddress, settings_.receivePort,
                                         std::move(onDone), pause);
  // Lets lostReason measure silence from here until a first status is heard.
  statusStarted_ = std::chrono::steady_clock::now();
}

// Also false before startStatus and while the field has not been received.
bool FPGAConnection::isIdle() const {
  return status_ && isNumberEqual(status_->field("Action State"), 3);
}

bool FPGAConnection::isAborted() const {
  if (!status_) return false;
  auto v = status_->field("Aborted");
  return v && v->truthy();
}

// Each part is an empty Value when there is no status or its field is missing.
std::pair<Value, Value> FPGAConnection::error() const {
  if (!status_) return {};
  return {status_->field("Error code").value_or(Value()), status_->field("Error Description").value_or(Value())};
}

// Polls every 0.1 s. The state is tested before the deadline, so a time-out of 0 still returns
// true for a board that is already idle.
bool FPGAConnection::waitUntilMainStateIdle(double timeout) {
  Clock& c = clock();
  const auto deadline = c.now() + Clock::seconds(timeout);
  while (!(status_ && isNumberEqual(status_->field("FPGA Main State"), 3))) {
    if (c.now() >= deadline) return false;
    c.sleepFor(Clock::seconds(0.1));
  }
  return true;
}

// Returns an empty string when no loss is found. The lock is only tried, so a check does not wait
// behind a command; in that case the status alone decides.
std::string FPGAConnection::lostReason(double statusSilence) {
  {
    std::unique_lock lock(commandMutex_, std::try_to_lock);
    // A command in progress finds out for itself.
    if (lock.owns_lock()) {
      if (!socket_.is_open()) return "it is not connected";
      char byte;
      // Peeking leaves waiting bytes for the next read, and MSG_DONTWAIT keeps the call from
      // blocking. A result of 0 means the other end has closed; EAGAIN means an open connection
      // with nothing to read.
      ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      std::string reason;
      if (n == 0)
        reason = "the board closed the connection";
      else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        reason = std::strerror(errno);
      if (!reason.empty()) {
        asio::error_code ignored;
        // Closed so that the next command opens a new connection.
        socket_.close(ignored);
        return reason;
      }
    }
  }
  if (status_) {
    auto last = status_->lastHeard();
    // With a limit of 5 s and no status yet, the board counts as lost once more than 5 s have
    // passed since startStatus.
    auto since = std::chrono::steady_clock::now() - last.value_or(statusStarted_);
    if (since > Clock::seconds(statusSilence))
      return fmt::format("no status from the board for more than {} s", statusSilence);
  }
  return {};
}

}  // namespace vantrel
