/*
 * Turns a filter device's position number into a described filter and passes changes on to
 * cameras. A move goes out through setFilter, and its completion callback runs updateAfterMove,
 * which asks the device again where it is, caches the answer under the mutex, notifies watchers
 * and then updates the listed cameras. Saving and loading settings use the same two paths, reading
 * the device for the one and starting a move for the other.
 */
#include "vantrel/handlers/filter.h"

#include <fmt/format.h>

#include <charconv>

#include "vantrel/depot.h"
#include "vantrel/handlers/camera.h"

namespace vantrel {

Filter::Filter(int position, std::string label, Value value)
    : position(position), label(std::move(label)), value(std::move(value)) {}

namespace {

// Decides only whether str() shows the value: None, "" and 0 are left out, though wavelength()
// still returns 0 for a numeric 0.
bool valueIsSet(const Value& v) {
  if (v.isNone()) return false;
  if (v.isString()) return !v.asString().empty();
  if (v.isNumber()) return v.asDouble() != 0;
  return true;
}

}  // namespace

std::string Filter::str() const {
  if (valueIsSet(value)) return fmt::format("{}: {}, {}", position, label, value.str());
  return fmt::format("{}: {}", position, label);
}

std::optional<double> Filter::wavelength() const {
  if (value.isNumber()) return value.asDouble();
  if (value.isString()) {
    const std::string& s = value.asString();
    double d = 0;
    // The whole text must parse, so "525" gives 525 while "525/50" stops at the slash and gives no
    // wavelength.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec == std::errc() && end == s.data() + s.size()) return d;
  }
  return std::nullopt;
}

bool Filter::operator==(const Filter& other) const {
  return position == other.position && label == other.label && value == other.value;
}

// The base is initialised first, so it gets callbacks before the last initialiser moves them into
// callbacks_.
FilterHandler::FilterHandler(std::string name, std::string groupName, bool isEligibleForExperiments,
                             Callbacks callbacks, std::vector<std::string> cameras, std::vector<std::string> lights,
                             std::string deviceType)
    : DeviceHandler(std::move(name), std::move(groupName), isEligibleForExperiments, callbacks, std::move(deviceType)),
      cameras(std::move(cameras)),
      lights(std::move(lights)),
      callbacks_(std::move(callbacks)) {
  guardCallbacks(callbacks_.getFilters, callbacks_.getPosition, callbacks_.setPosition);
}

std::shared_ptr<FilterHandler> FilterHandler::create(std::string name, std::string groupName,
                                                     bool isEligibleForExperiments, Callbacks callbacks,
                                                     std::vector<std::string> cameras,
                                                     std::vector<std::string> lights) {
  std::shared_ptr<FilterHandler> h(new FilterHandler(std::move(name), std::move(groupName), isEligibleForExperiments,
                                                     std::move(callbacks), std::move(cameras), std::move(lights),
                                                     LIGHT_FILTER));
  // Done once a shared_ptr owns the handler, since weak_from_this() is still empty inside a
  // constructor.
  h->subscribeExposureSettings();
  return h;
}

std::vector<Filter> FilterHandler::filters() { return callbacks_.getFilters(); }

std::optional<Filter> FilterHandler::currentFilter() {
  int position = callbacks_.getPosition();
  for (auto& f : filters())
    if (f.position == position) return f;
  return std::nullopt;
}

void FilterHandler::setFilter(const Filter& filter) {
  // The completion callback holds a weak pointer, so a pending move neither keeps the handler
  // alive nor touches it after destruction.
  std::weak_ptr<DeviceHandler> weak = weak_from_this();
  callbacks_.setPosition(filter.position, [weak] {
    if (auto self = std::static_pointer_cast<FilterHandler>(weak.lock())) self->updateAfterMove();
  });
}

void FilterHandler::updateAfterMove() {
  std::optional<Filter> current = currentFilter();
  {
    // Held for the assignment only, so a watcher may call lastFilter(), which takes the same
    // mutex.
    std::lock_guard l(mutex_);
    lastFilter_ = current;
  }
  notifyWatchers("lastFilter", current ? Value(current->str()) : Value());
  // With no filter defined at the position, watchers get None and cameras keep their previous
  // filter.
  if (!current) return;
  for (const std::string& camera : cameras) {
    auto found = depot().getHandler(camera, CAMERA);
    if (found.size() != 1) continue;  // no such camera, or no single one to tell
    std::static_pointer_cast<CameraHandler>(found[0])->updateFilter(current->label, current->wavelength());
  }
}

// The filter found after the last completed move, without asking the device; empty before the
// first one.
std::optional<Filter> FilterHandler::lastFilter() const {
  std::lock_guard l(mutex_);
  return lastFilter_;
}

void FilterHandler::onSaveSettings(Value::Map& settings) {
  std::optional<Filter> f = currentFilter();
  if (!f) {
    settings[Value(name)] = Value();
    return;
  }
  settings[Value(name)] = Value(Value::List{Value(f->position), Value(f->label), f->value});
}

// Takes the list in the order onSaveSettings writes it: position, label, value. Only the position
// reaches the device; a None entry, saved when no filter matched, moves nothing.
void FilterHandler::onLoadSettings(const Value::Map& settings) {
  const Value* found = settings.find(Value(name));
  if (!found || !found->isSequence()) return;
  const Value::List& stored = found->asList();
  if (stored.size() < 2) return;
  setFilter(Filter(int(stored[0].asInt()), stored[1].str(), stored.size() > 2 ? stored[2] : Value()));
}

}  // namespace vantrel
