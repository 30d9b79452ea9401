#pragma once
// Executors for devices that run their own part of an action table in software (the spatial
// light modulator): SimpleExecutor hands the raw table to the device, and DelegateTrigger turns
// its toggles into pulses on another executor's digital line.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "vantrel/handlers/executor.h"

namespace vantrel {

class SimpleExecutor : public DeviceHandler, public ActionExecutor {
 public:
  // A device operation offered through the handler, called with positional arguments.
  using Operation = std::function<Value(const Value::List& args)>;
  struct Callbacks : DeviceHandler::Callbacks {
    // (table, start index, stop index, repeats, repeat duration in ms); required.
    std::function<Value(const ActionTable& table, size_t startIndex, size_t stopIndex, int numReps,
                        const std::optional<Decimal>& repDuration)>
        executeTable;
    std::function<void(ActionTable& table)> examineActions;  // optional: nothing to examine
    // Every other operation of the device ("getMovementTime" ...), by name.
    std::map<std::string, Operation> operations;
  };
  // An operation that returns a fixed value (a device attribute that is not callable).
  static Operation constant(Value value);

  SimpleExecutor(std::string name, std::string groupName, bool isEligibleForExperiments, Callbacks callbacks);

  void examineActions(ActionTable& table) override;
  // 0 when not eligible; else the consecutive entries from `index` whose handler is this one.
  size_t getNumRunnableLines(const ActionTable& table, size_t index) override;
  // Hands the raw table slice to the device, then publishes "experiment execution".
  Value executeTable(const ActionTable& table, size_t startIndex, size_t stopIndex, int numReps,
                     const std::optional<Decimal>& repDuration) override;

  bool hasOperation(const std::string& operation) const;
  // Calls a device operation; an unknown one fails naming it.
  Value call(const std::string& operation, const Value::List& args = {});

 private:
  Callbacks callbacks_;
};

class DelegateTrigger : public SimpleExecutor {
 public:
  using SimpleExecutor::SimpleExecutor;

  // Registers this handler on `trigLine` of `trigSource` (an executor handler, or the name of
  // one) and pulses that line from now on. Times in ms.
  void delegateTo(const std::variant<HandlerPtr, std::string>& trigSource, const Value& trigLine,
                  const Decimal& trigTime = Decimal(0), const Decimal& responseTime = Decimal(0));
  // Pulses the delegated line; nothing before delegation.
  void triggerNow();
  // (time, proxy, true) and (time + width, proxy, false) with width the larger of the trigger
  // time and the table's toggle time; returns (time + width, response time).
  std::pair<Decimal, Decimal> addToggle(const Decimal& time, ActionTable& table) override;

  std::shared_ptr<TriggerProxy> triggerProxy() const;
  Decimal triggerTime() const;
  Decimal responseTime() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<TriggerProxy> proxy_;
  Decimal trigTime_;
  Decimal responseTime_;
};

}  // namespace vantrel
