/*
 * Turns moves in summed stage coordinates into moves of single positioners, and keeps the numbered
 * sites. The positioner lists of the axes are padded to one length, so a single index selects a
 * positioner on each axis, while an axis position is the sum over its distinct positioners.
 * Absolute, relative and site moves all pass through goTo, which moves the selected positioner and
 * files a flag that the stage-stopped event sets for those waiting. mutex_ guards the index, the
 * flags and the sites, a process-wide mutex guards the site counter, and events are published
 * after these locks are released.
 */
#include "vantrel/interfaces/stageMover.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/format.h"
#include "vantrel/util/ini.h"

namespace vantrel {
namespace {

// The counter is shared by all sites in the process, so it has a mutex of its own apart from the
// mover's. It holds the last number given out; the first site gets 1.
std::mutex gCounterMutex;
int gSiteCounter = 0;

int nextSiteId() {
  std::lock_guard l(gCounterMutex);
  return ++gSiteCounter;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::unique_ptr<StageMover> gMover;
// In seconds, and applied to each flag waited for, not to the move as a whole.
constexpr double BLOCKING_MOVE_TIMEOUT = 30;

}  // namespace

int axisFromName(const std::string& name) {
  if (name == "0" || name == "x" || name == "X") return 0;
  if (name == "1" || name == "y" || name == "Y") return 1;
  if (name == "2" || name == "z" || name == "Z") return 2;
  throw std::invalid_argument(fmt::format("Unknown axis '{}'", name));
}

// Constructing a site draws a new number, even if the caller replaces it afterwards.
Site::Site(std::array<double, 3> position, std::optional<std::string> group, std::array<double, 3> color, double size)
    : position(position), group(std::move(group)), color(color), size(size), uniqueID(nextSiteId()) {}

// Writes the nine fields in the order deserializeSite reads them. A group name must not contain a
// comma, since the extra field would make the line unreadable, and a group called "None" reads
// back as no group.
std::string Site::serialize() const {
  // Colour components are whole numbers in practice and are written as such ("0,255,0").
  auto component = [](double v) {
    // The bound keeps the value well inside the range of the 64-bit integer it is cast to.
    return v == std::floor(v) && std::abs(v) < 1e15 ? fmt::format("{}", static_cast<int64_t>(v)) : formatFloat(v);
  };
  return fmt::format("{},{},{},{},{},{},{},{:.2f},{}", formatFloat(position[0]), formatFloat(position[1]),
                     formatFloat(position[2]), group ? *group : "None", component(color[0]), component(color[1]),
                     component(color[2]), size, uniqueID);
}

Site deserializeSite(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Empty fields are kept: "a,,b" gives three, and a trailing comma adds an empty last one, so the
  // count below catches both missing and surplus commas.
  for (;;) {
    size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (fields.size() != 9)
    throw std::invalid_argument(fmt::format("expected 9 comma-separated fields, found {}", fields.size()));
  // Fields are counted from 1 in the message, from 0 in the code.
  auto number = [&](int i) {
    try {
      return parseIniFloat(trim(fields[i]));
    } catch (const std::exception&) {
      throw std::invalid_argument(fmt::format("field {} is not a number: '{}'", i + 1, fields[i]));
    }
  };
  std::array<double, 3> pos{number(0), number(1), number(2)};
  // The group is taken as it stands, without trimming, so spaces around it become part of the
  // name.
  std::string group = fields[3];
  std::array<double, 3> color{number(4), number(5), number(6)};
  double size = number(7);
  int id = 0;
  try {
    id = static_cast<int>(parseIniInt(trim(fields[8])));
  } catch (const std::exception&) {
    throw std::invalid_argument(fmt::format("field 9 is not an integer: '{}'", fields[8]));
  }
  Site site(pos, group == "None" ? std::nullopt : std::optional<std::string>(group), color, size);
  // The stored ID replaces the number the constructor has just drawn. saveSite later lifts the
  // counter to at least this ID.
  site.uniqueID = id;
  return site;
}

StageMover::StageMover() {
  for (auto& [axis, movers] : depot().getSortedStageMovers())
    for (auto& h : movers) axisToHandlers_[axis].push_back(std::static_pointer_cast<PositionerHandler>(h));
  for (auto& [axis, movers] : axisToHandlers_) nStages_ = std::max(nStages_, static_cast<int>(movers.size()));
  // Shorter lists repeat their last positioner: with three on Z and two on X, X becomes a, b, b,
  // and index 2 is valid on both. This needs at least one positioner on each listed axis, and the
  // repeats are why sums go through distinct().
  for (auto& [axis, movers] : axisToHandlers_)
    while (static_cast<int>(movers.size()) < nStages_) movers.push_back(movers.back());
  for (auto& [axis, movers] : axisToHandlers_)
    for (auto& h : movers)
      if (auto prims = h->getPrimitives())
        for (auto& p : *prims) primitives_.insert(p);
  subscriptions_.emplace_back(events::STAGE_STOPPED, events::subscribe(events::STAGE_STOPPED, [this](const events::Event& e) {
                                // The first argument is the name of the positioner that stopped,
                                // the key under which goTo filed its flag.
                                if (!e.args.empty()) onStageStopped(e.args[0].str());
                              }));
  subscriptions_.emplace_back(events::STAGE_MOVER, events::subscribe(events::STAGE_MOVER, [this](const events::Event& e) {
                                if (e.args.size() < 2) return;
                                int axis = static_cast<int>(e.args[1].asInt());
                                // A report from one positioner is passed on as the position of the
                                // whole axis, the sum that the rest of the program works with.
                                events::publish(events::STAGE_POSITION, {axis, getPositionForAxis(axis)});
                              }));
}

StageMover::~StageMover() {
  // The callbacks hold a bare this pointer and must not outlive the object.
  for (auto& [event, id] : subscriptions_) events::unsubscribe(event, id);
}

std::vector<int> StageMover::axes() const {
  std::vector<int> out;
  for (auto& [axis, movers] : axisToHandlers_) out.push_back(axis);
  return out;
}

std::shared_ptr<PositionerHandler> StageMover::selected(int axis) const {
  auto it = axisToHandlers_.find(axis);
  if (it == axisToHandlers_.end()) throw std::invalid_argument(fmt::format("No stage positioner serves axis {}", axis));
  std::lock_guard l(mutex_);
  // The index fits any axis because the constructor padded the lists to the same length.
  return it->second[curHandlerIndex_];
}

// Drops the repeats added by padding and keeps the order, so the first entry is still the
// positioner at index 0.
std::vector<std::shared_ptr<PositionerHandler>> StageMover::distinct(int axis) const {
  std::vector<std::shared_ptr<PositionerHandler>> out;
  auto it = axisToHandlers_.find(axis);
  if (it == axisToHandlers_.end()) return out;
  for (auto& h : it->second)
    if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  return out;
}

// A coarse positioner at 1000 and a fine one at 25 give 1025. An axis without positioners gives 0.
double StageMover::getPositionForAxis(int axis) {
  double sum = 0;
  for (auto& h : distinct(axis)) sum += h->getPosition();
  return sum;
}

std::array<double, 3> StageMover::getPosition() {
  return {getPositionForAxis(0), getPositionForAxis(1), getPositionForAxis(2)};
}

// One row per selectable index, holding each positioner's own position rather than the sum. Padded
// repeats appear again, and an axis without positioners stays 0.
std::vector<std::array<double, 3>> StageMover::getAllPositions() {
  std::vector<std::array<double, 3>> out;
  for (int i = 0; i < nStages_; ++i) {
    std::array<double, 3> p{};
    for (auto& [axis, movers] : axisToHandlers_)
      if (axis >= 0 && axis < 3) p[axis] = movers[i]->getPosition();
    out.push_back(p);
  }
  return out;
}

// Waiting on a stored flag rather than on the notification alone means that a stop reported before
// the wait begins still counts. waitForStop takes a false result as a timeout.
bool StageMover::waitFlag(StopFlag& flag, double seconds) {
  Clock& c = clock();
  std::unique_lock l(flag.mutex);
  return c.waitUntil(flag.cv, l, c.now() + Clock::seconds(seconds), [&] { return flag.set; });
}

void StageMover::onStageStopped(const std::string& name) {
  std::shared_ptr<StopFlag> flag;
  {
    std::lock_guard l(mutex_);
    auto it = nameToStoppedEvent_.find(name);
    if (it == nameToStoppedEvent_.end()) return;
    // The flag is shared, so it stays alive if goTo files a newer one under the same name
    // meanwhile. mutex_ is released before the flag's own mutex is taken, so the two are not
    // nested.
    flag = it->second;
  }
  std::lock_guard l(flag->mutex);
  flag->set = true;
  flag->cv.notify_all();
}

// Takes summed coordinates for X, Y and Z. On each axis just the selected positioner moves, and an
// axis without positioners is skipped.
void StageMover::goTo(const std::vector<double>& position, bool shouldBlock) {
  if (position.size() != 3)
    throw std::invalid_argument(
        fmt::format("Asked to go to position with wrong number of axes ({} != {})", position.size(), 3));
  std::vector<std::shared_ptr<StopFlag>> created;
  for (int axis = 0; axis < 3; ++axis) {
    if (!axisToHandlers_.count(axis)) continue;
    auto mover = selected(axis);
    double offset = 0;
    // The other positioners stay put, so their share is taken off the target: for 1030 with the
    // fine one at 25, the coarse one is sent to 1005.
    for (auto& h : distinct(axis))
      if (h != mover) offset += h->getPosition();
    double target = position[axis] - offset;
    // A negligible move is not sent and gets no flag, so nobody waits for a stop from a positioner
    // that was not asked to move.
    if (std::abs(mover->getPosition() - target) > STAGE_MIN_MOVEMENT) {
      auto flag = std::make_shared<StopFlag>();
      {
        // The flag is filed before the move starts, so that a stop reported at once is not missed.
        // It replaces the flag of this positioner's earlier move.
        std::lock_guard l(mutex_);
        nameToStoppedEvent_[mover->name] = flag;
      }
      created.push_back(flag);
      mover->moveAbsolute(target);
    }
    // The wait is inside the axis loop, so a blocking move waits for X before it starts Y, and for
    // Y before Z. Flags that are already set cost no time.
    if (shouldBlock)
      for (auto& f : created) waitFlag(*f, BLOCKING_MOVE_TIMEOUT);  // a wait that runs out is not reported
  }
}

void StageMover::goToXY(const std::vector<double>& position, bool shouldBlock) {
  if (position.size() != 2)
    throw std::invalid_argument(
        fmt::format("Asked to go to XY position with wrong number of axes ({} != {})", position.size(), 2));
  // Passing the present Z sum makes the Z difference in goTo practically zero, so Z is left alone.
  goTo({position[0], position[1], getPositionForAxis(2)}, shouldBlock);
}

void StageMover::goToZ(double z, bool shouldBlock) {
  goTo({getPositionForAxis(0), getPositionForAxis(1), z}, shouldBlock);
}

void StageMover::moveRelative(const std::vector<double>& offset, bool shouldBlock) {
  if (offset.size() != 3)
    throw std::invalid_argument(
        fmt::format("Asked to move relatively with wrong number of axes ({} != {})", offset.size(), 3));
  // The offset counts from where the stage is at this moment; during a move that is not the target
  // it was sent to.
  auto now = getPosition();
  goTo({now[0] + offset[0], now[1] + offset[1], now[2] + offset[2]}, shouldBlock);
}

// Only the sign of each component matters: {3, 0, -2} makes one step up in X and one step down in
// Z.
void StageMover::step(const std::array<int, 3>& direction) {
  for (int axis = 0; axis < 3; ++axis)
    if (direction[axis] != 0 && axisToHandlers_.count(axis)) selected(axis)->moveStep(direction[axis] > 0 ? 1 : -1);
}

void StageMover::changeMover() {
  int next;
  bool changed;
  {
    std::lock_guard l(mutex_);
    // Wraps round after the last index. With a single positioner per axis the index stays 0 and no
    // event is published.
    next = (curHandlerIndex_ + 1) % nStages_;
    changed = next != curHandlerIndex_;
    curHandlerIndex_ = next;
  }
  if (changed) events::publish("stage step index", {next});
}

// Changes the step of the selected positioner on each axis and publishes the size it then reports.
void StageMover::changeStepSize(int direction) {
  for (int axis : axes()) {
    auto mover = selected(axis);
    mover->changeStepSize(direction);
    events::publish("stage step size", {axis, mover->getStepSize()});
  }
}

std::array<double, 3> StageMover::getCurStepSizes() {
  std::array<double, 3> out{};
  for (int axis : axes())
    if (axis >= 0 && axis < 3) out[axis] = selected(axis)->getStepSize();
  return out;
}

int StageMover::getCurHandlerIndex() const {
  std::lock_guard l(mutex_);
  return curHandlerIndex_;
}

void StageMover::setCurHandlerIndex(int index) {
  // Checked against the padded length, which is the same for all axes. It guards the unchecked
  // list access in selected().
  if (index < 0 || index >= nStages_)
    throw std::out_of_range(fmt::format("No stage positioner index {} (there are {})", index, nStages_));
  bool changed;
  {
    std::lock_guard l(mutex_);
    changed = index != curHandlerIndex_;
    curHandlerIndex_ = index;
  }
  if (changed) events::publish("stage step index", {index});
}

// Brings each positioner after the first to the middle of its hard range and lets the first make
// up the difference, so the summed position ends where it was. The moves are not waited for.
void StageMover::recenterFineMotion() {
  for (int axis : axes()) {
    auto movers = distinct(axis);
    if (movers.size() < 2) continue;
    double shift = 0;
    for (size_t i = 1; i < movers.size(); ++i) {
      auto [lo, hi] = movers[i]->getHardLimits();
      double middle = lo + (hi - lo) / 2;
      // Read before the move is issued. With the coarse at 1000 and the fine at 80 in a range of 0
      // to 100, the shift is -30; the coarse goes to 1030, the fine to 50, and the sum remains
      // 1080.
      shift += middle - movers[i]->getPosition();
      movers[i]->moveAbsolute(middle);
    }
    movers[0]->moveRelative(-shift);
  }
}

// Waits for the latest move of each positioner that goTo has moved. The timeout counts anew for
// each one, so the whole wait can be longer than it.
void StageMover::waitForStop(double timeout) {
  std::vector<std::pair<std::string, std::shared_ptr<StopFlag>>> flags;
  {
    // The flags are copied out because onStageStopped needs this mutex to find the one to set;
    // holding it while waiting would block the very event waited for.
    std::lock_guard l(mutex_);
    for (auto& [name, flag] : nameToStoppedEvent_) flags.emplace_back(name, flag);
  }
  for (auto& [name, flag] : flags)
    if (!waitFlag(*flag, timeout)) throw std::runtime_error(fmt::format("Timed out waiting for {} to stop", name));
}

// The limits add up as positions do: 0 to 25000 and 0 to 200 give 0 to 25200. Each positioner
// counts once, and an axis without any gives 0 to 0.
PositionerHandler::Limits StageMover::getHardLimitsForAxis(int axis) const {
  PositionerHandler::Limits sum{0, 0};
  for (auto& h : distinct(axis)) {
    sum.first += h->getHardLimits().first;
    sum.second += h->getHardLimits().second;
  }
  return sum;
}

PositionerHandler::Limits StageMover::getSoftLimitsForAxis(int axis) const {
  PositionerHandler::Limits sum{0, 0};
  for (auto& h : distinct(axis)) {
    auto soft = h->getSoftLimits();
    sum.first += soft.first;
    sum.second += soft.second;
  }
  return sum;
}

// Entries follow axes(), which leaves out axes without positioners, so an entry's index need not
// be its axis number.
std::vector<PositionerHandler::Limits> StageMover::getHardLimits() const {
  std::vector<PositionerHandler::Limits> out;
  for (int axis : axes()) out.push_back(getHardLimitsForAxis(axis));
  return out;
}

std::vector<PositionerHandler::Limits> StageMover::getSoftLimits() const {
  std::vector<PositionerHandler::Limits> out;
  for (int axis : axes()) out.push_back(getSoftLimitsForAxis(axis));
  return out;
}

std::vector<PositionerHandler::Limits> StageMover::getIndividualHardLimits(int axis) const {
  std::vector<PositionerHandler::Limits> out;
  if (auto it = axisToHandlers_.find(axis); it != axisToHandlers_.end())
    for (auto& h : it->second) out.push_back(h->getHardLimits());
  return out;
}

// One entry per selectable index, padded repeats included, so that it lines up with
// getAllPositions and the selected index. moveZCheckMoverLimits relies on this.
std::vector<PositionerHandler::Limits> StageMover::getIndividualSoftLimits(int axis) const {
  std::vector<PositionerHandler::Limits> out;
  if (auto it = axisToHandlers_.find(axis); it != axisToHandlers_.end())
    for (auto& h : it->second) out.push_back(h->getSoftLimits());
  return out;
}

bool StageMover::setSoftLimit(int axis, double value, bool isMax) {
  auto it = axisToHandlers_.find(axis);
  if (it == axisToHandlers_.end()) return false;
  try {
    // The limit goes to the positioner at index 0, whichever one is selected.
    it->second[0]->setSoftLimit(value, isMax);
  } catch (const std::out_of_range& e) {
    // The user asked for this limit, so the refusal must reach them, not just the caller.
    events::publish("show message", {Value(e.what())});
    return false;
  }
  events::publish("soft safety limit", {axis, value, isMax});
  return true;
}

// Publishes position, limits and step size of each axis, so that listeners who subscribed
// beforehand start with the present state. The flag with a limit is false for the lower one and
// true for the upper.
void StageMover::makeInitialPublications() {
  for (int axis : axes()) {
    events::publish(events::STAGE_POSITION, {axis, getPositionForAxis(axis)});
    auto soft = getSoftLimitsForAxis(axis);
    events::publish("soft safety limit", {axis, soft.first, false});
    events::publish("soft safety limit", {axis, soft.second, true});
    events::publish("stage step size", {axis, selected(axis)->getStepSize()});
  }
}

// Without a site given, one is made at the present position.
int StageMover::saveSite(std::optional<Site> site) {
  if (!site) {
    auto p = getPosition();
    site = Site(p);
  }
  {
    std::lock_guard l(mutex_);
    idToSite_.set(site->uniqueID, *site);
  }
  {
    std::lock_guard l(gCounterMutex);
    // Keeps a loaded number from being given out again: with the counter at 3, saving site 10
    // makes the next new site 11.
    gSiteCounter = std::max(gSiteCounter, site->uniqueID);
  }
  // Listeners receive a copy of their own, so nothing they do to it reaches the stored site.
  events::publish("new site", {Value::ref(std::make_shared<Site>(*site), fmt::format("site {}", site->uniqueID))});
  return site->uniqueID;
}

void StageMover::deleteSite(int id) {
  std::optional<Site> removed;
  {
    std::lock_guard l(mutex_);
    if (const Site* s = idToSite_.find(id)) {
      removed = *s;
      idToSite_.erase(id);
    }
  }
  // An unknown ID is ignored, and no event is published.
  if (!removed) return;
  {
    std::lock_guard l(gCounterMutex);
    // Only the newest number is taken back. With sites 1 to 5, deleting 5 lets the next site be 5
    // again, while deleting 3 leaves a gap.
    if (gSiteCounter == id) --gSiteCounter;
  }
  events::publish("site deleted", {Value::ref(std::make_shared<Site>(*removed), fmt::format("site {}", id))});
}

std::optional<Site> StageMover::getSite(int id) const {
  std::lock_guard l(mutex_);
  // The site is copied while the lock is held, as the pointer could become invalid once another
  // thread deletes the site.
  const Site* s = idToSite_.find(id);
  return s ? std::optional<Site>(*s) : std::nullopt;
}

std::vector<Site> StageMover::getAllSites() const {
  std::lock_guard l(mutex_);
  std::vector<Site> out;
  for (auto& [id, site] : idToSite_) out.push_back(site);
  return out;
}

bool StageMover::doesSiteExist(int id) const { return getSite(id).has_value(); }

bool StageMover::canReachSite(int id) const {
  auto site = getSite(id);
  if (!site) return false;
  for (int axis : axes()) {
    if (axis < 0 || axis > 2) continue;
    auto [lo, hi] = getSoftLimitsForAxis(axis);
    // The limits themselves count as reachable. An axis without positioners is not tested.
    if (site->position[axis] < lo || site->position[axis] > hi) return false;
  }
  return true;
}

void StageMover::goToSite(int id, bool shouldBlock) {
  auto site = getSite(id);
  if (!site) throw std::invalid_argument(fmt::format("No site {}", id));
  std::array<double, 3> offset{};
  auto objectives = depot().getHandlersOfType(OBJECTIVE);
  // Adds the offset of the first objective in the depot; with no objective the offset stays zero.
  if (!objectives.empty())
    if (auto o = std::dynamic_pointer_cast<ObjectiveHandler>(objectives[0])) offset = o->getOffset();
  goTo({site->position[0] + offset[0], site->position[1] + offset[1], site->position[2] + offset[2]}, shouldBlock);
  events::publish("arrive at site", {Value::ref(std::make_shared<Site>(*site), fmt::format("site {}", id))});
}

void StageMover::writeSitesToFile(const std::string& path) const {
  // Truncating empties an existing file at once, so its old content is gone even if a later write
  // fails.
  std::ofstream out(path, std::ios::trunc);
  if (!out) throw std::runtime_error(fmt::format("Cannot write sites to '{}'", path));
  for (const Site& s : getAllSites()) out << s.serialize() << '\n';
  // Flushing brings out a write error, such as a full disk, while it can still be reported;
  // closing in the destructor would hide it.
  out.flush();
  if (!out) throw std::runtime_error(fmt::format("Failed writing sites to '{}'", path));
}

// Sites are saved one at a time as they are read, each with its own event. A bad line throws, and
// the sites before it stay saved.
void StageMover::loadSites(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(fmt::format("Cannot read sites from '{}'", path));
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Blank lines are skipped but still counted, so the number in the error message matches the
    // file.
    if (trim(line).empty()) continue;
    Site site;
    try {
      site = deserializeSite(line);
    } catch (const std::exception& e) {
      throw std::runtime_error(fmt::format("Bad site in '{}', line {}: {}", path, number, e.what()));
    }
    saveSite(site);
  }
}

// Builds a round trip from the first ID by going to the nearest remaining site each time, then
// returns whichever is shorter, that trip or the given order. An unknown ID throws.
std::vector<int> StageMover::optimisedSiteOrder(const std::vector<int>& ids) const {
  if (ids.empty()) return {};
  std::map<int, std::array<double, 3>> pos;
  for (int id : ids) {
    auto s = getSite(id);
    if (!s) throw std::invalid_argument(fmt::format("No site {}", id));
    pos[id] = s->position;
  }
  auto distance = [&](int a, int b) {
    double d = 0;
    // The distance is the largest difference on a single axis: from (0, 0, 0) to (3, 4, 0) it is
    // 4, not 5.
    for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(pos[a][i] - pos[b][i]));
    return d;
  };
  std::vector<int> greedy = {ids[0]};
  std::set<int> remaining(ids.begin() + 1, ids.end());
  // The set merges repeated IDs, and this removes a repeat of the first, which would otherwise be
  // visited twice.
  remaining.erase(ids[0]);
  double greedyCost = 0;
  while (!remaining.empty()) {
    int here = greedy.back(), best = *remaining.begin();
    for (int id : remaining)  // ascending: ties go to the lowest ID
      if (distance(here, id) < distance(here, best)) best = id;
    greedyCost += distance(here, best);
    greedy.push_back(best);
    remaining.erase(best);
  }
  // Adds the way back to the start, as the sum for the given order does through its modulo.
  // Without it the two costs could not be compared.
  greedyCost += distance(greedy.back(), greedy.front());
  double givenCost = 0;
  for (size_t i = 0; i < ids.size(); ++i) givenCost += distance(ids[i], ids[(i + 1) % ids.size()]);
  // On a tie the greedy order is returned. Sites at X = 0, 10 and 1 cost 10 + 9 + 1 = 20 as given
  // and 1 + 9 + 10 = 20 greedily, so the result is 0, 1, 10.
  return givenCost < greedyCost ? ids : greedy;
}

namespace stageMover {
// The constructor reads the positioners from the depot, so they must be registered before this
// call.
void initialize() { gMover = std::make_unique<StageMover>(); }
StageMover& get() {
  if (!gMover) throw std::logic_error("The stage mover is not initialised");
  return *gMover;
}
bool exists() { return gMover != nullptr; }
void reset() { gMover.reset(); }
// Sets the last number given out, so a value of 0 makes the next site number 1.
void resetSiteCounter(int value) {
  std::lock_guard l(gCounterMutex);
  gSiteCounter = value;
}
int siteCounter() {
  std::lock_guard l(gCounterMutex);
  return gSiteCounter;
}
}  // namespace stageMover

}  // namespace vantrel
