#pragma once
// The output power of one light (a laser's milliwatts), read back in the background by one
// poller shared by every power handler.
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/handlers/deviceHandler.h"
#include "vantrel/util/colors.h"

namespace vantrel {

class LightPowerHandler : public DeviceHandler {
 public:
  struct Callbacks : DeviceHandler::Callbacks {
    std::function<double()> getPower;
    std::function<void(double power)> setPower;
  };

  // Fails with "<kind> <name> missing callbacks: ..." without getPower or setPower. The handler
  // joins the poller's list; the poller starts with the first handler.
  static std::shared_ptr<LightPowerHandler> create(std::string name, std::string groupName, Callbacks callbacks,
                                                   double wavelength, double minPower, double maxPower,
                                                   double curPower, Rgb color, bool isEnabled = true,
                                                   std::string units = "mW");
  ~LightPowerHandler() override;

  const double wavelength;
  const Rgb color;
  const std::string units;

  void setPower(double power);
  double getPower();
  void setMinPower(double p);
  void setMaxPower(double p);
  double minPower() const;
  double maxPower() const;
  double lastPower() const;
  std::optional<double> powerSetPoint() const;
  // Records the power the device reports it is set to, without sending it back.
  void setPowerSetPoint(double power);
  bool getIsEnabled() const;
  void setEnabled(bool flag);
  double getWavelength() const { return wavelength; }
  std::string getSavefileInfo() override;
  void finalizeInitialization() override;
  void onSaveSettings(Value::Map& settings) override;
  void onLoadSettings(const Value::Map& settings) override;

  // The user setting that keeps this light's last power.
  std::string powerSettingKey() const { return name + "-lightPower"; }

 private:
  friend class LightPowerPoller;
  LightPowerHandler(std::string name, std::string groupName, Callbacks callbacks, double wavelength,
                    double minPower, double maxPower, double curPower, Rgb color, bool isEnabled,
                    std::string units);

  Callbacks callbacks_;
  mutable std::mutex mutex_;
  double minPower_, maxPower_;
  double lastPower_;
  std::optional<double> powerSetPoint_;
  bool isEnabled_;
  // The poller's query in flight, touched only by the poller.
  std::optional<std::future<double>> query_;
};

// Reads every light's power in turn so that a slow device never holds up the others: each
// handler has at most one query in flight on a small pool of workers.
class LightPowerPoller {
 public:
  static LightPowerPoller& instance();
  // Starts the 0.1 s polling thread, once; create() calls it unless autoStart was switched off.
  void start();
  static void setAutoStart(bool on);
  static bool autoStart();

  // One round: collect finished queries into lastPower, submit new ones.
  void pollOnce();
  void add(const std::shared_ptr<LightPowerHandler>& handler);
  std::vector<std::shared_ptr<LightPowerHandler>> handlers();

 private:
  LightPowerPoller() = default;
  std::mutex mutex_;
  std::mutex pollMutex_;  // one round at a time: the queries in flight belong to the round
  std::vector<std::weak_ptr<LightPowerHandler>> handlers_;
  bool started_ = false;
};

}  // namespace vantrel
