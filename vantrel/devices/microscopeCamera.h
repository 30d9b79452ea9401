#pragma once
// A camera that runs in a device server and describes itself through the server's settings:
// exposure, image size from its region and binning, readout modes, gain and trigger type. Its
// images come back through a receiver served by the local data server.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/devices/cameraDevice.h"
#include "vantrel/devices/listener.h"
#include "vantrel/devices/remoteSettings.h"
#include "vantrel/events.h"
#include "vantrel/util/decimal.h"

namespace vantrel {

class CameraHandler;

// The names the readout-mode choice shows: "default" without modes; else each label with
// "CONVENTIONAL " shortened to "CONV ", and the " CH<n>" suffixes dropped unless the labels
// name at least two different channels.
std::vector<std::string> readoutModeNames(const std::vector<std::string>& labels);

// The width and height of a camera's images: its region divided by its binning.
std::pair<int, int> binnedImageSize(const remote::Roi& roi, const remote::Binning& binning);

class MicroscopeCamera : public CameraDevice {
 public:
  // Seconds a server's enable may take before the camera is treated as enabled.
  static constexpr double ENABLE_WAIT_SECONDS = 10;

  MicroscopeCamera(std::string name, DeviceConfigMap config);
  ~MicroscopeCamera() override;

  // "cleanup after experiment" and "objective change".
  void performSubscriptions() override;
  std::vector<HandlerPtr> getHandlers() override;
  // Configured settings and stored defaults; later settings updates pause video mode.
  void finalizeInitialization() override;

  std::shared_ptr<CameraHandler> handler() const { return handler_; }
  RemoteSettings& remote() { return *remote_; }
  const std::shared_ptr<RemoteSettings>& sharedRemote() const { return remote_; }
  bool isEnabled() const { return enabled_; }

  // ---- the handler's callbacks ----
  bool setEnabled(bool on);
  Decimal getExposureTime(bool isExact);
  void setExposureTime(const Decimal& ms);
  Decimal getTimeBetweenExposures(bool isExact);
  std::pair<int, int> getImageSize();
  void softTrigger();

  // What the data server calls with (image, timestamp), or an error object in place of the
  // image: that is published as a zero image, so that waiters are released, and then thrown.
  void receiveImage(const Value::List& args);

  void updateSettings(const std::optional<Value::Map>& changes = std::nullopt) { remote_->update(changes); }
  void showSettings(wxWindow* parent);
  Value::Map settings() const { return remote_->settings(); }

  // ---- readout modes and gain, for the camera's panel ----
  const std::vector<std::pair<Value, std::string>>& modes() const { return modes_; }
  std::vector<std::string> modeNames() const;
  // The choice's selection: the mode whose value the setting "readout mode" holds, else 0.
  int readoutModeIndex() const;
  void setReadoutMode(size_t index);
  // The gain limits from the server's description, when the settings hold "gain".
  std::optional<std::pair<double, double>> gainLimits();
  // The gain button's label: the setting "gain", or the text of a missing value.
  std::string gainText() const;
  // The gain dialog's result: -1 (cancelled) changes nothing.
  void applyGain(double result);

  void cleanupAfterExperiment();
  void onObjectiveChange(const events::Event& event);

 private:
  void readStoredDefaults();

  std::shared_ptr<RemoteSettings> remote_;
  std::unique_ptr<Listener> listener_;
  Listener::Callback receiver_;
  std::shared_ptr<CameraHandler> handler_;
  std::atomic<bool> enabled_{false};
  std::vector<std::pair<Value, std::string>> modes_;
  std::mutex sizeMutex_;
  std::pair<int, int> lastSize_{0, 0};
  events::SubscriptionId cleanupSubscription_ = 0;
  events::SubscriptionId objectiveSubscription_ = 0;
};

}  // namespace vantrel
