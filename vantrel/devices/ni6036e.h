#pragma once
// A National Instruments 6036E digital I/O board (server object "ni"): excitation path buttons,
// mirrors flipped on objective change, and the temperatures that the server's "temperature"
// object pushes.
#include <memory>

#include "vantrel/devices/ioBoard.h"

namespace vantrel {

class ValueLogger;

class Connection;

inline constexpr const char* NI6036E_CLASS = "vantrel.devices.ni6036e.NI6036e";

class NI6036e : public IoBoard {
 public:
  NI6036e(std::string name, DeviceConfigMap config);
  ~NI6036e() override;

  // Makes the proxy and the temperature connection (not connected yet).
  void initialize() override;
  // Selects the first excitation path, connects the temperature connection and follows
  // objective changes.
  void finalizeInitialization() override;
  void onObjectiveChange(const std::string& objective) override;
  void reconnect() override;
  std::string className() const override { return NI6036E_CLASS; }

  // What the temperature server pushes: (..., time, values).
  void onTemperature(const Value::List& args);
  bool temperatureConnected() const;

 private:
  void connectTemperature();
  std::unique_ptr<Connection> temperature_;
  std::unique_ptr<ValueLogger> valueLog_;  // made with the first pushed reading
};

}  // namespace vantrel
