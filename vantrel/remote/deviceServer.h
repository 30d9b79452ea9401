#pragma once
// The operations drivers call on the objects of device servers, one typed function per remote
// method, with the servers' argument order and units, over a shared Proxy. Results are read the
// way servers actually send them (an int where a float is meant, numpy scalars, any truth
// value, records as named tuples or plain sequences); a result of the wrong shape fails with
// std::runtime_error naming the method and what came back. Remote failures arrive as the
// Proxy's errors (RemoteError, ConnectionLostError, CallTimeoutError, ...).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/remote/callFuture.h"
#include "vantrel/util/orderedMap.h"
#include "vantrel/util/value.h"

namespace vantrel {
class DeviceLink;
}

namespace vantrel::remote {

class Proxy;

// Call time-outs, in seconds: executor boards, and connections made by service name.
inline constexpr double EXECUTOR_TIMEOUT = 6;
inline constexpr double CONNECTION_TIMEOUT = 5;

// Setting name -> value, in the server's order.
using Settings = OrderedMap<std::string, Value>;

struct SettingDescription {
  std::string type;  // "int", "float", "str", "bool", "enum" or "tuple"
  Value values;      // number limits, text length, or (value, label) pairs; None when absent
  bool readonly = false;
  Value raw;         // the description as the server sent it

  // The (value, label) pairs of an "enum" setting (empty for other types).
  std::vector<std::pair<Value, std::string>> choices() const;
  static SettingDescription from(const Value& description);
};

struct FilterEntry {
  int64_t position = 0;
  std::string label;
  Value value;  // None when the server gives none
  bool operator==(const FilterEntry&) const = default;
};

// A camera's region of interest and binning, in the field order of the servers' records.
struct Roi {
  int64_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Roi&) const = default;
};
struct Binning {
  int64_t horizontal = 1, vertical = 1;
  bool operator==(const Binning&) const = default;
};

// One step of a board's action list: milliseconds from the first step, and the state to set
// (the compiled state list's (digital word, analogue levels) pair).
struct BoardAction {
  double timeMs = 0;
  Value state;
};

class DeviceServer {
 public:
  // `deviceName` names the device in warnings about what the server sends.
  explicit DeviceServer(std::shared_ptr<Proxy> proxy, std::string deviceName = {});
  // A proxy of its own to the object at `uri`.
  DeviceServer(std::string_view uri, double timeoutSeconds, std::string deviceName = {});

  Proxy& proxy() const { return *proxy_; }
  // The device's link, told the outcome of every synchronous call: answered (a remote exception
  // counts: the server is there) or failed on the connection.
  void setLink(std::shared_ptr<DeviceLink> link) { link_ = std::move(link); }
  const std::shared_ptr<DeviceLink>& link() const { return link_; }
  const std::shared_ptr<Proxy>& sharedProxy() const { return proxy_; }

  // ---- settings ----
  Settings getAllSettings();
  Value getSetting(const std::string& name);
  void setSetting(const std::string& name, const Value& value);
  // On a proxy of its own, so the caller need not wait (filter and slide moves).
  CallFuture setSettingAsync(const std::string& name, const Value& value) const;
  std::vector<std::pair<std::string, SettingDescription>> describeSettings();
  // Fails (RemoteError) for a name the server does not know.
  SettingDescription describeSetting(const std::string& name);
  void updateSettings(const Settings& changes);
  void enable();
  CallFuture enableAsync() const;
  void disable();
  void makeSafe();
  bool getIsEnabled();
  bool getIsOn();

  // ---- callbacks: where the server calls receiveData; no value stops it ----
  void receiveClient(const std::optional<std::string>& uri);
  void receiveClient(const std::optional<std::string>& uri, double timeoutSeconds);

  // ---- lasers (mW) ----
  double getPowerMw();
  void setPowerMw(double mw);
  double getMaxPowerMw();
  double getSetPowerMw();

  // ---- filter wheels ----
  // Entries sent as (position, label), (position, label, value) or (position, (label, value)).
  std::vector<FilterEntry> getFilters();

  // ---- cameras (seconds) ----
  double getExposureTime();
  void setExposureTime(double seconds);
  double getCycleTime();
  // A plain sequence in place of the record is read in the record's field order, with a
  // warning in the log.
  Roi getRoi();
  Binning getBinning();
  int64_t getTriggerType();
  void setTransform(bool flipLeftRight, bool flipUpDown, bool rotate90);
  void softTrigger();

  // ---- executor boards ----
  void abort();
  int64_t readDigital();
  void writeDigital(int64_t word);
  double readPosition(int line);
  void moveAbsolute(int line, double level);
  void prepareActions(const std::vector<BoardAction>& actions, int64_t repeats);
  void runActions();
  void moveAbsoluteAdu(int line, int64_t adu);
  // The DSP profile: description, (tick, word) table and one (tick, offset) table per
  // analogue line, as n x 2 uint32 arrays.
  void profileSet(const Value::Map& description, std::shared_ptr<const NdArray> digital,
                  const std::array<std::shared_ptr<const NdArray>, 4>& analog);
  void downloadProfile();
  void initProfile(int64_t repeats);
  void trigCollect();

  // ---- spinning-disk units ----
  // The truth values "on", "busy", "door open" and "calibration" (a missing one reads false).
  Value::Map getStatus();
  // The sectioning slides: position -> name.
  std::vector<std::pair<int64_t, std::string>> getSlides();
  int64_t getSlidePosition();
  // On a proxy of its own, like the filter moves.
  CallFuture setSlidePositionAsync(int64_t position) const;
  void setCalibration(bool on);

  // ---- spatial light modulators ----
  void run();
  void stop();
  int64_t getSequenceIndex();
  // The pattern sequence: a list of (angle, phase, wavelength) sequences, passed through.
  Value::List getSimSequence();
  // On a proxy of its own: the server builds the patterns before it answers, which takes long.
  CallFuture setSimSequenceAsync(const Value::List& sequence) const;
  CallFuture getSimSequenceAsync() const;
  double getSimDiffractionAngle();
  void setSimDiffractionAngle(double angle);

  // ---- I/O boards ----
  // Mirror `mirror` up (state 1) or down (0).
  void flipDownUp(int64_t mirror, int64_t state);
  Value getTemperature();

 private:
  Value call(std::string_view method, Value::List args = {});
  std::string what(std::string_view method) const;

  std::shared_ptr<Proxy> proxy_;
  std::string deviceName_;
  std::shared_ptr<DeviceLink> link_;
};

// The older software-triggered camera server (object "vexoCam"): its own method names and
// values, passed through as they are.
class SoftCameraServer {
 public:
  explicit SoftCameraServer(std::shared_ptr<Proxy> proxy);
  const std::shared_ptr<Proxy>& sharedProxy() const { return proxy_; }

  void enableCamera();
  void disableCamera();
  Value getExposureTime(bool isExact);
  void setExposureTime(const Value& time);
  Value getImageSize();
  Value getImageSizes();
  void setImageSize(const Value& size);
  Value getTimeBetweenExposures(bool isExact);
  void softTrigger();

 private:
  std::shared_ptr<Proxy> proxy_;
};

}  // namespace vantrel::remote
