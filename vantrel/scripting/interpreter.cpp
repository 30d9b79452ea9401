/*
 * Runs Python inside the program: it starts the interpreter once, feeds it console statements,
 * expressions and script files, and turns what Python does into results, exit codes or C++
 * exceptions. The start-up ends by giving up the interpreter lock, so code entering from C++ takes
 * it again first. Console work shares one namespace, while script files run in __main__. Submitted
 * statements queue for one worker thread and then take the same path as direct ones. While code
 * runs, its thread's identifier is kept, so that another thread can interrupt it in Python code or
 * in a sliced wait.
 */
#include "vantrel/scripting/interpreter.h"

#include <pybind11/embed.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "vantrel/scripting/bindings.h"

// The macro registers the module during static initialisation, as it must be known before Python
// starts; the body runs at the first import, in the Interpreter constructor.
PYBIND11_EMBEDDED_MODULE(vantrel, m) { vantrel::scripting::defineModule(m); }

namespace vantrel::scripting {
namespace {

// The console: Python's own interactive interpreter, noting what its last chunk raised.
constexpr const char* CONSOLE_SOURCE = R"(
import code, sys

class _Console(code.InteractiveInterpreter):
    def __init__(self, namespace):
        super().__init__(namespace)
        self.error = None

    def showtraceback(self):
        self.error = sys.exc_info()[0]
        super().showtraceback()

    def showsyntaxerror(self, filename=None, **kwargs):
        self.error = SyntaxError
        super().showsyntaxerror(filename, **kwargs)
)";

// Text written by Python during one chunk, handed to a sink.
struct OutputSink {
  Sink sink;
  size_t write(const std::string& text) {
    // With an empty sink the text is dropped, yet the full length is still reported, so Python
    // sees no short write.
    if (sink) sink(text);
    return text.size();
  }
};

// Objects that live as long as the interpreter (never freed: the process ends with _Exit).
struct ConsoleState {
  // The globals of the console, shared by statements, completions, evaluate and bindDataDoc, so a
  // name bound by one is visible to the others.
  py::dict namespace_;
  py::object console;
};
ConsoleState* gConsole = nullptr;

// Turns an exception that ended a run into an exit code, with the interpreter lock held.
// sys.exit() gives 0, sys.exit(3) gives 3, and sys.exit("no sample") prints the text and gives 1;
// any other exception prints its traceback and gives 1.
int exitStatus(py::error_already_set& e) {
  if (e.matches(PyExc_SystemExit)) {
    py::object code = py::getattr(e.value(), "code", py::none());
    if (code.is_none()) return 0;
    if (py::isinstance<py::int_>(code)) return code.cast<int>();
    // As Python does: any other object is printed and the status is 1.
    py::module_::import("sys").attr("stderr").attr("write")(std::string(py::str(code)) + "\n");
    return 1;
  }
  printException(e);
  return 1;
}

// sys.stdout and sys.stderr replaced for one chunk.
class Redirection {
 public:
  // The old streams are saved before they are replaced. Construction and destruction both touch
  // Python, so an owner declares this object after its gil guard, which then outlives it.
  Redirection(Sink out, Sink err) : sys_(py::module_::import("sys")) {
    oldOut_ = sys_.attr("stdout");
    oldErr_ = sys_.attr("stderr");
    sys_.attr("stdout") = py::cast(OutputSink{std::move(out)});
    sys_.attr("stderr") = py::cast(OutputSink{std::move(err)});
  }
  ~Redirection() {
    sys_.attr("stdout") = oldOut_;
    sys_.attr("stderr") = oldErr_;
  }

 private:
  py::module_ sys_;
  py::object oldOut_, oldErr_;
};

}  // namespace

