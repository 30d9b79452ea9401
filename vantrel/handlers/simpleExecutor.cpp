/*
 * Runs a device's part of an action table through callbacks, and lets a device be pulsed through
 * another executor's digital line. Table runs go straight to the device callback, and their end is
 * published as an event. On the trigger side, delegateTo must succeed first, because it stores the
 * proxy that triggerNow and addToggle use. The proxy and its two times share one mutex, since they
 * are set together and may be read from other threads.
 */
#include "vantrel/handlers/simpleExecutor.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/experiment/actionTable.h"

namespace vantrel {

SimpleExecutor::Operation SimpleExecutor::constant(Value value) {
  return [value](const Value::List&) { return value; };
}

SimpleExecutor::SimpleExecutor(std::string name, std::string groupName, bool isEligibleForExperiments,
                               Callbacks callbacks)
    : DeviceHandler(std::move(name), std::move(groupName), isEligibleForExperiments, callbacks, EXECUTOR),
      callbacks_(std::move(callbacks)) {}

void SimpleExecutor::examineActions(ActionTable& table) {
  if (callbacks_.examineActions) callbacks_.examineActions(table);
}

size_t SimpleExecutor::getNumRunnableLines(const ActionTable& table, size_t index) {
  if (!getIsEligibleForExperiments()) return 0;
  size_t count = 0;
  for (size_t i = index; i < table.actions.size(); ++i, ++count) {
    // An empty slot does not end the run; only an entry of another handler does. For the slots
    // mine, empty, mine, other and index 0 the count is 3, and an index past the end gives 0.
    const ActionSlot& slot = table.actions[i];
    if (slot && slot->handler.get() != this) break;
  }
  return count;
}

Value SimpleExecutor::executeTable(const ActionTable& table, size_t startIndex, size_t stopIndex, int numReps,
                                   const std::optional<Decimal>& repDuration) {
  if (!callbacks_.executeTable)
    throw std::logic_error(fmt::format("Executor {} has no \"executeTable\" callback.", name));
  Value result = callbacks_.executeTable(table, startIndex, stopIndex, numReps, repDuration);
  // Reached only when the callback returns, so a run that throws publishes nothing.
  events::publish(events::EXPERIMENT_EXECUTION);
  return result;
}

bool SimpleExecutor::hasOperation(const std::string& operation) const {
  auto it = callbacks_.operations.find(operation);
  return it != callbacks_.operations.end() && it->second;
}

Value SimpleExecutor::call(const std::string& operation, const Value::List& args) {
  auto it = callbacks_.operations.find(operation);
  if (it == callbacks_.operations.end() || !it->second)
    throw std::runtime_error(fmt::format("{} has no operation {}.", str(), operation));
  return it->second(args);
}

void DelegateTrigger::delegateTo(const std::variant<HandlerPtr, std::string>& trigSource, const Value& trigLine,
                                 const Decimal& trigTime, const Decimal& responseTime) {
  HandlerPtr source;
  if (auto* h = std::get_if<HandlerPtr>(&trigSource)) {
    source = *h;
  } else {
    const std::string& wanted = std::get<std::string>(trigSource);
    // The loop does not stop at a match, so the last executor of that name wins. With no match
    // source stays null, and the cast below leads to the error.
    for (auto& h : depot().getHandlersOfType(EXECUTOR))
      if (h->name == wanted) source = h;
  }
  auto executor = std::dynamic_pointer_cast<ExecutorHandler>(source);
  if (!executor) {
    std::string what = std::holds_alternative<std::string>(trigSource) ? std::get<std::string>(trigSource)
                       : source                                        ? source->str()
                                                                       : std::string("None");
    throw std::runtime_error(
        fmt::format("{} cannot delegate its trigger to {}: not an executor with digital lines.", name, what));
  }
  // Registration calls into the other executor, so it runs before the lock is taken. If it throws,
  // the earlier proxy and times stay in force.
  auto proxy = executor->registerDigital(shared_from_this(), trigLine);
  std::lock_guard l(mutex_);
  proxy_ = std::move(proxy);
  trigTime_ = trigTime;
  responseTime_ = responseTime;
}

void DelegateTrigger::triggerNow() {
  if (auto proxy = triggerProxy()) proxy->triggerNow();
}

std::pair<Decimal, Decimal> DelegateTrigger::addToggle(const Decimal& time, ActionTable& table) {
  std::shared_ptr<TriggerProxy> proxy;
  Decimal width, response;
  {
    std::lock_guard l(mutex_);
    proxy = proxy_;
    // The pulse is at least one toggle time wide. If the trigger time is 5 ms and the toggle time
    // is shorter, a toggle at 100 adds true at 100 and false at 105, and returns 105 as the end.
    width = compareTimes(trigTime_, ActionTable::toggleTime) > 0 ? trigTime_ : ActionTable::toggleTime;
    response = responseTime_;
  }
  // Entries without a handler would only fail later, in the middle of a run.
  if (!proxy) throw std::runtime_error(fmt::format("{} has no trigger line to toggle: it was never delegated.", name));
  table.addAction(time, proxy, true);
  Decimal end = time + width;
  table.addAction(end, proxy, false);
  return {end, response};
}

std::shared_ptr<TriggerProxy> DelegateTrigger::triggerProxy() const {
  std::lock_guard l(mutex_);
  return proxy_;
}

Decimal DelegateTrigger::triggerTime() const {
  std::lock_guard l(mutex_);
  return trigTime_;
}

Decimal DelegateTrigger::responseTime() const {
  std::lock_guard l(mutex_);
  return responseTime_;
}

}  // namespace vantrel
