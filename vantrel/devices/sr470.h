#pragma once
// A Stanford Research SR470 shutter controller, spoken to over Telnet: set to follow its
// external trigger while any of its lights is enabled.
#include <memory>
#include <mutex>

#include "vantrel/devices/shutter.h"
#include "vantrel/devices/tcpTextLink.h"
#include "vantrel/devices/telnetFilter.h"

namespace vantrel {

inline constexpr const char* STANFORD_SHUTTER_CLASS = "vantrel.devices.sr470.StanfordShutter";
inline constexpr const char* SR470_BANNER = "SR470 Telnet Session:";

class StanfordShutter : public ShutterDevice {
 public:
  // Keys beyond the shutter's: "ipaddress", "port", and "timeout" (seconds to connect and to
  // greet, default 5).
  StanfordShutter(std::string name, DeviceConfigMap config);
  ~StanfordShutter() override;

  // Connects, reads up to the banner and enables the trigger.
  void initialize() override;
  void enableTrigger(bool enable = true) override;
  // Exposure is timed by the trigger: nothing to set.
  void setExposureTime(const Decimal&) override {}
  void cleanupAfterExperiment() override;

 private:
  // Sends the command with a line feed, then reads (and drops) the reply up to a line feed for
  // at most 0.05 s.
  void command(const std::string& text);
  // Received bytes without the Telnet negotiation, which is answered on the way.
  std::string filtered(const std::string& bytes);

  std::mutex mutex_;
  double timeout_ = 5;
  std::unique_ptr<TcpTextLink> link_;
  TelnetFilter telnet_;
};

}  // namespace vantrel
