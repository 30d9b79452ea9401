#pragma once
// A TCP connection to a controller that speaks text commands, every step bounded by a time-out:
// connecting, sending, and reading a reply. A controller that does not answer, or a connection
// that breaks, fails the call with a message naming the device; the next call connects again.
// Not thread-safe: the driver serialises its commands.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vantrel {

class TcpTextLink {
 public:
  TcpTextLink(std::string deviceName, std::string address, uint16_t port, double timeout);
  ~TcpTextLink();
  TcpTextLink(const TcpTextLink&) = delete;
  TcpTextLink& operator=(const TcpTextLink&) = delete;

  void setTimeout(double seconds) { timeout_ = seconds; }
  double timeout() const { return timeout_; }
  std::string where() const;

  // Runs after every successful connection (a controller that greets: read the greeting).
  void setOnConnect(std::function<void()> onConnect) { onConnect_ = std::move(onConnect); }
  void connect();
  bool isOpen() const { return socket_.is_open(); }
  void close();
  // Sends the bytes as they are, connecting first when not connected.
  void send(const std::string& bytes);
  // Drops whatever has arrived unasked (a late reply), so that it is not taken for the answer to
  // the next command.
  void drain();
  // Whatever arrives first, up to `maxBytes`; nothing when no byte comes within the time-out
  // (`timeout` when given), the connection staying open. A closed or broken connection fails.
  std::optional<std::string> readSome(size_t maxBytes, std::optional<double> timeout = std::nullopt);
  // Reads until a line feed has arrived (kept in the result) or `maxBytes` are read; nothing
  // when the time-out passes first.
  std::optional<std::string> readLine(size_t maxBytes, std::optional<double> timeout = std::nullopt);
  // Fails with "<device>: <message>", closing the connection so that the next call starts clean.
  [[noreturn]] void fail(const std::string& message);

 private:
  // False when the time ran out: the operation was cancelled, and with `closeOnTimeout` the
  // connection closed as well.
  bool runWithin(double seconds, bool closeOnTimeout = true);

  std::string deviceName_;
  std::string address_;
  uint16_t port_;
  double timeout_;
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string pending_;  // bytes read past the last line
  std::function<void()> onConnect_;
};

}  // namespace vantrel
