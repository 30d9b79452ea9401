#pragma once
// NIcRIO: an FPGA timing board (a real-time controller with an FPGA) that the program speaks to
// directly. Commands go over TCP, the board's state comes back in UDP datagrams, and the end of
// a run is the status's "Event": "done". It offers the executor and imager handlers of the
// device-server boards and converts action slices the same way, into the board's 64-bit tables
// at 100 ticks per millisecond.
#include <memory>
#include <mutex>
#include <optional>

#include "vantrel/devices/executorDevices.h"
#include "vantrel/devices/fpgaConnection.h"
#include "vantrel/devices/fpgaTables.h"

namespace vantrel {

inline constexpr const char* NICRIO_CLASS = "vantrel.devices.ni_cRIOFPGA.NIcRIO";

class NIcRIO : public ExecutorDevice {
 public:
  static constexpr double TCP_TIMEOUT = 40;
  static constexpr double ANALOG_TIMEOUT = 5;
  static constexpr double STATUS_TIMEOUT = 5;
  // The board's words are 32 bits wide; four analogue lines are the usual board.
  static constexpr int MAX_DIGITAL_LINES = 32;
  static constexpr int MAX_ANALOG_LINES = 4;

  // Keys: "ipaddress", "sendport" (TCP), "receiveport" (UDP, 0 for any free port), all
  // required; "localaddress" (where status is received, default "0.0.0.0"); "dlines" (default
  // 32), "alines" (default 4); time-outs in seconds: "tcptimeout" (40), "analogtimeout" (5),
  // "statustimeout" (5, the silence after which a run counts the board as gone).
  NIcRIO(std::string name, DeviceConfigMap config);
  ~NIcRIO() override;

  // Connects, binds the status socket, starts the receiver, stops the board and waits for its
  // first status; a board that cannot be reached, or whose status does not come within
  // "statustimeout", fails the initialisation, naming the device and the address.
  void initialize() override;

  FPGAConnection& connection();

  struct SentProfile {
    Value::Map description;
    FpgaProfile profile;
  };
  // The tables of the last run, for inspection.
  std::optional<SentProfile> lastProfile() const;
  uint32_t lastDigital() const;

 protected:
  Value run(const CompiledStateList& states, size_t start, size_t stop, int numReps,
            const std::optional<Decimal>& repDuration) override;
  double getAnalog(int line) override;
  // Sends the level and waits until the status reports it, at most "analogtimeout" seconds.
  void setAnalog(int line, double level) override;
  uint64_t readDigital() override;
  void writeDigital(uint64_t word) override;
  void stopBoard() override;
  // The board reports through its status, never by calling back.
  void giveClientUri(const std::string&) override {}
  std::string checkBoard() override;
  void addCallbacks(ExecutorHandler::Callbacks& callbacks) override;

 private:
  void runSequence(const DigitalSequence& sequence);
  // A number from the current status, failing (naming the device) when it has none.
  double statusNumber(const std::string& key);
  void checkAnalogLine(int line) const;

  FPGASettings settings_;
  double analogTimeout_ = ANALOG_TIMEOUT;
  double statusTimeout_ = STATUS_TIMEOUT;

  std::mutex deviceMutex_;  // initialize and runSequence
  std::unique_ptr<FPGAConnection> connection_;
  mutable std::mutex profileMutex_;
  uint32_t lastDigital_ = 0;
  std::optional<SentProfile> lastProfile_;
};

}  // namespace vantrel
