#pragma once
// The base of every hardware-timed acquisition: the shared parameters, the run sequence
// (prepare, build the action table, hand its slices to the executors, save, clean up) and the
// exposure scheduling that experiment types call while they build their tables.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/experiment/actionTable.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/stagePositioner.h"

namespace vantrel {

class DataSaver;

using CameraPtr = std::shared_ptr<CameraHandler>;
using PositionerPtr = std::shared_ptr<PositionerHandler>;

// Cameras that expose together, lit by their lights for the given times (ms).
struct ExposureGroup {
  std::vector<CameraPtr> cameras;
  std::vector<std::pair<LightPtr, Decimal>> lights;
};

struct ExperimentParams {
  int numReps = 1;
  double repDuration = 0;  // seconds from one repeat's start to the next; 0: no wait
  PositionerPtr zPositioner;
  double altBottom = 0;    // micrometres
  double zHeight = 0;
  double sliceHeight = 0;
  std::vector<CameraPtr> cameras;
  std::vector<LightPtr> lights;
  std::vector<ExposureGroup> exposureSettings;
  std::vector<HandlerPtr> otherHandlers;
  std::string metadata;
  std::filesystem::path savePath;  // empty: nothing is saved
};

class Experiment : public std::enable_shared_from_this<Experiment> {
 public:
  // Fails with "Handler [%s] is not usable in experiments." for an ineligible handler.
  explicit Experiment(ExperimentParams params);
  virtual ~Experiment();
  Experiment(const Experiment&) = delete;
  Experiment& operator=(const Experiment&) = delete;

  // The run sequence; true when started, false when the user declined a question. Failures
  // while starting leave the handlers cleaned up and Z back at its start.
  virtual bool run();
  bool is_running() const { return running_; }
  // Blocks until the clean-up after a started run has finished ("experiment complete").
  void waitUntilComplete();
  // The same for at most `seconds`; true when the clean-up has finished.
  bool waitUntilComplete(double seconds);
  // Whether that clean-up has finished (for callers that must keep the GUI thread serving).
  bool isComplete() const;
  void onAbort() { shouldAbort = true; }
  // The saver can write no more: the failure is reported and the run aborted at once.
  void onSaverFailure(const std::string& why);
  std::string str() const;

  // The parameters, as given.
  const int numReps;
  const double repDuration;
  const PositionerPtr zPositioner;
  const double altBottom, zHeight, sliceHeight;
  const std::vector<CameraPtr> cameras;
  const std::vector<LightPtr> lights;
  const std::vector<ExposureGroup> exposureSettings;
  const std::vector<HandlerPtr> otherHandlers;
  std::string metadata;
  const std::filesystem::path savePath;

  // Derived state.
  std::vector<HandlerPtr> allHandlers;
  std::map<const CameraHandler*, Decimal> cameraToReadoutTime;
  std::map<const CameraHandler*, bool> cameraToIsReady;
  std::map<const CameraHandler*, int> cameraToImageCount;
  std::map<const CameraHandler*, std::set<int>> cameraToIgnoredImageIndices;
  std::map<const LightHandler*, std::set<Decimal>> lightToExposureTime;
  std::atomic<bool> shouldAbort{false};
  std::optional<double> initialAltitude;
  double zStart = 0;
  std::optional<ActionTable> table;

  // Exposure scheduling, for generateActions (times in ms).
  Decimal getTimeWhenCameraCanExpose(const ActionTable& table, const CameraPtr& camera);
  Decimal getExposureTimeForCamera(const CameraPtr& camera) const;
  Decimal resetCams(const Decimal& curTime, const std::vector<CameraPtr>& cams, ActionTable& table);
  Decimal expose(Decimal curTime, const std::vector<CameraPtr>& cams,
                 const std::vector<std::pair<LightPtr, Decimal>>& lightTimePairs, ActionTable& table);
  // At most 10 lines of at most 80 characters for the file header.
  std::vector<std::string> generateTitles();

  // Questions put to the user (OK/Cancel); without a hook the answer is Cancel, so nothing is
  // overwritten or run unasked.
  using QuestionHook = std::function<bool(const std::string& question)>;
  static void setQuestionHook(QuestionHook hook);
  // Answers for the questions asked on the calling thread only, ahead of the process-wide hook:
  // a script answers through the arguments of its call. No value passes the question on.
  using ThreadAnswers = std::function<std::optional<bool>(const std::string& question)>;
  class ScopedThreadAnswers {
   public:
    explicit ScopedThreadAnswers(ThreadAnswers answers);
    ~ScopedThreadAnswers();
    ScopedThreadAnswers(const ScopedThreadAnswers&) = delete;
    ScopedThreadAnswers& operator=(const ScopedThreadAnswers&) = delete;

   private:
    ThreadAnswers previous_;
  };

  // The data files this run's saver writes (empty when it saves nothing), known once run()
  // has returned true.
  std::vector<std::string> getFilenames() const;

 protected:
  virtual void sanityCheckEnvironment() {}
  virtual void prepareHandlers();
  virtual void createValidActionTable();
  virtual std::optional<ActionTable> generateActions() { return std::nullopt; }
  virtual void examineActions();
  virtual void lastMinuteActions() {}
  // The execution thread's body; `reps` repeats of the table (the whole run by default).
  virtual void execute();
  // Runs the table `reps` times with `repDurationS` seconds per repeat; false when aborted.
  bool executeTable(int reps, double repDurationS);
  virtual void cleanup();
  // Work on the saved files once the saver has finished them, before the run counts as complete
  // (on the clean-up thread). A failure is reported and the run still completes.
  virtual void postProcess() {}
  // How many images a camera makes per repeat (the saver's plan); the table counts them.
  virtual std::map<std::string, int> imagesPerRep() const;

  static bool ask(const std::string& question);

  // For types that run a procedure of their own instead of the run sequence: whether it is
  // running (what isRunning() reports), and the files it wrote.
  void setRunning(bool running) { running_ = running; }
  void setFilenames(std::vector<std::string> names);

 private:
  void cleanupHandlers();
  void startThreads(std::shared_ptr<DataSaver> saver);

  events::SubscriptionId abortSubscription_ = 0;
  std::atomic<bool> running_{false};
  std::thread runThread_, saveThread_;
  mutable std::mutex doneMutex_;
  std::condition_variable doneChanged_;
  bool executionDone_ = false;
  bool complete_ = false;
  std::shared_ptr<DataSaver> saver_;
  std::vector<std::string> filenames_;
};

using ExperimentPtr = std::shared_ptr<Experiment>;

// The program-wide record of runs.
namespace experiments {
// False when no experiment has run, else whether the last one is running.
bool isRunning();
ExperimentPtr lastExperiment();
// The data files of the most recent saving run, or none.
std::optional<std::vector<std::string>> getLastFilenames();
void recordFilenames(const std::vector<std::string>& names);
void setLastExperiment(const ExperimentPtr& experiment);
void reset();  // tests
}  // namespace experiments

}  // namespace vantrel
