#pragma once
// A confocal spinning-disk unit in a device server: a filter wheel (the base class's), a
// sectioning slide, an on/off state, a calibration mode and a door sensor.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vantrel/devices/microscopeDevice.h"
#include "vantrel/handlers/filter.h"

namespace vantrel {

inline constexpr const char* CLARITY_CLASS = "vantrel.devices.aurox.Clarity";

// The sectioning slide: a wheel of slides rather than of light filters. It has no panel of its
// own, so that it appears only inside the unit's panel.
class ClaritySlideHandler : public FilterHandler {
 public:
  static std::shared_ptr<ClaritySlideHandler> create(std::string name, std::string groupName, Callbacks callbacks);
  wxWindow* makeUI(wxWindow*) override { return nullptr; }

 private:
  using FilterHandler::FilterHandler;
};

class Clarity : public MicroscopeFilter {
 public:
  Clarity(std::string name, DeviceConfigMap config);
  // The filter wheel's handler, then the slide's ("<name>_slide").
  std::vector<HandlerPtr> getHandlers() override;
  wxWindow* makeUI(wxWindow* parent) override;

  // What a status reading shows: disabled when off, busy when on and busy, else enabled; no
  // reading is the error state.
  static int stateOf(const std::optional<Value::Map>& status);

  // Reads the server's status, publishes the state of both handlers, and (unless the state is
  // error or busy) has both show the filter now in place. Returns the status read, if any.
  std::optional<Value::Map> refreshStatus();
  void setCalibration(bool on);

  std::shared_ptr<FilterHandler> filterHandler() const { return filter_; }
  std::shared_ptr<ClaritySlideHandler> slideHandler() const { return slide_; }

 private:
  std::vector<Filter> slides();

  std::mutex slidesMutex_;
  std::vector<Filter> slides_;
  std::shared_ptr<FilterHandler> filter_;
  std::shared_ptr<ClaritySlideHandler> slide_;
};

}  // namespace vantrel