// A queue served by one thread, which starts with the first job and loops for the rest of the
// process, so jobs run one at a time in the order they were posted.
struct Interpreter::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::thread thread;

  // The thread is created under the mutex, so two simultaneous first posts cannot start two. It
  // cannot read the queue until this call has let the mutex go, by which time the job is in.
  void post(std::function<void()> job) {
    std::lock_guard l(mutex);
    if (!thread.joinable())
      thread = std::thread([this] {
        for (;;) {
          std::function<void()> next;
          {
            std::unique_lock l(mutex);
            wake.wait(l, [&] { return !jobs.empty(); });
            next = std::move(jobs.front());
            jobs.pop_front();
          }
          // Runs outside the mutex, so that posting does not block behind a long statement.
          next();
        }
      });
    jobs.push_back(std::move(job));
    wake.notify_one();
  }
};

Interpreter& Interpreter::instance() {
  // Never destroyed: Python is not finalised, and the console's worker may still wait.
  static Interpreter* interpreter = new Interpreter();
  return *interpreter;
}

Interpreter::Interpreter() : worker_(std::make_unique<Worker>()) {
  // Text files and standard streams in UTF-8 whatever the locale: the program runs in the "C"
  // locale, where Python would otherwise read every text file as ASCII.
  PyPreConfig preconfig;
  PyPreConfig_InitPythonConfig(&preconfig);
  preconfig.utf8_mode = 1;
  if (PyStatus status = Py_PreInitialize(&preconfig); PyStatus_Exception(status))
    throw std::runtime_error(std::string("Python could not start: ") + (status.err_msg ? status.err_msg : ""));
  // The first argument installs Python's signal handlers, which lets PyErr_CheckSignals notice
  // Ctrl-C during waits; the last keeps the program's folder off the module path.
  py::initialize_interpreter(true, 0, nullptr, false);
  {
    // This block ends before PyEval_SaveThread, because its local Python objects must be released
    // while the lock is still held.
    py::module_ vantrel = py::module_::import("vantrel");
    py::class_<OutputSink>(vantrel, "_OutputSink", "Where the console's output goes for one statement.")
        .def("write", &OutputSink::write)
        .def("flush", [](OutputSink&) {})
        .def("isatty", [](OutputSink&) { return false; })
        .def("writable", [](OutputSink&) { return true; })
        .def_property_readonly("encoding", [](OutputSink&) { return "utf-8"; });
    py::dict helpers;
    py::exec(CONSOLE_SOURCE, helpers);
    gConsole = new ConsoleState;
    gConsole->namespace_["__name__"] = "__console__";
    gConsole->namespace_["__builtins__"] = py::module_::import("builtins");
    gConsole->namespace_["vantrel"] = vantrel;
    gConsole->console = helpers["_Console"](gConsole->namespace_);
  }
  // From now on every thread takes the lock when it needs it, this one included.
  PyEval_SaveThread();
}

// Runs one chunk in the console namespace and reports how it ended. Most exceptions are caught and
// printed inside runsource and show up only through the console's error attribute; SystemExit
// passes through and reaches the catch block.
StatementResult Interpreter::runStatement(const std::string& source, Sink out, Sink err) {
  py::gil_scoped_acquire gil;
  runningThread_ = PyThread_get_thread_ident();
  interruptRequested_ = false;
  running_ = true;
  StatementResult result;
  {
    // The inner scope keeps the redirection alive through the catch block, so a traceback printed
    // there still goes to err.
    Redirection redirect(std::move(out), std::move(err));
    try {
      // Cleared first because the attribute would otherwise still hold the previous chunk's error.
      gConsole->console.attr("error") = py::none();
      // runsource returns true when the source needs more lines, for example "for i in range(3):"
      // alone; nothing has run then, and the caller has to send the longer text again.
      bool more = gConsole->console.attr("runsource")(source, "<console>", "single").cast<bool>();
      py::object error = gConsole->console.attr("error");
      if (more)
        result.status = StatementResult::Status::INCOMPLETE;
      else if (error.is_none())
        result.status = StatementResult::Status::DONE;
      else if (error.is(py::handle(PyExc_KeyboardInterrupt)))
        result.status = StatementResult::Status::INTERRUPTED;
      else
        result.status = StatementResult::Status::FAILED;
    } catch (py::error_already_set& e) {
      bool exited = e.matches(PyExc_SystemExit);
      bool interrupted = e.matches(PyExc_KeyboardInterrupt);
      result.exitCode = exitStatus(e);
      result.status = exited ? StatementResult::Status::EXITED
                     : interrupted ? StatementResult::Status::INTERRUPTED
                                   : StatementResult::Status::FAILED;
    }
  }
  // An interrupt that came as the chunk ended must not hit the next one.
  PyThreadState_SetAsyncExc(runningThread_, nullptr);
  interruptRequested_ = false;
  running_ = false;
  runningThread_ = 0;
  return result;
}

