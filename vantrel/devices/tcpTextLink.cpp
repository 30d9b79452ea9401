/*
 * Offers blocking calls on top of asynchronous asio operations: each starts one operation, then
 * runs the private io_context on the calling thread until it finishes or its time is up. Reads
 * take bytes left in pending_ before they touch the socket. Errors close the socket and throw; a
 * later send() then reconnects by itself, while a read on a closed socket fails.
 */
#include "vantrel/devices/tcpTextLink.h"

#include <fmt/format.h>

#include <array>
#include <asio/connect.hpp>
#include <asio/write.hpp>
#include <stdexcept>

namespace vantrel {

TcpTextLink::TcpTextLink(std::string deviceName, std::string address, uint16_t port, double timeout)
    : deviceName_(std::move(deviceName)), address_(std::move(address)), port_(port), timeout_(timeout), socket_(io_) {}

TcpTextLink::~TcpTextLink() { close(); }

std::string TcpTextLink::where() const { return fmt::format("{}:{}", address_, port_); }

void TcpTextLink::close() {
  asio::error_code ignored;
  socket_.close(ignored);
  pending_.clear();
}

void TcpTextLink::fail(const std::string& message) {
  close();
  throw std::runtime_error(fmt::format("{}: {}", deviceName_, message));
}

bool TcpTextLink::runWithin(double seconds, bool closeOnTimeout) {
  // A context that ran out of work stays stopped, and would return at once without this restart.
  io_.restart();
  io_.run_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
  // The context stops when no work is left, so being stopped here means that the handler has run.
  if (io_.stopped()) return true;
  // Out of time: cancelling (or closing) ends the operation, whose handler then runs.
  asio::error_code ignored;
  if (closeOnTimeout)
    socket_.close(ignored);
  else
    socket_.cancel(ignored);
  io_.restart();
  // The handlers write to local variables of the caller by reference, so the cancelled operation
  // must be run to its end before those go out of scope.
  io_.run();
  return false;
}

void TcpTextLink::connect() {
  // Also drops pending_, so bytes from an earlier connection are not read as part of the new one.
  close();
  asio::error_code ec;
  asio::ip::tcp::resolver resolver(io_);
  auto endpoints = resolver.resolve(address_, std::to_string(port_), ec);
  if (ec) fail(fmt::format("the controller's address {} is unknown: {}", where(), ec.message()));
  ec = asio::error::would_block;
  asio::async_connect(socket_, endpoints, [&ec](const asio::error_code& e, const asio::ip::tcp::endpoint&) { ec = e; });
  if (!runWithin(timeout_)) fail(fmt::format("the controller at {} did not answer within {} s", where(), timeout_));
  if (ec) fail(fmt::format("cannot connect to the controller at {}: {}", where(), ec.message()));
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  // The socket is open by now, so a hook that calls send() does not start another connect(). It
  // also runs when send() reconnects.
  if (onConnect_) onConnect_();
}

void TcpTextLink::drain() {
  pending_.clear();
  asio::error_code ec;
  while (socket_.is_open()) {
    // Only bytes that have already arrived are read, so draining does not wait. An error just ends
    // it and is left for the next operation to report.
    size_t waiting = socket_.available(ec);
    if (ec || waiting == 0) return;
    std::string discard(waiting, '\0');
    socket_.read_some(asio::buffer(discard), ec);
    if (ec) return;
  }
}

void TcpTextLink::send(const std::string& bytes) {
  if (!socket_.is_open()) connect();
  asio::error_code ec = asio::error::would_block;
  asio::async_write(socket_, asio::buffer(bytes), [&ec](const asio::error_code& e, size_t) { ec = e; });
  if (!runWithin(timeout_))
    fail(fmt::format("the controller at {} took more than {} s to take a command", where(), timeout_));
  if (ec) fail(fmt::format("the connection to the controller at {} was lost: {}", where(), ec.message()));
}

std::optional<std::string> TcpTextLink::readSome(size_t maxBytes, std::optional<double> timeout) {
  if (!pending_.empty()) {
    std::string out = pending_.substr(0, maxBytes);
    pending_.erase(0, out.size());
    return out;
  }
  if (!socket_.is_open()) fail(fmt::format("not connected to the controller at {}", where()));
  std::string buffer(maxBytes, '\0');
  size_t size = 0;
  asio::error_code ec = asio::error::would_block;
  socket_.async_read_some(asio::buffer(buffer), [&](const asio::error_code& e, size_t n) {
    ec = e;
    size = n;
  });
  // Silence is an answer of its own here (some commands have none): the caller decides. A late
  // answer is drained before the next command.
  if (!runWithin(timeout.value_or(timeout_), false)) return std::nullopt;
  if (ec == asio::error::eof) fail(fmt::format("the controller at {} closed the connection", where()));
  if (ec) fail(fmt::format("the connection to the controller at {} was lost: {}", where(), ec.message()));
  buffer.resize(size);
  return buffer;
}

std::optional<std::string> TcpTextLink::readLine(size_t maxBytes, std::optional<double> timeout) {
  std::string line;
  while (line.size() < maxBytes) {
    auto chunk = readSome(maxBytes - line.size(), timeout);
    if (!chunk) return std::nullopt;
    size_t end = chunk->find('\n');
    if (end != std::string::npos) {
      // The rest goes in front of what pending_ still holds, which arrived later. A chunk "OK\nAB"
      // returns "OK\n" and leaves "AB" for the next read.
      pending_ = chunk->substr(end + 1) + pending_;
      line += chunk->substr(0, end + 1);
      return line;
    }
    line += *chunk;
  }
  // The size limit was reached without a line feed, so callers cannot count on one at the end.
  return line;
}

}  // namespace vantrel
