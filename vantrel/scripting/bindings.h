#pragma once
// The parts of the embedded `vantrel` module, each defined beside what it binds. Calls that may
// block in the program (device calls, waits) release the interpreter lock, so that a device
// thread calling back into Python never waits for a script that waits for it.
#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/events.h"
#include "vantrel/scripting/handlerTypes.h"

namespace vantrel::scripting {

namespace py = pybind11;

// Releases the interpreter lock for the call.
using Released = py::call_guard<py::gil_scoped_release>;

void bindHandlers(py::module_& m);
void bindServices(py::module_& m);  // depot, stage mover and sites, imager, user settings
void bindEvents(py::module_& m);
void bindExperiments(py::module_& m);
void bindDataDocs(py::module_& m);

// Waits with the interpreter lock released, in slices: `waitSlice(seconds)` waits at most that
// long and tells whether the wait is over. Between slices a console interrupt or Ctrl-C raises
// KeyboardInterrupt (py::error_already_set). A negative timeout waits for ever. Call with the lock
// held; false when the time ran out.
bool waitInterruptibly(double timeout, const std::function<bool(double seconds)>& waitSlice);

// Prints a Python exception's traceback to sys.stderr as Python would (never ending the process,
// which PyErr_Print does for a SystemExit). Call with the interpreter lock held.
void printException(py::error_already_set& e);

// Bus subscriptions removed together when the owner goes (with the interpreter lock released,
// since removing one waits for the bus).
class Subscriptions {
 public:
  Subscriptions() = default;
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;
  ~Subscriptions() { clear(); }
  void add(const std::string& name, events::Subscriber fn) { ids_.emplace_back(name, events::subscribe(name, std::move(fn))); }
  void clear() {
    for (auto& [name, id] : ids_) events::unsubscribe(name, id);
    ids_.clear();
  }

 private:
  std::vector<std::pair<std::string, events::SubscriptionId>> ids_;
};

// Everything above, in dependency order.
void defineModule(py::module_& m);

}  // namespace vantrel::scripting