std::future<StatementResult> Interpreter::submitStatement(std::string source, Sink out, Sink err) {
  // A packaged_task cannot be copied but a std::function must be, so the queue holds a shared
  // pointer to it. An exception thrown in the task ends up in the future and not in the worker
  // thread.
  auto task = std::make_shared<std::packaged_task<StatementResult()>>(
      [this, source = std::move(source), out = std::move(out), err = std::move(err)]() mutable {
        return runStatement(source, std::move(out), std::move(err));
      });
  auto result = task->get_future();
  worker_->post([task] { (*task)(); });
  return result;
}

// Asks the running code to stop, in two ways: the asynchronous exception strikes when that thread
// next executes Python code, and the flag is found by waitInterruptibly between slices. Returns
// false when nothing is running.
bool Interpreter::interrupt() {
  py::gil_scoped_acquire gil;
  unsigned long thread = runningThread_;
  if (!thread) return false;
  interruptRequested_ = true;
  PyThreadState_SetAsyncExc(thread, PyExc_KeyboardInterrupt);
  return true;
}

// Tells the calling thread, once, that it was interrupted; the lock must be held. The thread is
// compared first, so that a wait on another thread does not consume the request.
bool Interpreter::takeInterrupt() {
  if (runningThread_ != PyThread_get_thread_ident() || !interruptRequested_.exchange(false)) return false;
  // Raised by the caller now; the pending asynchronous one would come a second time.
  PyThreadState_SetAsyncExc(runningThread_, nullptr);
  return true;
}

std::vector<std::string> Interpreter::completions(const std::string& prefix) {
  py::gil_scoped_acquire gil;
  std::vector<std::string> out;
  py::object completer = py::module_::import("rlcompleter").attr("Completer")(gConsole->namespace_);
  // The completer is asked with 0, 1, 2 and so on until it answers None: two matches take three
  // calls.
  for (int state = 0;; ++state) {
    py::object c = completer.attr("complete")(prefix, state);
    if (c.is_none()) break;
    out.push_back(c.cast<std::string>());
  }
  return out;
}

void Interpreter::bindDataDoc(const std::string& name, const std::filesystem::path& file) {
  py::gil_scoped_acquire gil;
  py::str pyName(name);
  // Both tests are needed: "2nd" fails the first, while "class" passes as an identifier and is
  // caught as a keyword. They come before the file is opened.
  if (!pyName.attr("isidentifier")().cast<bool>() ||
      py::module_::import("keyword").attr("iskeyword")(pyName).cast<bool>())
    throw std::invalid_argument(fmt::format("'{}' cannot name a variable: use letters, digits and underscores, "
                                            "not starting with a digit, and no Python keyword.",
                                            name));
  try {
    py::object doc = py::module_::import("vantrel").attr("openDataDoc")(file);
    gConsole->namespace_[pyName] = doc;
  } catch (py::error_already_set& e) {
    throw std::runtime_error(std::string(py::str(e.value())));
  }
}

std::string Interpreter::evaluate(const std::string& expression) {
  py::gil_scoped_acquire gil;
  try {
    // Takes expressions only: "x = 1" ends as a runtime_error starting with "SyntaxError:". The
    // repr is made inside the try, so an object whose __repr__ raises is reported the same way.
    return py::repr(py::eval(expression, gConsole->namespace_));
  } catch (py::error_already_set& e) {
    throw std::runtime_error(fmt::format("{}: {}", std::string(py::str(e.type().attr("__name__"))),
                                         std::string(py::str(e.value()))));
  }
}

