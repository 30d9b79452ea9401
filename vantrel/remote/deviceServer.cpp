/*
 * Turns typed device operations into named remote calls on a shared Proxy and checks the shape of
 * what comes back. Synchronous DeviceServer operations run under reportedTo() with link_, nearly
 * all of them through call(); those returning a CallFuture go straight to the proxy. Replies that
 * need a definite type then pass through number(), integer(), recordFields() or a shape test, and
 * a mismatch ends in unexpected(), which throws. SoftCameraServer skips both the link and the
 * checks and hands values through.
 */
#include "vantrel/remote/deviceServer.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "vantrel/remote/errors.h"
#include "vantrel/remote/linkReport.h"
#include "vantrel/remote/pickledObject.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/logger.h"

namespace vantrel::remote {

namespace {

// `wanted` completes the sentence "... returned ..., not ...", so callers pass it with its
// article, as in "a number".
[[noreturn]] void unexpected(const std::string& what, const Value& v, std::string_view wanted) {
  throw std::runtime_error(fmt::format("{} returned {}, not {}", what, v.repr(), wanted));
}

double number(const Value& v, const std::string& what) {
  if (!v.isNumber()) unexpected(what, v, "a number");
  return v.asDouble();
}

int64_t integer(const Value& v, const std::string& what) {
  if (v.isInt() || v.isBool()) return v.asInt();
  // Servers that compute with floats send 512.0 for 512.
  if (v.isFloat() && std::isfinite(v.asDouble()) && std::trunc(v.asDouble()) == v.asDouble() &&
      std::abs(v.asDouble()) < 0x1p63)
    return static_cast<int64_t>(v.asDouble());
  if (v.isDecimal() && v.asDecimal().isInteger()) {
    try {
      // A whole decimal too large for int64_t throws here; the empty handler lets it fall through
      // to the same error as any other unsuitable value.
      return v.asDecimal().toInt64();
    } catch (const std::overflow_error&) {
    }
  }
  unexpected(what, v, "an integer");
}

// The fields of a record the server sent: a named tuple (arguments in field order), an object
// with attributes, a map, or - with `plain` set - a plain sequence.
std::vector<int64_t> recordFields(const Value& v, const std::vector<const char*>& names, const std::string& what,
                                  bool& plain) {
  // Holds the numbers in the order of `names`, whichever form the server used. The readers below
  // return false when the form does not fit, so that another can be tried, but a field that is
  // present and not a whole number throws at once from integer().
  std::vector<int64_t> out;
  auto fromSequence = [&](const Value& items) {
    if (!items.isSequence() || items.size() != names.size()) return false;
    for (size_t i = 0; i < names.size(); ++i) out.push_back(integer(items[i], what));
    return true;
  };
  // Looks fields up by name, so their order in the map does not matter and extra entries are
  // ignored. A missing name returns false with the earlier fields already in `out`.
  auto fromMap = [&](const Value& map) {
    if (!map.isMap()) return false;
    for (const char* name : names) {
      const Value* field = map.get(Value(name));
      if (!field) return false;
      out.push_back(integer(*field, what));
    }
    return true;
  };
  // Becomes true only for a bare sequence. A named tuple is read from its constructor arguments
  // and leaves it false, so it causes no warning.
  plain = false;
  if (auto object = asPickledObject(v)) {
    if (object->hasState && fromMap(object->state)) return out;
    // Drops what a half-matching map left behind. If the state had "left" and "top" but no
    // "width", two numbers would stay in `out`, and four more from the arguments would make six,
    // with the wrong ones in front.
    out.clear();
    if (!object->dictItems.empty() && fromMap(Value(object->dictItems))) return out;
    out.clear();
    if (fromSequence(object->args)) return out;
  } else if (fromMap(v)) {
    return out;
  } else if (fromSequence(v)) {
    plain = true;
    return out;
  }
  unexpected(what, v, fmt::format("a record of {} fields", names.size()));
}

}  // namespace

// Entries that are not pairs are skipped without an error, so the result can be shorter than
// `values`. Labels are turned into text even when the server sends another type.
std::vector<std::pair<Value, std::string>> SettingDescription::choices() const {
  std::vector<std::pair<Value, std::string>> out;
  if (type != "enum" || !values.isSequence()) return out;
  for (const Value& pair : values.asList())
    if (pair.isSequence() && pair.size() == 2) out.emplace_back(pair[0], pair[1].str());
  return out;
}

// Missing keys keep the defaults: an empty type, None for the values, and not readonly. "readonly"
// is read as a truth value, so 1 counts as true. Only a description that is not a map fails.
SettingDescription SettingDescription::from(const Value& description) {
  if (!description.isMap()) unexpected("describe_setting", description, "a description map");
  SettingDescription d;
  d.raw = description;
  if (const Value* type = description.get(Value("type"))) d.type = type->str();
  if (const Value* values = description.get(Value("values"))) d.values = *values;
  if (const Value* readonly = description.get(Value("readonly"))) d.readonly = readonly->truthy();
  return d;
}

DeviceServer::DeviceServer(std::shared_ptr<Proxy> proxy, std::string deviceName)
    : proxy_(std::move(proxy)), deviceName_(std::move(deviceName)) {
  // Tests the member because the parameter has already been moved from. Refusing null here lets
  // every method use proxy_ without a check.
  if (!proxy_) throw std::invalid_argument("no proxy to a device server");
}

DeviceServer::DeviceServer(std::string_view uri, double timeoutSeconds, std::string deviceName)
    : DeviceServer(std::make_shared<Proxy>(uri, timeoutSeconds), std::move(deviceName)) {}

// The path of the synchronous operations: reportedTo() runs the call and is given the link. The
// arguments are moved out inside the lambda, so it must not run more than once; a second run would
// send an emptied list.
Value DeviceServer::call(std::string_view method, Value::List args) {
  return reportedTo(link_.get(), [&] { return proxy_->call(method, std::move(args)); });
}

// Labels errors with the device and method, for example "Laser 488.get_power_mw" for a device
// named "Laser 488". Without a device name the proxy's URI takes its place.
std::string DeviceServer::what(std::string_view method) const {
  return fmt::format("{}.{}", deviceName_.empty() ? proxy_->uri().str() : deviceName_, method);
}

// ---- settings ----

Settings DeviceServer::getAllSettings() {
  Value all = call("get_all_settings");
  if (!all.isMap()) unexpected(what("get_all_settings"), all, "a map");
  Settings out;
  // Names that are not strings are converted to text, since Settings is keyed by string.
  for (const auto& [name, value] : all.asMap()) out.set(name.isString() ? name.asString() : name.str(), value);
  return out;
}

Value DeviceServer::getSetting(const std::string& name) { return call("get_setting", {name}); }

void DeviceServer::setSetting(const std::string& name, const Value& value) { call("set_setting", {name, value}); }

// Does not pass through call(), so link_ is not told how this ends; the outcome is the caller's to
// collect from the future.
CallFuture DeviceServer::setSettingAsync(const std::string& name, const Value& value) const {
  return proxy_->callAsync("set_setting", {name, value});
}

// Accepts a map of name to description or a sequence of pairs, and keeps the server's order in
// both cases. One malformed pair fails the whole reply, and the error shows the reply in full.
std::vector<std::pair<std::string, SettingDescription>> DeviceServer::describeSettings() {
  Value all = call("describe_settings");
  std::vector<std::pair<std::string, SettingDescription>> out;
  if (all.isMap()) {
    for (const auto& [name, description] : all.asMap()) out.emplace_back(name.str(), SettingDescription::from(description));
    return out;
  }
  if (!all.isSequence()) unexpected(what("describe_settings"), all, "(name, description) pairs");
  for (const Value& pair : all.asList()) {
    if (!pair.isSequence() || pair.size() != 2) unexpected(what("describe_settings"), all, "(name, description) pairs");
    out.emplace_back(pair[0].str(), SettingDescription::from(pair[1]));
  }
  return out;
}

SettingDescription DeviceServer::describeSetting(const std::string& name) {
  return SettingDescription::from(call("describe_setting", {name}));
}

// Sends all changes in one remote call, as a single map argument. The copy is needed because the
// map that is sent has Value keys, not strings.
void DeviceServer::updateSettings(const Settings& changes) {
  Value::Map map;
  for (const auto& [name, value] : changes) map.set(Value(name), value);
  call("update_settings", {Value(std::move(map))});
}

void DeviceServer::enable() { call("enable"); }
CallFuture DeviceServer::enableAsync() const { return proxy_->callAsync("enable"); }
void DeviceServer::disable() { call("disable"); }
void DeviceServer::makeSafe() { call("make_safe"); }
// Any truth value will do: 0 and None read as false, 1 as true.
bool DeviceServer::getIsEnabled() { return call("get_is_enabled").truthy(); }
bool DeviceServer::getIsOn() { return call("get_is_on").truthy(); }

// ---- callbacks ----

void DeviceServer::receiveClient(const std::optional<std::string>& uri) {
  // An absent URI is sent as None, which is not the same as an empty string.
  call("receiveClient", {uri ? Value(*uri) : Value()});
}

void DeviceServer::receiveClient(const std::optional<std::string>& uri, double timeoutSeconds) {
  // Uses callWithin() to give this one call its own time-out, and wraps it in reportedTo() by hand
  // because call() has no such parameter.
  reportedTo(link_.get(), [&] { proxy_->callWithin(timeoutSeconds, "receiveClient", {uri ? Value(*uri) : Value()}); });
}

// ---- lasers ----

double DeviceServer::getPowerMw() { return number(call("get_power_mw"), what("get_power_mw")); }
void DeviceServer::setPowerMw(double mw) { call("set_power_mw", {mw}); }
// number() also accepts an integer reply, so a server that sends 100 for 100.0 is read correctly.
double DeviceServer::getMaxPowerMw() { return number(call("get_max_power_mw"), what("get_max_power_mw")); }
double DeviceServer::getSetPowerMw() { return number(call("get_set_power_mw"), what("get_set_power_mw")); }

// ---- filter wheels ----

std::vector<FilterEntry> DeviceServer::getFilters() {
  std::string where = what("get_filters");
  Value all = call("get_filters");
  if (!all.isSequence()) unexpected(where, all, "a sequence of filters");
  std::vector<FilterEntry> out;
  for (const Value& entry : all.asList()) {
    FilterEntry f;
    // This nested form must be tested first. It also has two elements, so the branch below would
    // accept it and turn the whole inner pair into the label. Here (2, ("GFP", 525)) gives
    // position 2, label "GFP" and value 525.
    if (entry.isSequence() && entry.size() == 2 && entry[1].isSequence() && entry[1].size() == 2) {
      f.label = entry[1][0].str();
      f.value = entry[1][1];
    } else if (entry.isSequence() && (entry.size() == 2 || entry.size() == 3)) {
      f.label = entry[1].str();
      // With two elements, as in (3, "Empty"), the value keeps its default, None.
      if (entry.size() == 3) f.value = entry[2];
    } else {
      unexpected(where, entry, "a filter (position, label[, value])");
    }
    // Both accepted forms have a first element, and unexpected() does not return, so entry[0]
    // exists here.
    f.position = integer(entry[0], where);
    out.push_back(std::move(f));
  }
  return out;
}

// ---- spinning-disk units ----

Value::Map DeviceServer::getStatus() {
  Value status = call("get_status");
  // Only the outer shape is checked; the entries are returned as sent, so callers read them as
  // truth values themselves.
  if (!status.isMap()) unexpected(what("get_status"), status, "a map of truth values");
  return status.asMap();
}

std::vector<std::pair<int64_t, std::string>> DeviceServer::getSlides() {
  std::string where = what("get_slides");
  Value slides = call("get_slides");
  if (!slides.isMap()) unexpected(where, slides, "a map of position to name");
  std::vector<std::pair<int64_t, std::string>> out;
  // The positions are the map's keys and must be whole numbers; one that is not fails the whole
  // list.
  for (const auto& [position, name] : slides.asMap())
    out.emplace_back(integer(position, where), name.isString() ? name.asString() : name.str());
  return out;
}

int64_t DeviceServer::getSlidePosition() { return integer(call("get_slide_position"), what("get_slide_position")); }

// Returns without waiting for the move, and like the other asynchronous calls it does not report
// to link_.
CallFuture DeviceServer::setSlidePositionAsync(int64_t position) const {
  return proxy_->callAsync("set_slide_position", {Value(position)});
}

void DeviceServer::setCalibration(bool on) { call("set_calibration", {Value(on)}); }

// ---- spatial light modulators ----

void DeviceServer::run() { call("run"); }
void DeviceServer::stop() { call("stop"); }
int64_t DeviceServer::getSequenceIndex() { return integer(call("get_sequence_index"), what("get_sequence_index")); }

Value::List DeviceServer::getSimSequence() {
  Value sequence = call("get_sim_sequence");
  // Checks only that the reply is a sequence. The patterns inside it are not examined.
  if (!sequence.isSequence()) unexpected(what("get_sim_sequence"), sequence, "a sequence of patterns");
  return sequence.asList();
}

CallFuture DeviceServer::setSimSequenceAsync(const Value::List& sequence) const {
  return proxy_->callAsync("set_sim_sequence", {Value(sequence)});
}

CallFuture DeviceServer::getSimSequenceAsync() const { return proxy_->callAsync("get_sim_sequence"); }

double DeviceServer::getSimDiffractionAngle() {
  return number(call("get_sim_diffraction_angle"), what("get_sim_diffraction_angle"));
}

void DeviceServer::setSimDiffractionAngle(double angle) { call("set_sim_diffraction_angle", {angle}); }

// ---- cameras ----

double DeviceServer::getExposureTime() { return number(call("get_exposure_time"), what("get_exposure_time")); }
void DeviceServer::setExposureTime(double seconds) { call("set_exposure_time", {seconds}); }
double DeviceServer::getCycleTime() { return number(call("get_cycle_time"), what("get_cycle_time")); }

Roi DeviceServer::getRoi() {
  bool plain = false;
  // The order of these names is also the order in which a plain sequence is read: (0, 0, 512, 256)
  // gives width 512 and height 256. recordFields() returns one number for each name or throws, so
  // f[0] to f[3] exist.
  auto f = recordFields(call("get_roi"), {"left", "top", "width", "height"}, what("get_roi"), plain);
  if (plain) log::warning("{} returned tuple not ROI()", deviceName_.empty() ? proxy_->uri().str() : deviceName_);
  return {f[0], f[1], f[2], f[3]};
}

Binning DeviceServer::getBinning() {
  bool plain = false;
  // The record's fields are called "h" and "v", and must be given to recordFields() in the order
  // of Binning's members.
  auto f = recordFields(call("get_binning"), {"h", "v"}, what("get_binning"), plain);
  if (plain) log::warning("{} returned tuple not Binning()", deviceName_.empty() ? proxy_->uri().str() : deviceName_);
  return {f[0], f[1]};
}

int64_t DeviceServer::getTriggerType() { return integer(call("get_trigger_type"), what("get_trigger_type")); }

void DeviceServer::setTransform(bool flipLeftRight, bool flipUpDown, bool rotate90) {
  // The three flags travel as one tuple argument, not as three arguments.
  call("set_transform", {Value::tuple({flipLeftRight, flipUpDown, rotate90})});
}

void DeviceServer::softTrigger() { call("soft_trigger"); }

// ---- executor boards ----

void DeviceServer::abort() { call("Abort"); }
int64_t DeviceServer::readDigital() { return integer(call("ReadDigital"), what("ReadDigital")); }
void DeviceServer::writeDigital(int64_t word) { call("WriteDigital", {word}); }
// The remote method takes both numbers by position, mirror first; swapped, they would still be
// accepted as integers here.
void DeviceServer::flipDownUp(int64_t mirror, int64_t state) { call("flipDownUp", {mirror, state}); }
Value DeviceServer::getTemperature() { return call("get_temperature"); }

double DeviceServer::readPosition(int line) { return number(call("ReadPosition", {line}), what("ReadPosition")); }
void DeviceServer::moveAbsolute(int line, double level) { call("MoveAbsolute", {line, level}); }

// Sends two arguments: the list of (milliseconds, state) pairs and the repeat count. Steps at 0
// and 2.5 ms become [(0.0, s0), (2.5, s1)], in the order given; nothing here sorts them or checks
// their times. Starting them is a separate call, runActions().
void DeviceServer::prepareActions(const std::vector<BoardAction>& actions, int64_t repeats) {
  Value::List list;
  list.reserve(actions.size());
  for (const auto& a : actions) list.push_back(Value::tuple({a.timeMs, a.state}));
  call("PrepareActions", {Value(std::move(list)), repeats});
}

void DeviceServer::runActions() { call("RunActions"); }
void DeviceServer::moveAbsoluteAdu(int line, int64_t adu) { call("MoveAbsoluteADU", {line, adu}); }

void DeviceServer::profileSet(const Value::Map& description, std::shared_ptr<const NdArray> digital,
                              const std::array<std::shared_ptr<const NdArray>, 4>& analog) {
  // The remote method receives six positional arguments: the description, the digital table, then
  // the four analogue tables in array order. A table's place in `analog` is all that tells the
  // server which line it belongs to.
  Value::List args = {Value(description), Value(std::move(digital))};
  for (const auto& table : analog) args.emplace_back(table);
  call("profileSet", std::move(args));
}

void DeviceServer::downloadProfile() { call("DownloadProfile"); }
void DeviceServer::initProfile(int64_t repeats) { call("InitProfile", {repeats}); }
void DeviceServer::trigCollect() { call("trigCollect"); }

// ---- the soft camera ----

SoftCameraServer::SoftCameraServer(std::shared_ptr<Proxy> proxy) : proxy_(std::move(proxy)) {
  // As in DeviceServer, null is refused once here because the methods below use proxy_ unchecked.
  if (!proxy_) throw std::invalid_argument("no proxy to a device server");
}

void SoftCameraServer::enableCamera() { proxy_->call("enableCamera"); }
void SoftCameraServer::disableCamera() { proxy_->call("disableCamera"); }
// Returned without a type check, unlike DeviceServer::getExposureTime(), so the caller must test
// the value's kind before using it as a number.
Value SoftCameraServer::getExposureTime(bool isExact) { return proxy_->call("getExposureTime", {isExact}); }
void SoftCameraServer::setExposureTime(const Value& time) { proxy_->call("setExposureTime", {time}); }
Value SoftCameraServer::getImageSize() { return proxy_->call("getImageSize"); }
Value SoftCameraServer::getImageSizes() { return proxy_->call("getImageSizes"); }
void SoftCameraServer::setImageSize(const Value& size) { proxy_->call("setImageSize", {size}); }
Value SoftCameraServer::getTimeBetweenExposures(bool isExact) {
  return proxy_->call("getTimeBetweenExposures", {isExact});
}
void SoftCameraServer::softTrigger() { proxy_->call("softTrigger"); }

}  // namespace vantrel::remote
