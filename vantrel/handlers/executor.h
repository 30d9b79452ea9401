#pragma once
// Executor handlers: the device-model face of hardware timing boards that play a compiled list
// of output states (a word of digital lines and a set of analogue levels) against their own
// clock. Cameras and lights attach to digital lines, positioners to analogue lines; an
// experiment asks each executor how much of its action table it can run, and the executor
// compiles that slice and hands it to its driver.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantrel/events.h"
#include "vantrel/handlers/compiledStates.h"
#include "vantrel/handlers/deviceHandler.h"

namespace vantrel {

class ActionTable;
class AnalogLineHandler;
class ExecutorHandler;

// What an experiment needs of every handler of the executor device type.
class ActionExecutor {
 public:
  virtual ~ActionExecutor() = default;
  // Once per experiment, after the first sort: the executor may rewrite its own entries.
  virtual void examineActions(ActionTable& table) = 0;
  // How many consecutive entries from `index` on this executor can run in one go.
  virtual size_t getNumRunnableLines(const ActionTable& table, size_t index) = 0;
  // Runs entries [startIndex, stopIndex) `numReps` times, one repeat every `repDuration` ms (no
  // value: the list is played once); blocks until done or aborted.
  virtual Value executeTable(const ActionTable& table, size_t startIndex, size_t stopIndex, int numReps,
                             const std::optional<Decimal>& repDuration) = 0;
};

// A digital or analogue line number given as an integer or its text ("3"); anything else, and
// negative numbers, fail with a message naming `what`.
int lineNumber(const Value& line, const char* what);

// Stands for a client on its digital line: named "<client> trigger" in the group "<client>
// group". Its triggerNow pulses the line on the executor that made it.
class TriggerProxy : public DeviceHandler {
 public:
  TriggerProxy(const HandlerPtr& client, const std::shared_ptr<ExecutorHandler>& executor);
  void triggerNow();

 private:
  std::weak_ptr<ExecutorHandler> executor_;
};

// How long a move of an analogue line takes: a function of (start, stop), a fixed number of ms,
// or nothing (0, 0).
struct MovementTime {
  MovementTime() = default;
  MovementTime(std::function<std::pair<Decimal, Decimal>(double, double)> f) : function(std::move(f)) {}  // NOLINT
  MovementTime(const Decimal& ms) : fixed(ms) {}                                                          // NOLINT
  std::function<std::pair<Decimal, Decimal>(double, double)> function;
  std::optional<Decimal> fixed;
};

// The digital-line capability of an executor.
class DigitalMixin {
 public:
  DigitalMixin(ExecutorHandler& owner, int numLines);

  int numLines() const { return numLines_; }
  // All ones over the board's lines: bits at or above the line count are never kept.
  uint64_t lineMask() const;
  // The mask that clears `line` (and everything at or above the line count).
  uint64_t clearMask(int line) const { return lineMask() & ~(uint64_t{1} << line); }

  // Makes a TriggerProxy for `client` on `line`, maps the proxy (and the client itself unless
  // it is a DelegateTrigger) to that line, and returns the proxy.
  std::shared_ptr<TriggerProxy> registerDigital(const HandlerPtr& client, const Value& line);
  // No value for the line does nothing.
  void setDigital(const std::optional<Value>& line, bool state);
  void writeDigital(uint64_t word);
  uint64_t readDigital();
  // Line high, `dt` seconds on the program clock, line low. Unregistered clients do nothing.
  void triggerDigital(const HandlerPtr& client, double dt = 0.01);
  // Enabled digital clients of that device type, in registration order.
  std::vector<HandlerPtr> activeLights();
  std::vector<HandlerPtr> activeCameras();
  // One image with the current exposure settings; see snapSequence.
  void takeImage();
  // The (time, word) steps of a snap: cameras high until every enabled light has had its
  // exposure time, falling 1 ms after the last. Empty when no camera client is enabled.
  DigitalSequence snapSequence();
  void writeWithMask(uint64_t mask, uint64_t state);
  // Plays a sequence in software on a new detached thread.
  void softSequence(DigitalSequence sequence);
  // The body of softSequence, on the calling thread: writes each step's word inside the mask
  // of all steps at its time, then restores the word that was there at the start.
  void playSequence(const DigitalSequence& sequence);

