#pragma once
// The link to an FPGA timing board: commands over one TCP connection, one at a time (header,
// arguments and reply stay together), and the board's status over UDP. Every exchange is bounded
// by the time-out; a board that does not answer, answers what cannot be read, reports an error
// or drops the connection fails the command with a message naming the device. A connection that
// failed is made again by the next command.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/devices/fpgaCommand.h"
#include "vantrel/devices/fpgaStatus.h"
#include "vantrel/util/value.h"

namespace vantrel {

struct FPGASettings {
  std::string deviceName;
  std::string address;  // the board
  uint16_t sendPort = 0;
  uint16_t receivePort = 0;
  std::string localAddress = "0.0.0.0";  // this computer, on the board's network
  double timeout = 40;                   // seconds, for connecting and for each send and reply
};

class FPGAConnection {
 public:
  explicit FPGAConnection(FPGASettings settings);
  ~FPGAConnection();
  FPGAConnection(const FPGAConnection&) = delete;
  FPGAConnection& operator=(const FPGAConnection&) = delete;

  const FPGASettings& settings() const { return settings_; }
  // Connects the TCP socket now (commands also do it when not connected).
  void connect();
  bool connected() const;
  // Binds the status socket and starts the receiver; `onDone` runs at the end of each run.
  void startStatus(std::function<void()> onDone, double pause = FPGAStatus::PAUSE);
  // Null before startStatus.
  FPGAStatus* status() { return status_.get(); }

  // One exchange: the reply object. Float arguments are refused before anything is sent.
  Value::Map command(int code, const std::vector<fpga::Argument>& args = {});
  Value::Map commandEntries(int code, const std::vector<uint64_t>& entries);

  void abort() { command(fpga::ABORT); }
  // "ipAddress" re-initialises the host, "fpga" the FPGA, none both.
  void reInit(const std::optional<std::string>& unit = std::nullopt);
  void updateNrReps(int64_t reps) { command(fpga::UPDATE_NR_REPS, {reps}); }
  void sendDigitals(const std::vector<uint64_t>& table) { commandEntries(fpga::SEND_DIGITALS, table); }
  void sendAnalogues(int line, const std::vector<uint64_t>& table) { commandEntries(fpga::SEND_ANALOGUES + line, table); }
  // Start indexes are played, stop indexes are not.
  void sendStartStopIndexes(int64_t indexSet, std::pair<int64_t, int64_t> digital,
                            const std::vector<std::pair<int64_t, int64_t>>& analog);
  void initProfile(int64_t reps, int64_t repDuration) { command(fpga::INIT_PROFILE, {reps, repDuration}); }
  void triggerExperiment() { command(fpga::TRIGGER_EXPERIMENT); }
  void flushFIFOs() { command(fpga::FLUSH_FIFOS); }
  void writeDigitals(uint64_t word) { command(fpga::WRITE_DIGITALS, {word}); }
  void writeAnalogue(int64_t line, int64_t level) { command(fpga::WRITE_ANALOGUE, {line, level}); }
  void runSequence(const std::vector<uint64_t>& entries) { commandEntries(fpga::RUN_SEQUENCE, entries); }

  // Status queries ("Action State" 3, "Aborted", the error fields).
  bool isIdle() const;
  bool isAborted() const;
  std::pair<Value, Value> error() const;
  // Checks every 0.1 s until "FPGA Main State" is 3; false when `timeout` seconds pass first.
  bool waitUntilMainStateIdle(double timeout);

  // Empty while the board is there; otherwise why not: the connection is closed or broken, or
  // no status has come for `statusSilence` seconds. Never waits for a command in progress.
  std::string lostReason(double statusSilence);

 private:
  Value::Map exchange(int code, const std::string& args, size_t count);
  void connectLocked();
  // Runs the I/O queued on the socket for at most the time-out; false when it ran out (the
  // socket is then closed, which ends the operation).
  bool runWithin();
  // Closes the socket after a failed exchange and throws `message`, naming the device.
  [[noreturn]] void fail(const std::string& message);
  std::string where() const;

  const FPGASettings settings_;
  mutable std::mutex commandMutex_;
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::unique_ptr<FPGAStatus> status_;
  std::chrono::steady_clock::time_point statusStarted_;
};

}  // namespace vantrel
