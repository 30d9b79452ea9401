#pragma once
// Timing boards that run in a device server. ExecutorDevice sends the server the compiled state
// list almost as it is; LegacyDSP sends an older DSP a profile of tick tables. Both learn that a
// run has ended from the server's call back through the data server, and both offer an executor
// handler named as the device and an imager handler "<name> imager".
//
// While a run waits for that call, the server is checked on a connection of its own every few
// seconds: a server that is gone ends the run with an error naming the device, instead of
// leaving the experiment waiting for ever.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/devices/boardActions.h"
#include "vantrel/devices/device.h"
#include "vantrel/events.h"
#include "vantrel/handlers/deviceLink.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/handlers/imager.h"
#include "vantrel/handlers/server.h"
#include "vantrel/remote/deviceServer.h"

namespace vantrel {

inline constexpr const char* EXECUTOR_DEVICE_CLASS = "vantrel.devices.executorDevices.ExecutorDevice";
inline constexpr const char* LEGACY_DSP_CLASS = "vantrel.devices.executorDevices.LegacyDSP";

class ExecutorDevice : public Device {
 public:
  // Seconds between checks of the server while a run waits for it.
  static constexpr double SERVER_CHECK_INTERVAL = 3;

  // Keys: "uri" (required), "dlines" (default 16), "alines" (default 4).
  ExecutorDevice(std::string name, DeviceConfigMap config);
  ~ExecutorDevice() override;

  // Connects with the executor time-out and stops the board, so that it starts idle; a server
  // that cannot be reached fails the initialisation, naming the device and its address.
  void initialize() override;
  std::vector<HandlerPtr> getHandlers() override;
  // Serves the call-back on the data server and gives the server its address.
  void finalizeInitialization() override;

  std::shared_ptr<AnalogDigitalExecutorHandler> executor();
  std::shared_ptr<ImagerHandler> imager();
  const std::shared_ptr<DeviceLink>& link() const { return link_; }
  // The address the data server serves our call-back under (empty until registered).
  std::string clientUri() const;
  void setServerCheckInterval(double seconds) { checkInterval_ = seconds; }

  // What the server calls back with.
  void receiveData(const Value::List& args);

 protected:
  // A board the program speaks to itself, with no device server in between: `address` names it
  // in messages. Such a board has no "uri"; its driver overrides every use of the server.
  struct DirectBoard {
    std::string address;
  };
  ExecutorDevice(std::string name, DeviceConfigMap config, const DirectBoard& board);

  virtual Value run(const CompiledStateList& states, size_t start, size_t stop, int numReps,
                    const std::optional<Decimal>& repDuration);
  virtual double getAnalog(int line);
  virtual void setAnalog(int line, double level);
  virtual uint64_t readDigital();
  virtual void writeDigital(uint64_t word);
  // Stops the board on "user abort".
  virtual void stopBoard();
  // Tells the board where to call back; a board that never calls back ignores it.
  virtual void giveClientUri(const std::string& uri);
  // Empty while the board answers; the reason it does not, otherwise (checked during runs).
  virtual std::string checkBoard();
  // Further executor callbacks of a driver (a hardware "runSequence", for instance).
  virtual void addCallbacks(ExecutorHandler::Callbacks&) {}
  // "user abort" and "prepare for experiment"; initialize() calls it once.
  void subscribeEvents();
  // Whether a call-back's first argument (lower case) says the run is over.
  virtual bool isDoneNotice(const std::string& lowered) const;
  // "prepare for experiment": the server may have been restarted and forgotten us.
  virtual void prepareForExperiment();
  virtual void afterConnecting() {}

  // Runs `start`, which sets the board going, and blocks until the server says it is done or the
  // user aborts; fails, naming the device, when the server is lost meanwhile.
  void runAndWait(const std::function<void()>& start);
  void publishWaiting();
  remote::DeviceServer& server();

  int numDigitalLines_ = 16;
  int numAnalogLines_ = 4;

 private:
  // The line-count keys, the link and the completion event, common to both kinds of board.
  void setUp(const std::string& address);
  void connectClient();
  void onAbort();

  std::mutex initMutex_;  // initialize and finalizeInitialization
  std::shared_ptr<DeviceLink> link_;
  std::unique_ptr<remote::DeviceServer> server_;
  // Its own connection, so that a check never waits behind a call in progress.
  std::unique_ptr<remote::DeviceServer> watch_;
  std::atomic<double> checkInterval_{SERVER_CHECK_INTERVAL};
  std::string doneEvent_;

  mutable std::mutex clientMutex_;
  ServerReceiver receiver_;
  std::shared_ptr<ServerHandler> dataServer_;
  std::string clientUri_;

  std::shared_ptr<AnalogDigitalExecutorHandler> executor_;
  std::shared_ptr<ImagerHandler> imager_;
  std::vector<std::pair<std::string, events::SubscriptionId>> subscriptions_;
};

class LegacyDSP : public ExecutorDevice {
 public:
  // Mid-scale of the 16-bit converters, where finalizeInitialization puts every analogue line.
  static constexpr double MID_SCALE = 32768;

  LegacyDSP(std::string name, DeviceConfigMap config);

  // The last profile sent, for diagnostics.
  struct SentProfile {
    Value::Map description;
    DspProfile profile;
  };
  std::optional<SentProfile> lastProfile() const;
  std::array<double, DSP_ANALOG_LINES> currentAnalogs() const;
  std::array<double, DSP_ANALOG_LINES> baseAnalogs() const;
  uint32_t lastDigital() const;

 protected:
  Value run(const CompiledStateList& states, size_t start, size_t stop, int numReps,
            const std::optional<Decimal>& repDuration) override;
  double getAnalog(int line) override;
  void setAnalog(int line, double level) override;
  bool isDoneNotice(const std::string& lowered) const override;
  void prepareForExperiment() override;
  void afterConnecting() override;

 private:
  mutable std::mutex mutex_;
  std::array<double, DSP_ANALOG_LINES> currentAnalogs_{};
  std::array<double, DSP_ANALOG_LINES> lastAnalogs_{};
  uint32_t lastDigital_ = 0;
  std::optional<SentProfile> lastProfile_;
};

}  // namespace vantrel