  // The line of a client or proxy, or no value.
  std::optional<int> lineOf(const DeviceHandler* handler) const;
  // Every registered handler (proxies and clients) with its line, in registration order.
  const std::vector<std::pair<HandlerPtr, int>>& clients() const { return clients_; }

 private:
  int checkedLine(int line) const;
  std::vector<HandlerPtr> activeOfType(const std::string& deviceType);

  ExecutorHandler& owner_;
  int numLines_;
  // One line changed at a time: a change reads, edits and writes back the whole word, and two
  // threads switching different lines must not undo each other. Recursive, because a board may
  // report a new word to listeners that change another line on the same thread.
  std::recursive_mutex wordMutex_;
  std::vector<std::pair<HandlerPtr, int>> clients_;
  std::unordered_map<const DeviceHandler*, int> lineOf_;
};

// The analogue-line capability of an executor.
class AnalogMixin {
 public:
  struct Range {
    double min;
    double max;
  };
  AnalogMixin(ExecutorHandler& owner, int numLines, std::optional<Range> range);

  int numLines() const { return numLines_; }
  std::optional<Range> range() const { return range_; }

  // Makes the line handler through which `client` moves, maps the client and the line handler
  // to it, and returns it.
  std::shared_ptr<AnalogLineHandler> registerAnalog(const HandlerPtr& client, const Value& line, double offset = 0,
                                                    double gain = 1, MovementTime movementTime = {});
  void setAnalogLine(int line, double level);
  double getAnalogLine(int line);
  // Fails unless `line` is one of the board's lines and `level` is finite and inside the range.
  void checkLevel(int line, double level) const;

  // Experiment hooks: remember every line's position; move back to it after the final clean-up.
  void prepareForExperiment();
  void cleanupAfterExperiment(bool isCleanupFinal);

  std::shared_ptr<AnalogLineHandler> lineHandlerOf(const DeviceHandler* handler) const;
  const std::vector<std::shared_ptr<AnalogLineHandler>>& lineHandlers() const { return lineHandlers_; }

 private:
  int checkedLine(int line) const;

  ExecutorHandler& owner_;
  int numLines_;
  std::optional<Range> range_;
  std::vector<std::shared_ptr<AnalogLineHandler>> lineHandlers_;
  std::unordered_map<const DeviceHandler*, std::shared_ptr<AnalogLineHandler>> byHandler_;
};

class ExecutorHandler : public DeviceHandler, public ActionExecutor {
 public:
  struct Callbacks : DeviceHandler::Callbacks {
    std::function<void(ActionTable& table)> examineActions;  // required
    // (state list, start index, stop index, repeats, repeat duration in ms); required.
    std::function<Value(const CompiledStateList& states, size_t startIndex, size_t stopIndex, int numReps,
                        const std::optional<Decimal>& repDuration)>
        executeTable;
    std::function<uint64_t()> readDigital;                             // digital boards
    std::function<void(uint64_t word)> writeDigital;                   // digital boards
    std::function<void(int line, bool state)> setDigital;              // optional: replaces read-modify-write
    std::function<double(int line)> getAnalog;                         // analogue boards
    std::function<void(int line, double level)> setAnalog;             // analogue boards
    std::function<void(const DigitalSequence& sequence)> runSequence;  // optional: snaps in hardware
  };
  // Opens the debug window of an executor; the GUI installs it.
  using DebugWindowOpener = std::function<void(const std::shared_ptr<ExecutorHandler>& executor)>;

  ~ExecutorHandler() override;

