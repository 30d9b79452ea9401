/*
 * Drives a POSIX serial port through Asio: raw bytes go out, and replies are cut into lines on the
 * way in. readMore does the reading with one asynchronous read bounded by a time-out, and appends
 * what came to pending_, from which readLines and readUntilQuiet take their results. A failed
 * open, write or read closes the port before SerialLineError is thrown, so isOpen() tells the
 * owner whether open() is due again.
 */
#include "vantrel/devices/serialLine.h"

#include <fmt/format.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <chrono>

namespace vantrel {

// The port is built on the context, so the context comes first here: it is constructed before the
// port and destroyed after it.
struct SerialLine::Io {
  asio::io_context context;
  asio::serial_port port{context};
};

SerialLine::SerialLine(std::string portName, unsigned baud)
    : portName_(std::move(portName)), baud_(baud), io_(std::make_unique<Io>()) {}

SerialLine::~SerialLine() { close(); }

void SerialLine::open() {
  close();
  std::error_code ec;
  io_->port.open(portName_, ec);
  // Every option is set only while ec is clear, so the message names the first failure. The
  // close() below uses its own error code and leaves ec intact.
  if (!ec) io_->port.set_option(asio::serial_port_base::baud_rate(baud_), ec);
  if (!ec) io_->port.set_option(asio::serial_port_base::character_size(8), ec);
  if (!ec) io_->port.set_option(asio::serial_port_base::parity(asio::serial_port_base::parity::none), ec);
  if (!ec) io_->port.set_option(asio::serial_port_base::stop_bits(asio::serial_port_base::stop_bits::one), ec);
  if (!ec)
    io_->port.set_option(asio::serial_port_base::flow_control(asio::serial_port_base::flow_control::none), ec);
  if (ec) {
    close();
    throw SerialLineError(fmt::format("cannot open serial port {}: {}", portName_, ec.message()));
  }
}

bool SerialLine::isOpen() const { return io_->port.is_open(); }

void SerialLine::close() {
  std::error_code ignored;
  if (io_->port.is_open()) io_->port.close(ignored);
  // Cleared even when the port was already closed, so a reply after the next open() never starts
  // with bytes from the earlier connection.
  pending_.clear();
}

void SerialLine::write(std::string_view bytes) {
  if (!isOpen()) throw SerialLineError(fmt::format("serial port {} is not open", portName_));
  std::error_code ec;
  // Returns once all bytes are written or an error occurs; unlike the reads, it has no time-out.
  asio::write(io_->port, asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec) {
    close();
    throw SerialLineError(fmt::format("writing to serial port {} failed: {}", portName_, ec.message()));
  }
}

bool SerialLine::readMore(double timeoutSeconds) {
  if (!isOpen()) throw SerialLineError(fmt::format("serial port {} is not open", portName_));
  std::array<char, 256> buffer;
  // would_block marks a handler that has not run yet; the handler overwrites it with the outcome
  // of the read.
  std::error_code result = asio::error::would_block;
  size_t count = 0;
  io_->port.async_read_some(asio::buffer(buffer), [&](std::error_code ec, size_t n) {
    result = ec;
    count = n;
  });
  // An io_context that has run out of work stays stopped, and without restart() the next run would
  // return at once.
  io_->context.restart();
  io_->context.run_for(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::max(0.0, timeoutSeconds))));
  if (result == asio::error::would_block) {
    // Time-out: cancel the read and let its handler run, so that nothing refers to `buffer` after
    // this returns. The read may still have completed in the meantime.
    io_->port.cancel();
    io_->context.restart();
    io_->context.run();
  }
  pending_.append(buffer.data(), count);
  if (result == asio::error::operation_aborted || result == asio::error::would_block) return count > 0;
  if (result) {
    std::string why = result.message();
    close();
    throw SerialLineError(fmt::format("lost serial port {}: {}", portName_, why));
  }
  return true;
}

// The time-out starts anew with each chunk, so it bounds the silence, not the whole reply. With
// lineFeeds = 2 and "A\r\nB\r\nC" pending, endOfReply gives 6: the reply is "A\r\nB\r\n" and "C"
// stays. On a time-out the partial text is handed over and pending_ is left empty.
SerialLine::Reply SerialLine::readLines(int lineFeeds, double timeoutSeconds) {
  auto endOfReply = [&]() -> size_t {
    size_t at = 0;
    for (int found = 0; found < lineFeeds; ++found) {
      size_t lf = pending_.find('\n', at);
      if (lf == std::string::npos) return std::string::npos;
      at = lf + 1;
    }
    return at;
  };
  size_t end;
  while ((end = endOfReply()) == std::string::npos)
    if (!readMore(timeoutSeconds)) return {std::exchange(pending_, {}), false};
  Reply reply{pending_.substr(0, end), true};
  pending_.erase(0, end);
  return reply;
}

std::string SerialLine::readUntilQuiet(double timeoutSeconds) {
  while (readMore(timeoutSeconds)) {
  }
  return std::exchange(pending_, {});
}

void SerialLine::drain() {
  pending_.clear();
  // Unread bytes can sit in two places: pending_, and the system's input queue, which this
  // discards.
  if (isOpen()) ::tcflush(io_->port.native_handle(), TCIFLUSH);
}

}  // namespace vantrel
