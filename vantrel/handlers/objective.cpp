/*
 * Holds a table of objectives and, under a mutex, the name of the one in use; the getters look
 * that name up to give its pixel size, offset, transform, lens ID or colour. Startup publication
 * and loaded settings both go through changeObjective, which drives the device, records the name
 * and publishes the new geometry. The free functions at the end build table entries, from
 * configuration text or as a fixed simulated set, and find the first registered handler.
 */
#include "vantrel/handlers/objective.h"

#include <algorithm>
#include <limits>
#include <regex>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/util/ini.h"

namespace vantrel {

ObjectiveHandler::ObjectiveHandler(std::string name, std::string groupName,
                                   OrderedMap<std::string, ObjectiveSpec> objectives, std::string curObjective,
                                   Callbacks callbacks)
    : DeviceHandler(std::move(name), std::move(groupName), false, callbacks, OBJECTIVE),
      callbacks_(std::move(callbacks)),
      objectives_(std::move(objectives)),
      curObjective_(std::move(curObjective)) {
  // Refused before the fallback below, which needs a first entry. An unknown current name is
  // replaced by that entry without an error.
  if (objectives_.empty()) throw std::invalid_argument("An objective handler needs at least one objective");
  if (!objectives_.contains(curObjective_)) curObjective_ = objectives_.begin()->first;
}

std::shared_ptr<ObjectiveHandler> ObjectiveHandler::create(std::string name, std::string groupName,
                                                           OrderedMap<std::string, ObjectiveSpec> objectives,
                                                           std::string curObjective, Callbacks callbacks) {
  std::shared_ptr<ObjectiveHandler> h(new ObjectiveHandler(std::move(name), std::move(groupName),
                                                           std::move(objectives), std::move(curObjective),
                                                           std::move(callbacks)));
  h->subscribeExposureSettings();
  return h;
}

// The lock covers only the lookup. The returned reference points into objectives_, so the table
// must not be altered while a caller still uses it.
const ObjectiveSpec& ObjectiveHandler::current() const {
  std::lock_guard l(mutex_);
  return objectives_.at(curObjective_);
}

void ObjectiveHandler::changeObjective(const std::string& newName) {
  const ObjectiveSpec* chosen = objectives_.find(newName);
  if (!chosen) throw std::invalid_argument("Unknown objective '" + newName + "'");
  // The device moves first: if the callback throws, the recorded name stays as it was and no event
  // goes out.
  if (callbacks_.setObjective) callbacks_.setObjective(name, newName);
  {
    std::lock_guard l(mutex_);
    curObjective_ = newName;
  }
  // Built from the entry found above and not from current(), so the values match newName even if
  // another thread changes the objective meanwhile. The lock is released before publishing because
  // a receiver that calls getPixelSize() takes it again.
  Value::Map named;
  named.set(Value("pixelSize"), Value(chosen->pixelSize));
  named.set(Value("transform"), Value::tuple({chosen->transform[0], chosen->transform[1], chosen->transform[2]}));
  named.set(Value("offset"), Value::tuple({chosen->offset[0], chosen->offset[1], chosen->offset[2]}));
  events::publish("objective change", {newName}, std::move(named));
}

// Relies on changeObjective not skipping the objective already in use: receivers get their first
// values this way, and the device callback runs too.
void ObjectiveHandler::makeInitialPublications() { changeObjective(curObjective()); }

std::string ObjectiveHandler::curObjective() const {
  std::lock_guard l(mutex_);
  return curObjective_;
}

double ObjectiveHandler::getPixelSize() const { return current().pixelSize; }
std::array<double, 3> ObjectiveHandler::getOffset() const { return current().offset; }
std::vector<std::array<double, 3>> ObjectiveHandler::allOffsets() const {
  std::lock_guard lock(mutex_);
  std::vector<std::array<double, 3>> out;
  for (const auto& name : objectives_.keys()) out.push_back(objectives_.at(name).offset);
  return out;
}
std::array<bool, 3> ObjectiveHandler::getTransform() const { return current().transform; }
int ObjectiveHandler::getLensID() const { return current().lensID; }
std::array<double, 3> ObjectiveHandler::getColour() const { return current().colour; }
std::vector<std::array<double, 3>> ObjectiveHandler::allColours() const {
  std::lock_guard lock(mutex_);
  std::vector<std::array<double, 3>> out;
  for (const auto& name : objectives_.keys()) out.push_back(objectives_.at(name).colour);
  return out;
}

std::vector<std::string> ObjectiveHandler::sortedObjectives() const {
  // Names without a number go last, in their configuration order.
  static const std::regex number(R"(\d+(\.\d+)?)");
  // Sorts by the first number in the name, so 60xOil comes before 100xOil, which plain text order
  // would reverse. Names with equal numbers, such as 60xWater and 60xOil, keep their order because
  // the sort is stable.
  auto key = [](const std::string& n) {
    std::smatch m;
    return std::regex_search(n, m, number) ? parseIniFloat(m.str()) : std::numeric_limits<double>::infinity();
  };
  std::vector<std::string> out = names();
  std::stable_sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  return out;
}

void ObjectiveHandler::onSaveSettings(Value::Map& settings) { settings.set(Value(name), Value(curObjective())); }

void ObjectiveHandler::onLoadSettings(const Value::Map& settings) {
  if (const Value* v = settings.find(Value(name)); v && v->isString()) changeObjective(v->asString());
}

ObjectiveSpec parseObjective(const std::string& text) {
  // pixel size [, lens ID] , (t, t, t) [, (x, y, z)] [, (r, g, b)]; pieces separated by , or ;
#define NUM R"(\s*(-?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*)"
#define SEP R"(\s*[,;]\s*)"
#define TRIPLE R"(\()" NUM "," NUM "," NUM R"(\))"
  // The capture groups are 1 pixel size, 2 lens ID, 3 to 5 transform, 6 to 8 offset and 9 to 11
  // colour; a group added here shifts the numbers used below. In "0.1, 2, (1, 0, 0), (0, 5, 0)"
  // the last triple is the offset, so a colour can only be given after an offset.
  static const std::regex pattern(R"(^\s*)" NUM "(?:" SEP R"(([0-9]+))?)" SEP
                                  R"(\(\s*([0-9]+)\s*,\s*([0-9]+)\s*,\s*([0-9]+)\s*\))"
                                  "(?:" SEP TRIPLE ")?(?:" SEP TRIPLE R"()?\s*$)");
#undef NUM
#undef SEP
#undef TRIPLE
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) throw std::invalid_argument("Bad config: objectives.");
  ObjectiveSpec s;
  s.pixelSize = parseIniFloat(m[1].str());
  if (m[2].matched) s.lensID = (int)parseIniInt(m[2].str());
  // Any nonzero number counts as true, so 2 means the same as 1.
  for (int i = 0; i < 3; ++i) s.transform[i] = (int)parseIniInt(m[3 + i].str()) != 0;
  if (m[6].matched)
    for (int i = 0; i < 3; ++i) s.offset[i] = parseIniFloat(m[6 + i].str());
  if (m[9].matched)
    for (int i = 0; i < 3; ++i) s.colour[i] = parseIniFloat(m[9 + i].str());
  return s;
}

OrderedMap<std::string, ObjectiveSpec> simulatedObjectives() {
  OrderedMap<std::string, ObjectiveSpec> out;
  auto add = [&](const char* n, double px, std::array<double, 3> offset) {
    ObjectiveSpec s;
    s.pixelSize = px;
    s.offset = offset;
    s.colour = {1, 1, 1};
    out.set(n, s);
  };
  add("40x", 0.2, {-100, 50, 0});
  add("60xWater", 0.1, {0, 0, 0});
  add("60xOil", 0.1, {0, 0, 0});
  add("100xOil", 0.08, {0, 0, 0});
  add("150xTIRF", 0.06, {0, 0, 0});
  return out;
}

std::shared_ptr<ObjectiveHandler> firstObjectiveHandler() {
  auto objectives = depot().getHandlersOfType(OBJECTIVE);
  // The cast is unchecked: whatever registers under OBJECTIVE must be an ObjectiveHandler. Callers
  // get null when there is none.
  return objectives.empty() ? nullptr : std::static_pointer_cast<ObjectiveHandler>(objectives.front());
}

}  // namespace vantrel
