/*
 * Turns an experiment into a table of timed actions, plays that table on the hardware and has the
 * camera images saved meanwhile. run() readies the handlers, builds the table and creates the
 * saver, in that order, because the saver needs the image counts that building the table produces.
 * One thread then plays the table, another runs the saver if images are expected, and a cleanup
 * thread joins both before it restores the hardware and marks the run complete. Table times are
 * exact decimals in milliseconds, whereas the clock and the repeat duration are in seconds.
 * doneMutex_ guards the file names and completion flags of one run; gRecordMutex guards the record
 * shared by all runs.
 */
#include "vantrel/experiment/experiment.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/experiment/dataSaver.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/handlers/filter.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/format.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/shownError.h"
#include "vantrel/util/threads.h"

namespace vantrel {
namespace {

// The event executeTable waits for after handing a batch of lines to an executor.
constexpr const char* EXPERIMENT_EXECUTION = "experiment execution";

std::mutex gRecordMutex;
// Weak, so the record does not keep an old experiment alive; once it is gone, lastExperiment()
// returns null.
std::weak_ptr<Experiment> gLast;
// One entry per run that saves, oldest first; unset until the first one is recorded.
std::optional<std::vector<std::vector<std::string>>> gFilenames;
Experiment::QuestionHook gQuestion;
// Separate for each thread and so used without the lock; ask() tries it before gQuestion.
thread_local Experiment::ThreadAnswers tAnswers;

// Milliseconds, like all table times: the gap left after a camera's readout, and the shortest
// reset exposure.
const Decimal POINT_ONE("0.1");
const Decimal HALF("0.5");
const Decimal PSEUDOGLOBAL_LEAD("0.005");
// Puts whatever follows a reset just after the reset's own last action, so the two never share a
// time.
const Decimal AFTER_EXPOSURE("1e-6");

std::vector<HandlerPtr> gatherHandlers(const ExperimentParams& p) {
  std::vector<HandlerPtr> all(p.cameras.begin(), p.cameras.end());
  all.insert(all.end(), p.lights.begin(), p.lights.end());
  all.insert(all.end(), p.otherHandlers.begin(), p.otherHandlers.end());
  if (p.zPositioner) all.push_back(p.zPositioner);
  return all;
}

double nowSeconds() { return std::chrono::duration<double>(clock().now().time_since_epoch()).count(); }

// Returns at once when the due time has passed, so a late caller never waits.
void sleepUntilSeconds(double due) {
  double left = due - nowSeconds();
  if (left > 0) clock().sleepFor(Clock::seconds(left));
}

// Text cut into consecutive lines of at most 80 characters.
void appendCut(std::vector<std::string>& lines, const std::string& text) {
  // 200 characters give lines of 80, 80 and 40; empty text adds no line.
  for (size_t i = 0; i < text.size(); i += 80) lines.push_back(text.substr(i, 80));
}

}  // namespace

Experiment::Experiment(ExperimentParams p)
    : numReps(p.numReps),
      repDuration(p.repDuration),
      zPositioner(p.zPositioner),
      altBottom(p.altBottom),
      zHeight(p.zHeight),
      sliceHeight(p.sliceHeight),
      cameras(p.cameras),
      lights(p.lights),
      exposureSettings(p.exposureSettings),
      otherHandlers(p.otherHandlers),
      metadata(p.metadata),
      // A path whose last component is empty names no file.
      savePath(p.savePath.filename().empty() ? std::filesystem::path() : p.savePath) {
  // The eligibility check comes before the subscription below: a throw here skips the destructor,
  // which could then not remove a callback that holds `this`.
  allHandlers = gatherHandlers(p);
  for (auto& h : allHandlers)
    if (!h->getIsEligibleForExperiments())
      throw std::invalid_argument(fmt::format("Handler [{}] is not usable in experiments.", h->name));
  for (auto& c : cameras) cameraToIsReady[c.get()] = true;
  // Removed at clean-up (and here at the latest), so the bus never holds a dead experiment.
  abortSubscription_ = events::subscribe(events::USER_ABORT, [this](const events::Event&) { onAbort(); });
}

Experiment::~Experiment() {
  events::unsubscribe(events::USER_ABORT, abortSubscription_);
  if (runThread_.joinable()) runThread_.join();
  if (saveThread_.joinable()) saveThread_.join();
}

std::string Experiment::str() const { return fmt::format("<experiment of {} repeats>", numReps); }

void Experiment::setQuestionHook(QuestionHook hook) {
  std::lock_guard l(gRecordMutex);
  gQuestion = std::move(hook);
}

// Keeps the answers that were in force and puts them back at the end, so scopes can nest. It must
// end on the thread that created it, since the answers belong to that thread.
Experiment::ScopedThreadAnswers::ScopedThreadAnswers(ThreadAnswers answers) : previous_(std::move(tAnswers)) {
  tAnswers = std::move(answers);
}

Experiment::ScopedThreadAnswers::~ScopedThreadAnswers() { tAnswers = std::move(previous_); }

// The thread's own answers come first; if they give none, the global hook decides. With no hook
// the answer is no, so an unattended run does not overwrite a file.
bool Experiment::ask(const std::string& question) {
  if (tAnswers)
    if (std::optional<bool> answer = tAnswers(question)) return *answer;
  // Copied under the lock but called without it: a dialog may stay open for long, and a hook that
  // calls setQuestionHook or lastExperiment would otherwise deadlock on the mutex.
  QuestionHook hook;
  {
    std::lock_guard l(gRecordMutex);
    hook = gQuestion;
  }
  return hook && hook(question);
}

// Returns true once the threads are started, not when the run is over; use waitUntilComplete for
// that. False means the user declined a question. The experiment must be owned by a shared_ptr,
// since the threads and the record share it.
bool Experiment::run() {
  if (numReps < 1) throw std::invalid_argument("Nothing to run: the experiment has no repeats.");
  if (!savePath.empty() && std::filesystem::exists(savePath) &&
      !ask(fmt::format("The file:\n{}\nalready exists. Are you sure you want to overwrite it?", savePath.string())))
    return false;
  experiments::setLastExperiment(shared_from_this());
  sanityCheckEnvironment();
  prepareHandlers();
  // From here the hardware has moved: any failure before the threads run cleans up.
  std::shared_ptr<DataSaver> saver;
  try {
    // Read after prepareHandlers has set the exposure times and before the table is built, which
    // spaces exposures by these values. A rounded value is refused because table times are exact.
    for (auto& camera : cameras) {
      Value readout = Value(camera->getTimeBetweenExposures(true));
      if (!readout.isDecimal())
        throw std::runtime_error(
            fmt::format("Camera {} did not provide an exact readout time.", camera->name));
      cameraToReadoutTime[camera.get()] = readout.asDecimal();
    }
    // These cameras need a discarded image before their first real one; marking them unready makes
    // the first expose() schedule it.
    for (auto& camera : cameras)
      if (camera->exposureMode() == TRIGGER_AFTER) cameraToIsReady[camera.get()] = false;
    createValidActionTable();
    // lastActionTime is in milliseconds: a last action at 1500 becomes 1.5 s, so a repeat duration
    // of 1 s raises the question. A single repeat has nothing to overlap and is not asked about.
    if (table && numReps > 1 && table->lastActionTime &&
        Decimal::fromDouble(repDuration) < table->lastActionTime.value() * Decimal("0.001")) {
      if (!ask("Repeat duration is less than the time required to run one repeat. Choose:\n"
               "    'OK' to run repeats as fast as possible;\n"
               "    'Cancel' to go back and change parameters.")) {
        cleanupHandlers();
        return false;
      }
    }
    lastMinuteActions();
    // The saver exists and listens before execution starts, so no image can come before it.
    std::map<std::string, int> perRep = imagesPerRep();
    // Without a path or without images there is no saver, and startThreads then starts no save
    // thread.
    bool anyImages = std::any_of(perRep.begin(), perRep.end(), [](auto& kv) { return kv.second > 0; });
    if (!savePath.empty() && anyImages) {
      std::map<std::string, double> excitation;
      std::map<std::string, std::set<int>> ignored;
      for (auto& camera : cameras) {
        // The longest wavelength among all lights used with this camera: 488 and 561 give 561. It
        // stays 0 for a camera in no exposure group.
        double wavelength = 0;
        for (auto& group : exposureSettings) {
          if (std::find(group.cameras.begin(), group.cameras.end(), camera) == group.cameras.end()) continue;
          for (auto& [light, t] : group.lights) wavelength = std::max(wavelength, light->getWavelength());
        }
        excitation[camera->name] = wavelength;
        ignored[camera->name] = cameraToIgnoredImageIndices[camera.get()];
      }
      // The experiment holds the saver in saver_; a strong pointer back from the listener would
      // make the two keep each other alive.
      std::weak_ptr<Experiment> weak = weak_from_this();
      saver = std::make_shared<DataSaver>(
          cameras, numReps, perRep, ignored,
          [this] {
            // Waits for the flag instead of joining the thread, because cleanup() does the join.
            // `this` stays valid: the cleanup thread holds the experiment until the save thread
            // has been joined.
            std::unique_lock l(doneMutex_);
            doneChanged_.wait(l, [&] { return executionDone_; });
          },
          savePath, sliceHeight, generateTitles(), excitation);
      saver->setFailureListener([weak](const std::string& why) {
        if (auto self = weak.lock()) self->onSaverFailure(why);
      });
      saver->startCollecting();
      {
        std::lock_guard l(doneMutex_);
        filenames_ = saver->getFilenames();
      }
      experiments::recordFilenames(saver->getFilenames());
    }
  } catch (...) {
    // This is the only owner so far, so the saver stops its threads and closes its file before the
    // handlers are cleaned up.
    saver.reset();
    cleanupHandlers();
    throw;
  }
  startThreads(std::move(saver));
  return true;
}

void Experiment::startThreads(std::shared_ptr<DataSaver> saver) {
  saver_ = saver;
  running_ = true;
  // Held by the execution and cleanup threads, so the caller may drop its pointer while the run
  // goes on.
  auto self = shared_from_this();
  runThread_ = startThread("Experiment-execute", [self] {
    try {
      self->execute();
    } catch (...) {
      reportCurrentException("Experiment-execute");
      // The dialog that started the run has closed: the user must see that it stopped.
      events::publish(events::SHOW_MESSAGE, {Value("The experiment stopped: " + currentExceptionText())});
    }
    // Reached after a failure as well; otherwise the saver would wait for executionDone_ forever,
    // and cleanup() for the saver.
    self->running_ = false;
    std::lock_guard l(self->doneMutex_);
    self->executionDone_ = true;
    self->doneChanged_.notify_all();
  });
  if (saver) {
    saveThread_ = startThread("Experiment-save", [saver] {
      try {
        saver->executeAndSave();
      } catch (...) {
        reportCurrentException("Experiment-execute-save");
        events::publish(events::SHOW_MESSAGE, {Value(currentExceptionText())});
      }
    });
  }
  // Started last, because cleanup() reads runThread_ and saveThread_, which must have been
  // assigned by then.
  callInNewThread("Experiment-cleanup", [self] { self->cleanup(); });
}

void Experiment::onSaverFailure(const std::string& why) {
  // Nothing more of this run can be saved: stop it now, not at its end, which may be hours away.
  try {
    // reportCurrentException works on the exception being handled, so one is thrown here only to
    // be caught and reported.
    throw DataSaverError(fmt::format("Saving to {} failed, so the experiment is aborted: {}", savePath.string(), why));
  } catch (...) {
    reportCurrentException("Experiment-execute-save");
  }
  // Set before the event goes out, so that executeTable finds it as soon as an interrupted batch
  // returns.
  shouldAbort = true;
  // As the Abort button does: the executor stops the table it is running and every wait ends.
  events::publish(events::USER_ABORT);
}

// complete_ is set at the very end of cleanup(). Waiting on the cleanup thread itself, for
// instance inside postProcess, would therefore never return.
void Experiment::waitUntilComplete() {
  std::unique_lock l(doneMutex_);
  doneChanged_.wait(l, [&] { return complete_; });
}

// Returns whether the run is complete. Zero or negative seconds only check the present state.
bool Experiment::waitUntilComplete(double seconds) {
  std::unique_lock l(doneMutex_);
  return doneChanged_.wait_for(l, std::chrono::duration<double>(std::max(0.0, seconds)), [&] { return complete_; });
}

std::vector<std::string> Experiment::getFilenames() const {
  std::lock_guard l(doneMutex_);
  return filenames_;
}

// Changes this experiment's names only; the entry that getLastFilenames reads stays as recorded.
void Experiment::setFilenames(std::vector<std::string> names) {
  std::lock_guard l(doneMutex_);
  filenames_ = std::move(names);
}

bool Experiment::isComplete() const {
  std::lock_guard l(doneMutex_);
  return complete_;
}

void Experiment::prepareHandlers() {
  StageMover& mover = stageMover::get();
  initialAltitude = mover.getPosition()[2];
  mover.waitForStop();
  auto zMovers = depot().getSortedStageMovers()[2];
  // Index 2 holds the Z movers, and the last of them must be selected: with three movers, index 2.
  // The cast to int matters when there are none, as 0 - 1 would wrap around in an unsigned type.
  if (mover.getCurHandlerIndex() < int(zMovers.size()) - 1) {
    events::publish(events::SHOW_MESSAGE, {Value("Wrong axis mover selected.")});
    throw ShownError("Wrong axis mover selected.");
  }
  mover.goToZ(altBottom, true);
  // Read after the move to altBottom, so it is the last Z mover's own position at the bottom of
  // the stack.
  zStart = zMovers.empty() ? altBottom
                           : std::static_pointer_cast<PositionerHandler>(zMovers.back())->getPosition();
  events::publish(events::PREPARE_FOR_EXPERIMENT, {Value::ref(shared_from_this(), "experiment")});
  for (auto& camera : cameras) camera->setExposureTime(getExposureTimeForCamera(camera));
}

// Executors examine a sorted table and may change it, hence the second sort. Times can start out
// negative: a pseudo-global exposure at 0 with a 10 ms readout switches its camera on at -10.005.
// A null table leaves nothing to play.
void Experiment::createValidActionTable() {
  table = generateActions();
  if (!table) return;
  table->sort();
  examineActions();
  table->sort();
  table->enforcePositiveTimepoints();
}

void Experiment::examineActions() {
  for (auto& h : depot().getHandlersOfType(EXECUTOR))
    if (auto* e = dynamic_cast<ActionExecutor*>(h.get())) e->examineActions(*table);
}

// Must follow the building of the table, which does the counting. Discarded reset images are
// included, since the cameras deliver them too; a camera that never exposes gets 0.
std::map<std::string, int> Experiment::imagesPerRep() const {
  std::map<std::string, int> out;
  for (auto& camera : cameras) {
    auto it = cameraToImageCount.find(camera.get());
    out[camera->name] = it == cameraToImageCount.end() ? 0 : it->second;
  }
  return out;
}

void Experiment::execute() {
  log::info("Experiment.execute started.");
  shouldAbort = false;
  executeTable(numReps, repDuration);
  // Delays executionDone_, and with it the point where the saver begins to give up on an idle
  // queue, so the last images have time to arrive.
  clock().sleepFor(Clock::seconds(1));
  log::info("Experiment.execute completed.");
}

// At each position the executor that can run the most consecutive lines gets them, the first one
// on a tie; a line nobody takes is carried out here. Returns false after an abort.
bool Experiment::executeTable(int reps, double repDurationS) {
  if (!table) return !shouldAbort;
  std::vector<ActionExecutor*> executors;
  // Owns the handlers while the raw pointers above are in use.
  std::vector<HandlerPtr> keep = depot().getHandlersOfType(EXECUTOR);
  for (auto& h : keep)
    if (auto* e = dynamic_cast<ActionExecutor*>(h.get())) executors.push_back(e);
  const ActionTable& t = *table;
  for (int rep = 0; rep < reps; ++rep) {
    double repStart = nowSeconds();
    double lateness = 0;
    bool hardwareRanAll = false;
    size_t index = 0;
    while (index < t.size()) {
      double due = 0;
      if (index > 0 && t.actions[index]) {
        due = repStart + lateness + t.actions[index]->time.toDouble() / 1000;
        double now = nowSeconds();
        // Delay is carried forward instead of caught up. If an action due at 100 ms is reached at
        // 130 ms, lateness grows by 0.03 s and all later actions of this repeat move by 30 ms,
        // which keeps the gaps between them.
        if (now > due) lateness += now - due;
        due = repStart + lateness + t.actions[index]->time.toDouble() / 1000;
      }
      // Checked between batches only; a batch already running has to be stopped by its executor,
      // which the abort event reaches.
      if (shouldAbort) {
        log::error("Cancelling on rep {} after {} actions due to user abort", rep, index);
        return false;
      }
      ActionExecutor* winner = nullptr;
      size_t best = 0;
      for (auto* e : executors) {
        size_t n = e->getNumRunnableLines(t, index);
        if (n > best) {
          best = n;
          winner = e;
        }
      }
      // Software timing: soft-trigger cameras and positioners are driven directly, and an empty
      // slot is passed over. Any other line is an error, since skipping it would silently change
      // the experiment.
      if (!winner) {
        const ActionSlot& slot = t.actions[index];
        if (slot) {
          if (index > 0) sleepUntilSeconds(due);
          if (auto camera = std::dynamic_pointer_cast<CameraHandler>(slot->handler); camera && camera->hasSoftTrigger())
            camera->softTrigger();
          else if (auto stage = std::dynamic_pointer_cast<PositionerHandler>(slot->handler))
            stage->moveAbsolute(slot->parameter.asDouble());
          else
            throw std::runtime_error(fmt::format("Found a line that no executor could handle: {} {} {}",
                                                 formatFloat(slot->time.toDouble()), slot->handler->name,
                                                 slot->parameter.str()));
        }
        ++index;
        continue;
      }
      int runReps = 1;
      std::optional<Decimal> runDuration;
      // The whole table fits one executor, so it gets all the repeats at once, with the duration
      // in milliseconds (2.5 s becomes 2500), and the loop over repeats ends below.
      if (best == t.size()) {
        runReps = reps;
        runDuration = Decimal::fromDouble(repDurationS) * Decimal(1000);
        hardwareRanAll = true;
      }
      if (index > 0) sleepUntilSeconds(due);
      events::executeAndWaitFor(EXPERIMENT_EXECUTION, [&] {
        winner->executeTable(t, index, index + best, runReps, runDuration);
      });
      index += best;
    }
    if (hardwareRanAll) {
      log::debug("Stopping now at {:.2f}", clock().wallTime());
      break;
    }
    // Measured from the start of the repeat, so a 3.2 s repeat in a 5 s period waits 1.8 s. One
    // that overran is followed at once, and nothing waits after the last.
    if (rep < reps - 1) sleepUntilSeconds(repStart + repDurationS);
  }
  return !shouldAbort;
}

// A handler's failure is reported and passed over, so the others are still cleaned up and run()
// can rethrow its original error.
void Experiment::cleanupHandlers() {
  for (auto& h : allHandlers) {
    try {
      h->cleanupAfterExperiment(true);
    } catch (...) {
      reportCurrentException("Experiment cleanup of " + h->name);
    }
  }
  events::publish(events::CLEANUP_AFTER_EXPERIMENT);
  if (initialAltitude) {
    try {
      stageMover::get().goToZ(*initialAltitude, true);
    } catch (...) {
      reportCurrentException("Experiment return to the initial altitude");
    }
  }
}

void Experiment::cleanup() {
  if (runThread_.joinable()) runThread_.join();
  // The light shows this only when there is a save to wait for; execution has already ended here.
  if (saveThread_.joinable()) {
    events::publish(events::UPDATE_STATUS_LIGHT, {Value("device waiting"), Value("Waiting for saving to complete"),
                                                  Value::tuple({255, 255, 0})});
    saveThread_.join();
  }
  saver_.reset();
  cleanupHandlers();
  // Rewriting the saved files comes before "experiment complete": whoever waits for the run (a
  // script, the multi-site loop, "View last file") must find the files in their final form.
  try {
    postProcess();
  } catch (...) {
    reportCurrentException("Experiment post-processing");
  }
  events::unsubscribe(events::USER_ABORT, abortSubscription_);
  events::publish(events::EXPERIMENT_COMPLETE);
  events::publish(events::UPDATE_STATUS_LIGHT,
                  {Value("device waiting"), Value(""), Value::tuple({170, 170, 170})});
  // Comes after everything else, so whoever is woken finds the hardware restored and the event
  // published.
  std::lock_guard l(doneMutex_);
  complete_ = true;
  doneChanged_.notify_all();
}

// The earliest time for the camera's next exposure; 0 if the table does not use it yet. A
// TRIGGER_BEFORE camera last triggered at 100, with a 20 ms exposure and a 10 ms readout, is free
// at 130.1.
Decimal Experiment::getTimeWhenCameraCanExpose(const ActionTable& t, const CameraPtr& camera) {
  auto [last, parameter] = t.getLastActionFor(camera);
  if (!last) return Decimal(0);
  Decimal when = *last;
  if (camera->exposureMode() == TRIGGER_BEFORE) when = when + camera->getExposureTime(true);
  auto readout = cameraToReadoutTime.find(camera.get());
  when = when + (readout != cameraToReadoutTime.end() ? readout->second : camera->getTimeBetweenExposures(true));
  return when + POINT_ONE;
}

// The longest light time in any group with this camera, or 0 if it is in none. expose() may still
// lengthen the exposure to the camera's minimum.
Decimal Experiment::getExposureTimeForCamera(const CameraPtr& camera) const {
  Decimal longest(0);
  for (auto& group : exposureSettings) {
    if (std::find(group.cameras.begin(), group.cameras.end(), camera) == group.cameras.end()) continue;
    for (auto& [light, time] : group.lights) longest = std::max(longest, time);
  }
  return longest;
}

// Gives each camera an exposure without light whose image is thrown away. The cameras run side by
// side, each from when it is free, and the result lies just after the last one ends.
Decimal Experiment::resetCams(const Decimal& curTime, const std::vector<CameraPtr>& cams, ActionTable& t) {
  Decimal latest = curTime;
  for (auto& camera : cams) {
    Decimal start = std::max(curTime, getTimeWhenCameraCanExpose(t, camera));
    Decimal length = std::max({POINT_ONE, camera->getMinExposureTime(true), camera->getExposureTime(true)});
    int mode = camera->exposureMode();
    if (mode == TRIGGER_AFTER) {
      t.addToggle(start + length, camera);
    } else if (mode == TRIGGER_DURATION) {
      t.addAction(start, camera, true);
      t.addAction(start + length, camera, false);
    } else {
      t.addToggle(start, camera);
    }
    // Indices count from 1 within a repeat: after two images, the reset is number 3 and is entered
    // as ignored, so the saver leaves it out.
    int count = ++cameraToImageCount[camera.get()];
    cameraToIgnoredImageIndices[camera.get()].insert(count);
    cameraToIsReady[camera.get()] = true;
    latest = std::max(latest, start + length);
  }
  return latest + AFTER_EXPOSURE;
}

// Adds one exposure shared by `cams` and returns its end, from which the caller can schedule what
// comes next. Unready cameras are reset first, which moves the start back.
Decimal Experiment::expose(Decimal curTime, const std::vector<CameraPtr>& cams,
                           const std::vector<std::pair<LightPtr, Decimal>>& lightTimePairs, ActionTable& t) {
  std::vector<CameraPtr> unready;
  for (auto& c : cams)
    if (!cameraToIsReady[c.get()]) unready.push_back(c);
  if (!unready.empty()) curTime = resetCams(curTime, unready, t);

  Decimal start = curTime;
  // All cameras start together, so the one that is free last sets the start.
  for (auto& c : cams) start = std::max(start, getTimeWhenCameraCanExpose(t, c));
  Decimal length(0);
  for (auto& [light, time] : lightTimePairs) length = std::max(length, time);
  for (auto& c : cams) {
    length = std::max(length, c->getMinExposureTime(true));
    if (c->exposureMode() == TRIGGER_AFTER) length = std::max(length, getTimeWhenCameraCanExpose(t, c) - start);
  }
  Decimal end = start + length;

  for (auto& [light, time] : lightTimePairs) {
    // Collected for generateTitles, and so done for ambient light too, which gets no on and off
    // actions.
    lightToExposureTime[light.get()].insert(time);
    if (light->name == "ambient") continue;
    // Centres shorter lights in the exposure: with an exposure from 0 to 100 and a 40 ms light,
    // slack is 30, so the light is on from 30 to 70.
    Decimal slack = (length - time) * HALF;
    t.addAction(end - time - slack, light, true);
    t.addAction(end - slack, light, false);
  }
  for (auto& c : cams) {
    switch (c->exposureMode()) {
      case TRIGGER_AFTER:
        t.addToggle(end, c);
        break;
      case TRIGGER_DURATION:
        t.addAction(start, c, true);
        t.addAction(end, c, false);
        break;
      case TRIGGER_DURATION_PSEUDOGLOBAL:
        // Opened early by the readout time plus a small lead, so that readout time has passed
        // before any light comes on: start 50 and readout 10 give 39.995.
        t.addAction(start - cameraToReadoutTime[c.get()] - PSEUDOGLOBAL_LEAD, c, true);
        t.addAction(end, c, false);
        break;
      case TRIGGER_BEFORE:
        t.addToggle(start, c);
        break;
      case TRIGGER_SOFT:
        t.addAction(start, c, true);
        break;
      default:
        throw std::runtime_error(fmt::format("{} has no trigger mode set.", c->str()));
    }
    // Has to match the images the camera really delivers, because the saver places images by this
    // count.
    ++cameraToImageCount[c.get()];
  }
  // A camera of this kind that sat out the exposure needs a fresh reset before its next image.
  for (auto& c : cameras)
    if (std::find(cams.begin(), cams.end(), c) == cams.end() && c->exposureMode() == TRIGGER_AFTER)
      cameraToIsReady[c.get()] = false;
  return end;
}

// Must run after the table is built, since expose() collects the light times listed here. The
// result is at most ten lines of at most 80 characters.
std::vector<std::string> Experiment::generateTitles() {
  std::vector<std::string> lines;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tm);
  std::string pos;
  if (stageMover::exists()) {
    for (double v : stageMover::get().getPosition())
      pos += (pos.empty() ? "" : ", ") + fmt::format("'{:.2f}'", v);
  }
  lines.push_back(fmt::format("Date & time: {}; pos: [{}]", when, pos));
  appendCut(lines, metadata);

