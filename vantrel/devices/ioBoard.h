#pragma once
// What the digital I/O boards share: flip mirrors that switch the light path, driven through a
// board object of a device server. Paths come from the "paths" key: kind:name:flips separated by
// ";", the flips "mirror,state" pairs separated by "|".
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/devices/device.h"
#include "vantrel/events.h"

namespace vantrel {

class DeviceLink;
namespace remote {
class DeviceServer;
}

struct MirrorFlip {
  int mirror = 0;
  int state = 0;  // 1 up, 0 down
  bool operator==(const MirrorFlip&) const = default;
};
using FlipList = std::vector<MirrorFlip>;
// Path name -> flips, in configuration order.
using PathTable = std::vector<std::pair<std::string, FlipList>>;

struct IoPaths {
  PathTable excitation;
  PathTable objective;
  PathTable emission;  // recorded; nothing uses them

  // Fails (std::invalid_argument naming the device and the offending text) for a definition
  // that is not kind:name:flips, an unknown kind, or a flip that is not two whole numbers with a
  // state of 0 or 1.
  static IoPaths parse(const std::string& deviceName, const std::string& text);
  static const FlipList* find(const PathTable& table, const std::string& name);
};

// The "lines" key: names separated by ",", spaces around each removed.
std::vector<std::string> parseLineNames(const std::string& text);

class IoBoard : public Device {
 public:
  // `objectName`: the board's object on the device server.
  IoBoard(std::string name, DeviceConfigMap config, std::string objectName);
  ~IoBoard() override;

  const std::vector<std::string>& lines() const { return lines_; }
  const IoPaths& paths() const { return paths_; }
  std::string currentPath() const;
  // Reaches the server behind this board; down or lost makes every call fail at once.
  const std::shared_ptr<DeviceLink>& link() const { return link_; }

  // Sends the path's flips in order, then makes it current and tells the path watchers.
  void setExMode(const std::string& path);
  // The flips of `objective`, in order; nothing for an objective without any.
  virtual void onObjectiveChange(const std::string& objective);
  void flipDownUp(int mirror, int state);

  // Tries the server again while the link is down or lost (a path chosen by the user does
  // this first); the link tells the outcome.
  virtual void reconnect() = 0;

  // Called with the new current path after every setExMode, on the thread that set it.
  using PathWatcher = std::function<void(const std::string& path)>;
  uint64_t watchPath(PathWatcher watcher);
  void unwatchPath(uint64_t id);
  // Tells the watchers the current path again (after a choice that failed).
  void republishPath();

  // The board's controls, built by the panel maker that the GUI installs for its class.
  using PanelMaker = std::function<wxWindow*(wxWindow* parent, const std::shared_ptr<IoBoard>& board)>;
  static void setPanelMaker(const std::string& className, PanelMaker maker);
  wxWindow* makeUI(wxWindow* parent) override;
  virtual std::string className() const = 0;

 protected:
  // Makes the board's proxy (no call yet).
  void makeBoard(double timeoutSeconds);
  remote::DeviceServer& board();
  void subscribeObjectiveChange();
  // Runs a start-up step whose server may be down: a failure is reported, never thrown, so
  // that the rest of the instrument still starts.
  void startupStep(const std::string& what, const std::function<void()>& step);

  std::string address() const;

  const std::string objectName_;
  std::vector<std::string> lines_;
  IoPaths paths_;
  std::shared_ptr<DeviceLink> link_;

 private:
  std::shared_ptr<remote::DeviceServer> board_;
  mutable std::mutex mutex_;
  std::string currentPath_;
  uint64_t nextWatch_ = 1;
  std::map<uint64_t, PathWatcher> watchers_;
  std::optional<events::SubscriptionId> objectiveSubscription_;
};

}  // namespace vantrel
