// The event bus from Python: publish, connect a callable (a handle that disconnects, also as a
// context manager), and wait for an event. Subscribers run on the publishing thread, often a
// device thread: they take the interpreter lock themselves, and a subscriber that raises has its
// traceback printed without keeping the event from the other subscribers.
#include <pybind11/stl.h>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "vantrel/events.h"
#include "vantrel/scripting/bindings.h"
#include "vantrel/scripting/pyValue.h"

namespace vantrel::scripting {
namespace {

// A Python callable owned by C++ code that may drop it on any thread.
struct PyCallback {
  explicit PyCallback(py::function f) : fn(std::move(f)) {}
  ~PyCallback() {
    if (!Py_IsInitialized()) {
      fn.release();  // the interpreter is gone: nothing left to free
      return;
    }
    py::gil_scoped_acquire gil;
    fn = py::function();
  }
  py::function fn;
};

void printTraceback(py::error_already_set& e, const std::string& where) {
  // Never PyErr_Print: for a SystemExit it would end the process.
  try {
    py::module_ sys = py::module_::import("sys");
    py::object err = sys.attr("stderr");
    if (!err.is_none()) err.attr("write")(fmt::format("Exception in the subscriber to '{}':\n", where));
  } catch (py::error_already_set&) {
    PyErr_Clear();
  }
  printException(e);
}

// A device thread that calls Python keeps its Python thread state for its life: making and
// dropping one on every image costs more than the rest of the call.
void keepThreadState(py::gil_scoped_acquire& gil) {
  thread_local bool kept = false;
  if (!kept) {
    gil.inc_ref();
    kept = true;
  }
}

events::Subscriber pythonSubscriber(const std::string& name, py::function fn) {
  auto callback = std::make_shared<PyCallback>(std::move(fn));
  return [callback, name](const events::Event& e) {
    py::gil_scoped_acquire gil;
    keepThreadState(gil);
    try {
      py::tuple args(e.args.size());
      for (size_t i = 0; i < e.args.size(); ++i) args[i] = toPython(e.args[i]);
      py::dict named;
      for (auto& [key, value] : e.named) named[toPython(key)] = toPython(value);
      callback->fn(*args, **named);
    } catch (py::error_already_set& error) {
      printTraceback(error, name);
    } catch (const std::exception& error) {
      // A value Python cannot take, or a failure of the program called back from Python.
      try {
        py::module_::import("sys").attr("stderr").attr("write")(
            fmt::format("Exception in the subscriber to '{}': {}\n", name, error.what()));
      } catch (...) {
        std::fprintf(stderr, "Exception in the subscriber to '%s': %s\n", name.c_str(), error.what());
      }
    }
  };
}

class Connection {
 public:
  Connection(std::string name, py::function fn) : name_(std::move(name)) {
    auto subscriber = pythonSubscriber(name_, std::move(fn));
    py::gil_scoped_release r;
    id_ = events::subscribe(name_, std::move(subscriber));
  }
  ~Connection() = default;  // the subscription lasts until disconnect(), not the handle's life

  void disconnect() {
    std::optional<events::SubscriptionId> id = std::exchange(id_, std::nullopt);
    if (!id) return;
    py::gil_scoped_release r;
    events::unsubscribe(name_, *id);
  }
  bool connected() const { return id_.has_value(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::optional<events::SubscriptionId> id_;
};

// One waiter for the next publication of an event.
struct Waiter {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<events::Event> event;
};

py::object waitFor(const std::string& name, std::optional<double> timeout) {
  auto waiter = std::make_shared<Waiter>();
  Subscriptions subscription;
  {
    py::gil_scoped_release r;
    subscription.add(name, [waiter](const events::Event& e) {
      std::lock_guard l(waiter->mutex);
      if (!waiter->event) waiter->event = e;
      waiter->arrived.notify_all();
    });
  }
  bool arrived = waitInterruptibly(timeout.value_or(-1), [&](double slice) {
    std::unique_lock l(waiter->mutex);
    return waiter->arrived.wait_for(l, std::chrono::duration<double>(slice), [&] { return waiter->event.has_value(); });
  });
  {
    py::gil_scoped_release r;
    subscription.clear();
  }
  if (!arrived) {
    PyErr_SetString(PyExc_TimeoutError, fmt::format("Event timeout: {}", name).c_str());
    throw py::error_already_set();
  }
  std::lock_guard l(waiter->mutex);
  const Value::List& args = waiter->event->args;
  if (args.size() == 1) return toPython(args[0]);
  return toPython(Value(args));
}

}  // namespace

void bindEvents(py::module_& m) {
  py::module_ ev = m.def_submodule("events", "The program's event bus: publish, connect, wait.");
  py::class_<Connection>(ev, "Connection",
                         "A subscription of a Python callable; disconnect() ends it. As a context manager it "
                         "ends on leaving the block.")
      .def("disconnect", &Connection::disconnect, "Ends the subscription (again: nothing).")
      .def_property_readonly("connected", &Connection::connected, "Whether the subscription is in place.")
      .def_property_readonly("name", &Connection::name, "The event's name.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Connection& c, py::args) {
        c.disconnect();
        return false;
      });
  ev.def(
      "connect", [](const std::string& name, py::function fn) { return Connection(name, std::move(fn)); },
      py::arg("name"), py::arg("callback"),
      "Calls callback(*args, **named) on every publication of the event, on the publishing thread. "
      "Returns a Connection.");
  ev.def(
      "publish",
      [](const std::string& name, py::args args, py::kwargs named) {
        events::Args values;
        for (py::handle a : args) values.push_back(fromPython(a));
        Value::Map map;
        for (auto [key, value] : named) map.set(fromPython(key), fromPython(value));
        py::gil_scoped_release r;
        events::publish(name, std::move(values), std::move(map));
      },
      py::arg("name"), "Publishes an event with positional and named values.");
  ev.def("wait", &waitFor, py::arg("name"), py::arg("timeout") = py::none(),
         "Waits for the next publication of the event and returns its value (a list when it has not exactly "
         "one). Raises TimeoutError after timeout seconds (None: no limit).");
  ev.def("named", &events::named, py::arg("pattern"), py::arg("name"),
         "Completes a pattern such as NEW_IMAGE: named(NEW_IMAGE, 'Camera 1').");
  for (auto [constant, text] : {std::pair{"DEVICE_STATUS", events::DEVICE_STATUS},
                                {"EXPERIMENT_EXECUTION", events::EXPERIMENT_EXECUTION},
                                {"EXPERIMENT_COMPLETE", events::EXPERIMENT_COMPLETE},
                                {"PREPARE_FOR_EXPERIMENT", events::PREPARE_FOR_EXPERIMENT},
                                {"CLEANUP_AFTER_EXPERIMENT", events::CLEANUP_AFTER_EXPERIMENT},
                                {"STAGE_POSITION", events::STAGE_POSITION},
                                {"STAGE_MOVER", events::STAGE_MOVER},
                                {"STAGE_STOPPED", events::STAGE_STOPPED},
                                {"USER_ABORT", events::USER_ABORT},
                                {"NEW_IMAGE", events::NEW_IMAGE},
                                {"VIDEO_MODE_TOGGLE", events::VIDEO_MODE_TOGGLE},
                                {"PROGRAM_EXIT", events::PROGRAM_EXIT},
                                {"SHOW_MESSAGE", events::SHOW_MESSAGE}})
    ev.attr(constant) = text;
}

}  // namespace vantrel::scripting