  // Filters in the experiment's light paths, then every handler but the stage positioners, by
  // device type in order of first appearance.
  std::vector<std::pair<std::string, std::vector<HandlerPtr>>> groups;
  // A vector searched by type, not a map, keeps the groups in the order they first appear.
  auto addTo = [&](const HandlerPtr& h) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.first == h->deviceType; });
    if (it == groups.end()) {
      groups.push_back({h->deviceType, {}});
      it = groups.end() - 1;
    }
    it->second.push_back(h);
  };
  for (auto& h : depot().getHandlersOfType(LIGHT_FILTER)) {
    auto filter = std::dynamic_pointer_cast<FilterHandler>(h);
    if (!filter) continue;
    for (auto& light : lights)
      if (std::find(filter->lights.begin(), filter->lights.end(), light->name) != filter->lights.end()) addTo(h);
  }
  for (auto& h : allHandlers)
    if (h->deviceType != STAGE_POSITIONER) addTo(h);

  for (auto& [type, handlers] : groups) {
    // Sorted by name, so the text does not depend on the order in which handlers were listed.
    std::stable_sort(handlers.begin(), handlers.end(), [](auto& a, auto& b) { return a->name < b->name; });
    std::vector<std::string> texts;
    for (auto& h : handlers) {
      std::string text = h->getSavefileInfo();
      if (auto light = std::dynamic_pointer_cast<LightHandler>(h)) {
        auto times = lightToExposureTime.find(light.get());
        if (times != lightToExposureTime.end() && !times->second.empty()) {
          std::string joined;
          for (auto& time : times->second)
            joined += (joined.empty() ? "" : ",") + fmt::format("{:.3f}ms", time.toDouble());
          text += ": " + joined;
        }
        for (auto& p : depot().getHandlersInGroup(light->groupName))
          if (auto power = std::dynamic_pointer_cast<LightPowerHandler>(p))
            text += pyFormat(" %3.3f mW", {Value(power->lastPower())});
      }
      if (!text.empty()) texts.push_back(text);
    }
    if (texts.empty()) continue;
    std::string joined;
    for (auto& s : texts) joined += (joined.empty() ? "" : ";") + s;
    appendCut(lines, fmt::format("[{}: {}]", type, joined));
  }
  // Refused rather than cut, so no metadata is dropped unnoticed; run() then cleans up and passes
  // the error on.
  if (lines.size() > 10) {
    std::string all;
    for (auto& l : lines) all += (all.empty() ? "" : "\n") + l;
    throw std::runtime_error(
        "Have too much miscellaneous information to fit into the \"titles\" section of the MRC file (max 10 "
        "lines). Lines are:\n" +
        all);
  }
  return lines;
}

namespace experiments {

bool isRunning() {
  std::lock_guard l(gRecordMutex);
  auto last = gLast.lock();
  return last && last->is_running();
}

ExperimentPtr lastExperiment() {
  std::lock_guard l(gRecordMutex);
  return gLast.lock();
}

void setLastExperiment(const ExperimentPtr& experiment) {
  std::lock_guard l(gRecordMutex);
  gLast = experiment;
}

std::optional<std::vector<std::string>> getLastFilenames() {
  std::lock_guard l(gRecordMutex);
  if (!gFilenames || gFilenames->empty()) return std::nullopt;
  return gFilenames->back();
}

// Called when the saver starts, so the latest entry may name files still being written.
void recordFilenames(const std::vector<std::string>& names) {
  std::lock_guard l(gRecordMutex);
  if (!gFilenames) gFilenames.emplace();
  gFilenames->push_back(names);
}

// Forgets the last run and all recorded names but leaves the question hook in place.
void reset() {
  std::lock_guard l(gRecordMutex);
  gLast.reset();
  gFilenames.reset();
}

}  // namespace experiments
}  // namespace vantrel