  // Capabilities: null when the board lacks them.
  DigitalMixin* digital() { return digital_.get(); }
  AnalogMixin* analog() { return analog_.get(); }
  // The capability, or a failure "Digital lines not supported." / "Analog lines not supported.".
  DigitalMixin& requireDigital();
  AnalogMixin& requireAnalog();
  std::optional<int> numDigitalLines() const;
  int numAnalogLines() const;

  void examineActions(ActionTable& table) override;
  size_t getNumRunnableLines(const ActionTable& table, size_t index) override;
  // Compiles the slice, shows "Waiting for\n<name> to finish" on the "device waiting" status
  // light and runs the list through the driver.
  Value executeTable(const ActionTable& table, size_t startIndex, size_t stopIndex, int numReps,
                     const std::optional<Decimal>& repDuration) override;
  // One complete output state per distinct time of entries [startIndex, stopIndex), starting
  // from what the board outputs now.
  CompiledStateList compile(const ActionTable& table, size_t startIndex, size_t stopIndex);

  // The capability operations, failing on a board without the capability.
  std::shared_ptr<TriggerProxy> registerDigital(const HandlerPtr& client, const Value& line);
  void setDigital(const std::optional<Value>& line, bool state);
  uint64_t readDigital();
  void writeDigital(uint64_t word);
  void triggerDigital(const HandlerPtr& client, double dt = 0.01);
  void takeImage();
  std::shared_ptr<AnalogLineHandler> registerAnalog(const HandlerPtr& client, const Value& line, double offset = 0,
                                                    double gain = 1, MovementTime movementTime = {});
  void setAnalogLine(int line, double level);
  double getAnalogLine(int line);

  void showDebugWindow();
  static void setDebugWindowOpener(DebugWindowOpener opener);

  const Callbacks& executorCallbacks() const { return callbacks_; }

 protected:
  // A capability exists when its line count has a value.
  ExecutorHandler(std::string name, std::string groupName, Callbacks callbacks, std::optional<int> numDigitalLines,
                  std::optional<int> numAnalogLines, std::optional<AnalogMixin::Range> analogRange);
  // Subscribes the experiment hooks; called by the factories once a shared_ptr owns the handler.
  void subscribeExperimentHooks();
  template <class T>
  static std::shared_ptr<T> made(T* handler) {
    std::shared_ptr<T> h(handler);
    h->subscribeExperimentHooks();
    return h;
  }

 private:
  Callbacks callbacks_;
  std::unique_ptr<DigitalMixin> digital_;
  std::unique_ptr<AnalogMixin> analog_;
  events::SubscriptionId prepareSubscription_ = 0;
  events::SubscriptionId cleanupSubscription_ = 0;
};

using ExecutorPtr = std::shared_ptr<ExecutorHandler>;

class DigitalExecutorHandler : public ExecutorHandler {
 public:
  static std::shared_ptr<DigitalExecutorHandler> create(std::string name, std::string groupName, Callbacks callbacks,
                                                        int numDigitalLines = 16);

 private:
  using ExecutorHandler::ExecutorHandler;
};

class AnalogExecutorHandler : public ExecutorHandler {
 public:
  static std::shared_ptr<AnalogExecutorHandler> create(std::string name, std::string groupName, Callbacks callbacks,
                                                       int numAnalogLines = 4,
                                                       std::optional<AnalogMixin::Range> analogRange = std::nullopt);

 private:
  using ExecutorHandler::ExecutorHandler;
};

class AnalogDigitalExecutorHandler : public ExecutorHandler {
 public:
  static std::shared_ptr<AnalogDigitalExecutorHandler> create(
      std::string name, std::string groupName, Callbacks callbacks, int numDigitalLines = 16, int numAnalogLines = 4,
      std::optional<AnalogMixin::Range> analogRange = std::nullopt);

 private:
  using ExecutorHandler::ExecutorHandler;
};

}  // namespace vantrel
