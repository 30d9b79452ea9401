/*
 * Reads light paths and line names from the configuration and sends a path's mirror flips to the
 * board's server object. The constructor only parses and creates the link; makeBoard() must run
 * before a flip can be sent, because board() throws until then. Both setExMode() and the
 * "objective change" event end in flipDownUp(), which checks the link first. mutex_ guards the
 * current path and its watchers, while the panel makers are shared by all boards under a lock of
 * their own.
 */
#include "vantrel/devices/ioBoard.h"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>

#include "vantrel/handlers/deviceLink.h"
#include "vantrel/remote/deviceServer.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/threads.h"

namespace vantrel {

namespace {

std::string trimmed(std::string_view s) {
  size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(begin, end - begin + 1));
}

// Empty pieces are kept: "a,,b" gives three, and an empty text gives one empty piece, which is why
// callers test for blank text first.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

bool wholeNumber(const std::string& text, int& out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be used up, so "12x" fails. from_chars accepts a minus sign, hence the
  // test for negative numbers.
  return error == std::errc() && end == text.data() + text.size() && out >= 0;
}

FlipList parseFlips(const std::string& deviceName, const std::string& definition, const std::string& text) {
  FlipList flips;
  // A path may have no flips at all; it can still be chosen and moves nothing.
  if (trimmed(text).empty()) return flips;
  // "3,1|4,0" gives mirror 3 up, then mirror 4 down. A trailing "|" is an error, because the empty
  // piece after it is not a pair.
  for (const std::string& pairText : split(text, '|')) {
    std::vector<std::string> parts = split(pairText, ',');
    MirrorFlip flip;
    if (parts.size() != 2 || !wholeNumber(trimmed(parts[0]), flip.mirror) ||
        !wholeNumber(trimmed(parts[1]), flip.state))
      throw std::invalid_argument(fmt::format(
          "Device '{}': in path '{}', the flip '{}' is not a mirror number and a state (two whole numbers)",
          deviceName, definition, trimmed(pairText)));
    if (flip.state > 1)
      throw std::invalid_argument(fmt::format("Device '{}': in path '{}', the flip '{}' has state {}, not 0 or 1",
                                              deviceName, definition, trimmed(pairText), flip.state));
    flips.push_back(flip);
  }
  return flips;
}

// A name defined twice keeps its first place in the table but takes the later flips.
void addPath(PathTable& table, std::string name, FlipList flips) {
  for (auto& [existing, list] : table)
    if (existing == name) {
      list = std::move(flips);
      return;
    }
  table.emplace_back(std::move(name), std::move(flips));
}

std::mutex& makersMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, IoBoard::PanelMaker>& makers() {
  // Never deleted, so the map can still be used while other static objects are being destroyed at
  // exit.
  static auto* m = new std::map<std::string, IoBoard::PanelMaker>;
  return *m;
}

}  // namespace

IoPaths IoPaths::parse(const std::string& deviceName, const std::string& text) {
  IoPaths paths;
  for (const std::string& raw : split(text, ';')) {
    std::string definition = trimmed(raw);
    if (definition.empty()) continue;  // a trailing ";"
    size_t first = definition.find(':');
    // A missing first colon is passed on as npos, so the one test below covers both; searching
    // from npos + 1 would wrap round to the start.
    size_t second = first == std::string::npos ? first : definition.find(':', first + 1);
    if (second == std::string::npos)
      throw std::invalid_argument(
          fmt::format("Device '{}': the path '{}' is not kind:name:flips", deviceName, definition));
    std::string kind = trimmed(definition.substr(0, first));
    std::string name = trimmed(definition.substr(first + 1, second - first - 1));
    if (name.empty())
      throw std::invalid_argument(fmt::format("Device '{}': the path '{}' has no name", deviceName, definition));
    FlipList flips = parseFlips(deviceName, definition, definition.substr(second + 1));
    if (kind == "excitation")
      addPath(paths.excitation, name, std::move(flips));
    else if (kind == "objective")
      addPath(paths.objective, name, std::move(flips));
    else if (kind == "emission")
      addPath(paths.emission, name, std::move(flips));
    else
      throw std::invalid_argument(fmt::format(
          "Device '{}': the path '{}' has kind '{}', not excitation, objective or emission", deviceName, definition, kind));
  }
  return paths;
}

// The pointer refers into `table` and holds only as long as that table is not changed.
const FlipList* IoPaths::find(const PathTable& table, const std::string& name) {
  for (const auto& [existing, flips] : table)
    if (existing == name) return &flips;
  return nullptr;
}

std::vector<std::string> parseLineNames(const std::string& text) {
  std::vector<std::string> names;
  if (trimmed(text).empty()) return names;
  // Empty names are kept, so that "a,,c" still has "c" as its third line.
  for (const std::string& name : split(text, ',')) names.push_back(trimmed(name));
  return names;
}

