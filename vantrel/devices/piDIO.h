#pragma once
// A Raspberry Pi digital I/O board (server object "pi"): excitation path buttons, mirrors flipped
// on objective change, its temperature read every 15 s, and a debug window of its output lines.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "vantrel/devices/ioBoard.h"

namespace vantrel {

inline constexpr const char* RASPBERRY_PI_CLASS = "vantrel.devices.piDIO.RaspberryPi";

class PollingLogger;

class RaspberryPi : public IoBoard {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_POLL_INTERVAL{15000};

  RaspberryPi(std::string name, DeviceConfigMap config);
  ~RaspberryPi() override;

  // Makes the proxy and starts the polling value logger of its temperature.
  void initialize() override;
  // Selects the second excitation path (the only one when there is one) and follows objective
  // changes.
  void finalizeInitialization() override;
  void reconnect() override;
  std::string className() const override { return RASPBERRY_PI_CLASS; }

  // Every line in order: 1 for the pressed ones, 0 for the others.
  void setLines(const std::vector<bool>& pressed);

  // Opens the frame of toggle buttons per output line (through the opener the GUI installs).
  bool hasDebugWindow() const override { return true; }
  void showDebugWindow() override;
  using DebugWindowOpener = std::function<void(const std::shared_ptr<RaspberryPi>& board)>;
  static void setDebugWindowOpener(DebugWindowOpener opener);

  // Reads the temperature once and writes it to the log and the value log.
  void pollTemperature();
  // Takes effect for a poller started after it (tests shorten it).
  static void setPollInterval(std::chrono::milliseconds interval);

 private:
  std::optional<Value> readTemperature();
  std::unique_ptr<PollingLogger> logger_;
};

}  // namespace vantrel
