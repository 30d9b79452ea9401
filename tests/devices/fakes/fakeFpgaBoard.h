#pragma once
// A stand-in for the FPGA timing board on loopback. It speaks the board's protocol byte for
// byte: it reads each command's JSON header line and its 20-character arguments, records them,
// answers with a JSON reply, and sends JSON status datagrams (a heartbeat with "Digitals" and
// the "Analogue N" levels, and "Event": "done" after it has played a run). Playing a run walks
// the digital table it received in tick order and reports every edge of every line, so that a
// test can turn camera-line edges into images. It can be told to answer late, answer garbage,
// report an error, drop the connection or stop answering altogether.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testsupport {

class FakeFpgaBoard {
 public:
  struct Command {
    std::string header;     // the header line as received, without CR LF
    std::string arguments;  // the argument characters as received
    int code = 0;
    std::vector<uint64_t> values;  // the arguments as numbers (negative ones two's complement)
  };
  struct Edge {
    int repeat = 0;
    uint32_t tick = 0;
    int line = 0;
    bool high = false;
  };
  // How the next command is answered.
  enum class Reply { NORMAL, LATE, GARBAGE, ERROR, DROP, SILENT };

  // Status datagrams go to `statusPort` on loopback every `heartbeat` seconds.
  explicit FakeFpgaBoard(uint16_t statusPort, double heartbeat = 0.1, int analogLines = 4);
  ~FakeFpgaBoard();
  FakeFpgaBoard(const FakeFpgaBoard&) = delete;
  FakeFpgaBoard& operator=(const FakeFpgaBoard&) = delete;

  // A UDP port on loopback that nothing is bound to now.
  static uint16_t freeUdpPort();
  uint16_t commandPort() const { return commandPort_; }

  std::vector<Command> commands() const;
  std::vector<int> codes() const;
  void clearCommands();
  // Waits (at most `timeout` seconds) until `predicate` holds for the commands received.
  bool waitFor(const std::function<bool(const std::vector<Command>&)>& predicate, double timeout = 20);
  bool waitForDatagrams(int count, double timeout = 20);

  void nextReply(Reply reply, double lateSeconds = 0);
  // Closes the connection right after answering the next trigger, and never reports "done".
  void dropDuringNextRun();
  // No more replies and no more datagrams.
  void stopAnswering();
  // "done" is reported in this many successive datagrams after a run (normally 1).
  void setDoneRepeats(int repeats);
  // The first "done" goes out as soon as the run has been played, between heartbeats, instead
  // of with the next heartbeat.
  void sendDoneAtOnce(bool atOnce);
  // writeAnalogue is answered but the level never changes.
  void ignoreAnalogueWrites(bool ignore);
  // Sends a datagram of the test's own.
  void sendDatagram(const std::string& text);

  uint32_t digitals() const;
  int32_t analogue(int line) const;
  std::vector<uint64_t> digitalTable() const;
  std::vector<uint64_t> analogueTable(int line) const;
  std::vector<Edge> edges() const;
  int runsPlayed() const;
  int connectionsAccepted() const;
  // When the last datagram with "Event": "done" was sent.
  std::optional<std::chrono::steady_clock::time_point> lastDoneSent() const;
  // Called on the board's thread for each edge as a run is played.
  void onEdge(std::function<void(const Edge&)> fn);

 private:
  void accept();
  void readHeader();
  void readArguments(Command command, size_t length);
  void handle(Command command);
  // Sends `text` after `delay` seconds, then runs `then`.
  void reply(const std::string& text, double delay, std::function<void()> then = {});
  void closeConnection();
  void play(const std::vector<uint64_t>& table, int repeats);
  void heartbeat();
  std::string statusText(const std::string& event) const;

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::optional<asio::ip::tcp::socket> connection_;
  uint64_t generation_ = 0;  // of the connection, so that a late handler finds its own gone
  asio::ip::udp::socket status_;
  asio::ip::udp::endpoint statusTarget_;
  asio::steady_timer heartbeatTimer_;
  std::vector<std::unique_ptr<asio::steady_timer>> lateTimers_;
  std::string input_;
  const std::chrono::steady_clock::duration heartbeat_;
  uint16_t commandPort_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Command> commands_;
  Reply nextReply_ = Reply::NORMAL;
  double lateSeconds_ = 0;
  bool dropDuringRun_ = false;
  bool silent_ = false;
  bool ignoreAnalogue_ = false;
  int doneRepeats_ = 1;
  bool doneAtOnce_ = false;
  int pendingDone_ = 0;
  int datagrams_ = 0;
  uint32_t word_ = 0;
  std::vector<int32_t> levels_;
  std::vector<uint64_t> digitalTable_;
  std::map<int, std::vector<uint64_t>> analogueTables_;
  int repeats_ = 1;
  std::vector<Edge> edges_;
  int runs_ = 0;
  int accepted_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastDone_;
  std::function<void(const Edge&)> onEdge_;

  std::thread thread_;
};

}  // namespace vantrel::testsupport
