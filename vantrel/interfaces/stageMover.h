#pragma once
// The single service through which the program moves the sample: the positioners of each axis
// combined into one position, moves to absolute targets with the selected positioner, stop
// tracking, step sizes, soft limits, and the saved sites.
#include <array>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/util/orderedMap.h"

namespace vantrel {

inline constexpr double STAGE_MIN_MOVEMENT = 0.3;
// "0", "x", "X" -> 0 and so on; anything else is an error.
int axisFromName(const std::string& name);

struct Site {
  std::array<double, 3> position{};  // sample coordinates, micrometres
  std::optional<std::string> group;
  std::array<double, 3> color{0, 255, 0};
  double size = 25;
  int uniqueID = 0;

  // Takes the next ID from the process-wide counter.
  Site(std::array<double, 3> position, std::optional<std::string> group = std::nullopt,
       std::array<double, 3> color = {0, 255, 0}, double size = 25);
  Site() = default;
  // One site-file line without its line end, e.g. "10.5,-20.25,3000.0,None,0,255,0,25.00,3".
  std::string serialize() const;
};

// Parses one site-file line; throws std::invalid_argument describing what is wrong.
Site deserializeSite(const std::string& line);

class StageMover {
 public:
  // Builds the service over the depot's stage positioners.
  StageMover();
  ~StageMover();

  std::array<double, 3> getPosition();
  double getPositionForAxis(int axis);
  std::vector<std::array<double, 3>> getAllPositions();

  void goTo(const std::vector<double>& position, bool shouldBlock = false);
  void goToXY(const std::vector<double>& position, bool shouldBlock = false);
  void goToZ(double z, bool shouldBlock = false);
  void moveRelative(const std::vector<double>& offset, bool shouldBlock = false);
  void step(const std::array<int, 3>& direction);
  void changeMover();
  void changeStepSize(int direction);
  std::array<double, 3> getCurStepSizes();
  int getCurHandlerIndex() const;
  // Selects the positioner index directly (0 is the coarsest); throws std::out_of_range.
  void setCurHandlerIndex(int index);
  int numStages() const { return nStages_; }
  void recenterFineMotion();
  void waitForStop(double timeout = 5);

  PositionerHandler::Limits getHardLimitsForAxis(int axis) const;
  PositionerHandler::Limits getSoftLimitsForAxis(int axis) const;
  std::vector<PositionerHandler::Limits> getHardLimits() const;
  std::vector<PositionerHandler::Limits> getSoftLimits() const;
  std::vector<PositionerHandler::Limits> getIndividualHardLimits(int axis) const;
  std::vector<PositionerHandler::Limits> getIndividualSoftLimits(int axis) const;
  // False, with a "show message" naming the reason, when the value lies beyond the hard limit.
  bool setSoftLimit(int axis, double value, bool isMax);
  bool setSoftMin(int axis, double value) { return setSoftLimit(axis, value, false); }
  bool setSoftMax(int axis, double value) { return setSoftLimit(axis, value, true); }
  const std::set<std::string>& getPrimitives() const { return primitives_; }
  void makeInitialPublications();

  // Sites.
  int saveSite(std::optional<Site> site = std::nullopt);
  void deleteSite(int id);
  std::optional<Site> getSite(int id) const;
  std::vector<Site> getAllSites() const;
  bool doesSiteExist(int id) const;
  bool canReachSite(int id) const;
  void goToSite(int id, bool shouldBlock = false);
  void writeSitesToFile(const std::string& path) const;
  // Stops at the first bad line with an error naming the file and line; sites read before it stay.
  void loadSites(const std::string& path);
  std::vector<int> optimisedSiteOrder(const std::vector<int>& ids) const;

 private:
  struct StopFlag {
    std::mutex mutex;
    std::condition_variable cv;
    bool set = false;
  };
  std::shared_ptr<PositionerHandler> selected(int axis) const;
  std::vector<std::shared_ptr<PositionerHandler>> distinct(int axis) const;
  std::vector<int> axes() const;
  void onStageStopped(const std::string& name);
  static bool waitFlag(StopFlag& flag, double seconds);

  std::map<int, std::vector<std::shared_ptr<PositionerHandler>>> axisToHandlers_;
  int nStages_ = 1;
  int curHandlerIndex_ = 0;
  std::set<std::string> primitives_;
  mutable std::mutex mutex_;
  OrderedMap<int, Site> idToSite_;
  std::map<std::string, std::shared_ptr<StopFlag>> nameToStoppedEvent_;
  std::vector<std::pair<std::string, uint64_t>> subscriptions_;
};

// The process-wide service: initialize() builds it after the depot.
namespace stageMover {
void initialize();
StageMover& get();
bool exists();
void reset();
// The process-wide site ID counter (tests).
void resetSiteCounter(int value = 0);
int siteCounter();
}  // namespace stageMover

}  // namespace vantrel