IoBoard::IoBoard(std::string name, DeviceConfigMap config, std::string objectName)
    : Device(std::move(name), std::move(config)), objectName_(std::move(objectName)) {
  // The parameter `name` has been moved from by now, so the messages and the calls below read the
  // member through `this->name`.
  if (ipAddress.empty() || !port)
    throw std::invalid_argument(fmt::format("Device '{}' needs the keys 'ipaddress' and 'port' of its server", this->name));
  lines_ = parseLineNames(configText("lines"));
  paths_ = IoPaths::parse(this->name, configText("paths"));
  link_ = std::make_shared<DeviceLink>(this->name, address(), "Press a path button to reconnect.");
}

IoBoard::~IoBoard() {
  if (objectiveSubscription_) events::unsubscribe("objective change", *objectiveSubscription_);
}

std::string IoBoard::address() const { return fmt::format("{}:{}", ipAddress, *port); }

void IoBoard::makeBoard(double timeoutSeconds) {
  auto proxy = std::make_shared<remote::Proxy>(objectName_, ipAddress, static_cast<uint16_t>(*port), timeoutSeconds);
  board_ = std::make_shared<remote::DeviceServer>(proxy, name);
  board_->setLink(link_);
}

remote::DeviceServer& IoBoard::board() {
  if (!board_) throw std::logic_error(fmt::format("{} is not initialised", name));
  return *board_;
}

std::string IoBoard::currentPath() const {
  std::lock_guard l(mutex_);
  return currentPath_;
}

void IoBoard::flipDownUp(int mirror, int state) {
  link_->check();
  board().flipDownUp(mirror, state);
}

void IoBoard::setExMode(const std::string& path) {
  const FlipList* flips = IoPaths::find(paths_.excitation, path);
  if (!flips) throw std::invalid_argument(fmt::format("{} has no excitation path '{}'", name, path));
  // If a flip throws, those already sent stay as they are, the current path keeps its old value
  // and no watcher is told.
  for (const MirrorFlip& flip : *flips) flipDownUp(flip.mirror, flip.state);
  {
    std::lock_guard l(mutex_);
    currentPath_ = path;
  }
  // Called after the lock above is released, since republishPath() takes mutex_ itself.
  republishPath();
}

void IoBoard::republishPath() {
  // The watchers are copied and called without the lock, so that one may call currentPath(),
  // watchPath() or unwatchPath(). One removed in the meantime can therefore still get this last
  // call.
  std::vector<PathWatcher> toTell;
  std::string path;
  {
    std::lock_guard l(mutex_);
    path = currentPath_;
    for (auto& [id, watcher] : watchers_) toTell.push_back(watcher);
  }
  for (auto& watcher : toTell) watcher(path);
}

void IoBoard::onObjectiveChange(const std::string& objective) {
  const FlipList* flips = IoPaths::find(paths_.objective, objective);
  // Unlike an unknown excitation path, an objective without an entry is no error. Neither case
  // changes the current path.
  if (!flips) return;
  for (const MirrorFlip& flip : *flips) flipDownUp(flip.mirror, flip.state);
}

// Subscribes at most once. The board must already be owned by a shared_ptr: in a constructor
// weak_from_this() is still empty, and every event would be ignored.
void IoBoard::subscribeObjectiveChange() {
  if (objectiveSubscription_) return;
  std::weak_ptr<Device> weak = weak_from_this();
  objectiveSubscription_ = events::subscribe("objective change", [weak](const events::Event& e) {
    auto self = std::static_pointer_cast<IoBoard>(weak.lock());
    // The weak pointer does not keep the board alive, so an event that comes after its end is
    // dropped here.
    if (!self || e.args.empty()) return;
    self->onObjectiveChange(e.args[0].str());
  });
}

void IoBoard::startupStep(const std::string& what, const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    reportCurrentException(fmt::format("{}: {}", name, what));
  }
}

uint64_t IoBoard::watchPath(PathWatcher watcher) {
  std::lock_guard l(mutex_);
  // Ids start at 1 and are not reused, so an old id cannot remove a newer watcher.
  uint64_t id = nextWatch_++;
  watchers_[id] = std::move(watcher);
  return id;
}

void IoBoard::unwatchPath(uint64_t id) {
  std::lock_guard l(mutex_);
  watchers_.erase(id);
}

void IoBoard::setPanelMaker(const std::string& className, PanelMaker maker) {
  std::lock_guard l(makersMutex());
  makers()[className] = std::move(maker);
}

wxWindow* IoBoard::makeUI(wxWindow* parent) {
  // The maker is copied out so that the panel is built without holding the lock. A class without a
  // maker gets no panel.
  PanelMaker maker;
  {
    std::lock_guard l(makersMutex());
    auto it = makers().find(className());
    if (it != makers().end()) maker = it->second;
  }
  if (!maker) return nullptr;
  return maker(parent, std::static_pointer_cast<IoBoard>(shared_from_this()));
}

}  // namespace vantrel