int Interpreter::runFile(const std::filesystem::path& file, const std::vector<std::string>& args, Sink out,
                         Sink err) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  // Saved at once, since later calls may change errno; if it was left at 0, the message falls back
  // to EIO.
  const int openError = in ? 0 : errno;
  std::ostringstream text;
  if (in) text << in.rdbuf();
  py::gil_scoped_acquire gil;
  std::optional<Redirection> redirect;
  // Giving one sink replaces both streams, and the text of the stream without a sink is dropped;
  // with neither, Python's own streams stay in place.
  if (out || err) redirect.emplace(std::move(out), std::move(err));
  py::module_ sys = py::module_::import("sys");
  if (!in || in.bad()) {
    sys.attr("stderr").attr("write")(fmt::format("vantrel: can't open file '{}': {}\n", file.string(),
                                                 std::strerror(openError ? openError : EIO)));
    return 2;
  }
  runningThread_ = PyThread_get_thread_ident();
  running_ = true;
  int status = 0;
  try {
    py::list argv;
    argv.append(file.string());
    for (auto& a : args) argv.append(a);
    sys.attr("argv") = argv;
    // As python3 FILE does: the script's folder comes first on the module path.
    sys.attr("path").attr("insert")(0, std::filesystem::absolute(file).parent_path().string());
    py::dict main = py::module_::import("__main__").attr("__dict__");
    main["__file__"] = file.string();
    py::module_ builtins = py::module_::import("builtins");
    // Compiled from bytes, so that Python honours an encoding declaration in the script; the file
    // name is passed for its tracebacks.
    py::object code = builtins.attr("compile")(py::bytes(text.str()), file.string(), "exec");
    builtins.attr("exec")(code, main);
  } catch (py::error_already_set& e) {
    status = exitStatus(e);
  }
  running_ = false;
  runningThread_ = 0;
  return status;
}

// The process ends without finalising Python, so the atexit functions and the flushing are done by
// hand here. The functions come first, because they may still write output.
void Interpreter::prepareExit() {
  py::gil_scoped_acquire gil;
  try {
    py::module_::import("atexit").attr("_run_exitfuncs")();
  } catch (py::error_already_set& e) {
    exitStatus(e);
  }
  py::module_ sys = py::module_::import("sys");
  for (const char* stream : {"stdout", "stderr"}) {
    // Each stream has its own try, so a failure to flush stdout does not keep stderr from being
    // flushed.
    try {
      py::object s = sys.attr(stream);
      if (!s.is_none()) s.attr("flush")();
    } catch (py::error_already_set&) {
    }
  }
}

void printException(py::error_already_set& e) {
  try {
    // The traceback can be null, for instance when the exception was set from C++, and
    // print_exception then needs None in its place.
    py::object trace = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
    py::module_::import("traceback").attr("print_exception")(e.type(), e.value(), trace);
  } catch (py::error_already_set&) {
    PyErr_Clear();
  } catch (const std::exception& other) {
    std::fprintf(stderr, "%s\n%s\n", e.what(), other.what());
  }
}

bool waitInterruptibly(double timeout, const std::function<bool(double seconds)>& waitSlice) {
  constexpr double SLICE = 0.05;
  using clock = std::chrono::steady_clock;
  // A negative timeout is raised to 0 only to keep this sum valid; the deadline is not consulted
  // in that case.
  const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                           std::chrono::duration<double>(std::max(0.0, timeout)));
  for (;;) {
    double slice = SLICE;
    // With a timeout of 0.12 the slices are about 0.05, 0.05 and 0.02 s. A timeout of 0 still
    // calls waitSlice once, with 0 s, so a condition already met counts as success.
    if (timeout >= 0)
      slice = std::clamp(std::chrono::duration<double>(deadline - clock::now()).count(), 0.0, SLICE);
    bool done;
    {
      py::gil_scoped_release r;
      done = waitSlice(slice);
    }
    // Tested before the interrupts and the deadline, so a wait that finished in its last slice
    // still succeeds.
    if (done) return true;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (Interpreter::instance().takeInterrupt()) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
      throw py::error_already_set();
    }
    if (timeout >= 0 && clock::now() >= deadline) return false;
  }
}

}  // namespace vantrel::scripting
