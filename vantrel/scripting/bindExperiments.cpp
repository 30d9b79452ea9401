// Experiments from Python: any registered type built from the parameters the experiment dialogs
// use, started with a handle to wait on or abort, and ImmediateModeExperiment for subclasses
// written in Python. Questions a dialog would ask (overwrite a file, repeats slower than asked)
// are answered by the call's arguments.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <set>

#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/util/threads.h"
#include "vantrel/experiment/experimentSettings.h"
#include "vantrel/experiment/immediateMode.h"
#include "vantrel/experiment/registry.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/scripting/bindings.h"
#include "vantrel/scripting/interpreter.h"
#include "vantrel/scripting/pyValue.h"
#include "vantrel/util/files.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::scripting {
namespace es = experimentSettings;
namespace {

// Where the Z-stack panel keeps the saved bottom and top ("Use saved top/bottom").
constexpr const char* SAVED_BOTTOM_KEY = "savedBottom";
constexpr const char* SAVED_TOP_KEY = "savedTop";
constexpr double DEFAULT_SAVED_BOTTOM = 3000, DEFAULT_SAVED_TOP = 3010;

// Read on whichever thread starts an experiment and set from elsewhere, hence atomic. While it is
// false, a question the call did not answer becomes an exception. Once it is true, the answerer
// returns no answer instead and leaves the question to the code that asked.
std::atomic<bool> gQuestionsToUser{false};

// An unanswered question, raised in Python as vantrel.QuestionError.
struct UnansweredQuestion : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Questions are recognised by their opening words alone, so these two prefixes have to match the
// texts the experiments ask with. If a question were reworded, its argument would no longer apply
// and it would count as unknown.
const char* OVERWRITE_START = "The file:";
const char* REPEAT_START = "Repeat duration";

// The call's answers, on the thread that runs the experiment's start.
Experiment::ScopedThreadAnswers answersFrom(std::optional<bool> overwrite, std::optional<bool> fastRepeats) {
  // The lambda captures both answers by value, so it does not depend on the frame that made it. It
  // touches no Python object, which matters because it is called with the GIL released.
  return Experiment::ScopedThreadAnswers([overwrite, fastRepeats](const std::string& q) -> std::optional<bool> {
    // rfind with position 0 can match only at the very start, so a file name that happens to
    // contain "Repeat duration" later in the text does not turn an overwrite question into a
    // repeat one.
    bool isOverwrite = q.rfind(OVERWRITE_START, 0) == 0, isRepeat = q.rfind(REPEAT_START, 0) == 0;
    std::optional<bool> answer = isOverwrite ? overwrite : isRepeat ? fastRepeats : std::nullopt;
    // This tests whether an answer is present, not whether it is yes: overwrite=False is returned
    // as a firm no, while overwrite=None goes on to the flag and perhaps the exception.
    if (answer || gQuestionsToUser) return answer;
    // Stays null for a question that matches neither prefix. The message then quotes the question
    // without suggesting an argument, since none would answer it.
    const char* argument = isOverwrite ? "overwrite" : isRepeat ? "fastRepeats" : nullptr;
    throw UnansweredQuestion(argument ? fmt::format("The experiment asks:\n{}\nAnswer with {}=True or {}=False.", q,
                                                    argument, argument)
                                      : fmt::format("The experiment asks:\n{}", q));
  });
}

// Keeps a Python subclass's object (and so its executeRep) alive while its run executes, even
// when the script has dropped every reference to it.
class PyImmediateModeExperiment : public ImmediateModeExperiment {
 public:
  using ImmediateModeExperiment::ImmediateModeExperiment;
  ~PyImmediateModeExperiment() override = default;

  void executeRep(int repNum) override {
    // The run calls this on its own thread without the GIL, and both the lookup of the override
    // and the call need it. The lock is reentrant, so a call from a thread that already holds it
    // works too.
    py::gil_scoped_acquire gil;
    // The cast to the bound base class matters: pybind11 finds the Python object through the
    // registered type, and this class is registered only as the alias of ImmediateModeExperiment.
    py::function override = py::get_override(static_cast<const ImmediateModeExperiment*>(this), "executeRep");
    // No override is found when the subclass does not define executeRep, and also when the
    // override itself calls super().executeRep(), which pybind11 detects to avoid endless
    // recursion. Both cases go to the C++ version.
    if (!override) return ImmediateModeExperiment::executeRep(repNum);
    try {
      // Whatever the Python method returns is dropped; raising is its way to report failure.
      override(repNum);
    } catch (py::error_already_set& e) {
      // The traceback for the script's author; the run stops with the message.
      printException(e);
      // The new exception carries plain text and no Python references, so it can travel on through
      // code that does not hold the GIL. For example, ValueError("no light") in repeat 3 becomes
      // "executeRep(3) failed: no light".
      throw std::runtime_error(fmt::format("executeRep({}) failed: {}", repNum, std::string(py::str(e.value()))));
    }
  }
  // The caller must hold the GIL. This makes a deliberate reference cycle: the Python object owns
  // this experiment and the experiment now owns the Python object, so neither goes away until
  // releasePythonObject() breaks it.
  void holdPythonObject(py::object self) { self_ = std::move(self); }
  // Takes the GIL itself, because it is called both from the run's thread and from start().
  // Calling it again when nothing is held does no harm.
  void releasePythonObject() {
    py::gil_scoped_acquire gil;
    self_ = py::object();
  }

 protected:
  // Breaks the cycle at the end of the run, whether the run finishes or throws. The exception is
  // passed on unchanged, so the caller still learns of the failure.
  void execute() override {
    try {
      ImmediateModeExperiment::execute();
    } catch (...) {
      releasePythonObject();
      throw;
    }
    releasePythonObject();
  }

 private:
  // Empty except between holdPythonObject() and releasePythonObject(). While it is set the
  // experiment cannot be destroyed, so the destructor never has a Python reference to drop.
  py::object self_;
};

// What a script gets back from start(). It shares ownership of the experiment, so the files and
// the state can still be asked for after the script has dropped the experiment itself.
struct Run {
  ExperimentPtr experiment;

  bool wait(std::optional<double> timeout) {
    ExperimentPtr e = experiment;
    // No timeout is passed on as -1, meaning no limit. The wait is made of slices, which gives
    // waitInterruptibly a chance to act between them, and the captured copy of the pointer keeps
    // the experiment alive throughout.
    return waitInterruptibly(timeout.value_or(-1), [e](double slice) { return e->waitUntilComplete(slice); });
  }
};

// Experiments whose run has been asked for: one object makes one run. A second run() would count
// its images again on top of the first one's, and save a file that promises images never taken.
std::mutex gStartedMutex;
// Weak pointers, so that remembering an experiment does not keep it alive. owner_less compares
// control blocks instead of addresses, so an entry keeps its place in the set after its experiment
// has expired and cannot be confused with a new object at the same address.
std::set<std::weak_ptr<Experiment>, std::owner_less<std::weak_ptr<Experiment>>> gStarted;

void markStarted(const ExperimentPtr& e) {
  std::lock_guard l(gStartedMutex);
  // Drops entries of experiments that are gone, so the set does not grow over a long session.
  // erase() returns the next iterator, which is why the loop head does not advance by itself.
  for (auto it = gStarted.begin(); it != gStarted.end();) it = it->expired() ? gStarted.erase(it) : std::next(it);
  // Insertion fails exactly when this experiment is already in the set. Test and insertion happen
  // under one lock, so of two threads starting the same object only one gets through.
  if (!gStarted.insert(e).second)
    throw std::logic_error("This experiment has been started before: build a new one for another run.");
}

// Common part of the Python methods start and run. Needs the GIL on entry, and returns an empty
// optional when the experiment's run() reports that it did not start. An object counts as used
// from the first attempt, even if that one was declined or raised.
std::optional<Run> start(const ExperimentPtr& e, py::object self, std::optional<bool> overwrite,
                         std::optional<bool> fastRepeats) {
  // Has to come before the Python object is held and stay outside the try block. A refused second
  // start then leaves without reaching releasePythonObject(), which would drop the reference the
  // first run still relies on.
  markStarted(e);
  // Null for experiments that are not Python subclasses; those need no Python object kept alive.
  auto* pythonType = dynamic_cast<PyImmediateModeExperiment*>(e.get());
  if (pythonType) pythonType->holdPythonObject(self);
  bool started = false;
  try {
    // The experiment may be started on another thread, and that thread or the run may need the
    // GIL. Waiting here while holding it could block both sides for good.
    py::gil_scoped_release r;
    // In the program the GUI thread starts experiments, as the dialogs do (their questions are
    // its dialogs); headless there is no GUI thread and the script's own thread starts it.
    auto runWithAnswers = [&] {
      // Created inside the lambda, not in start() itself, because the answers belong to the thread
      // that runs this code. They stay in force until run() has returned.
      auto answers = answersFrom(overwrite, fastRepeats);
      started = e->run();
    };
    // On the main thread the lambda is called directly, since queueing work there and waiting for
    // it would wait for itself. The lambda captures locals by reference, so the other branch must
    // not return before it has finished.
    if (isMainThread())
      runWithAnswers();
    else
      callInMainThreadAndWait(runWithAnswers);
  } catch (...) {
    // After an exception execute() cannot be relied on to break the cycle, so it is done here;
    // otherwise the Python object would never be freed.
    if (pythonType) pythonType->releasePythonObject();
    throw;
  }
  // run() returning false means that no run follows, so there will be no execute() to let go of
  // the Python object.
  if (!started) {
    if (pythonType) pythonType->releasePythonObject();
    return std::nullopt;
  }
  return Run{e};
}

// A settings value as the dialogs keep it: text for the number fields.
Value fieldText(const std::string& key, py::handle v) {
  // None stands for an empty field. Text is taken as it is, without checking that it is a number;
  // 0.5 becomes "0.5" and 10 becomes "10".
  if (v.is_none()) return Value("");
  if (py::isinstance<py::str>(v)) return Value(v.cast<std::string>());
  // bool is ruled out first because it is a subclass of int in Python, and True would otherwise
  // end up as the text "True" in a number field. The __float__ test lets in number types such as
  // NumPy scalars and Decimal.
  if (py::isinstance<py::bool_>(v) || !(py::isinstance<py::int_>(v) || py::isinstance<py::float_>(v) ||
                                        py::hasattr(v, "__float__")))
    throw py::type_error(fmt::format("{} must be a number or text, not {}", key,
                                     std::string(py::str(v.get_type().attr("__name__")))));
  return Value(std::string(py::str(v)));
}

// Builds one row of exposure times with exactly one entry per light, in the order of the lights
// passed in. With lights a and b, both {"b": 20} and ["", 20] give the row "", "20".
Value textRow(const std::string& key, py::handle v, const std::vector<LightPtr>& lights) {
  Value::List row;
  if (py::isinstance<py::dict>(v)) {
    // {light name: ms}: lights not named get no exposure.
    py::dict d = v.cast<py::dict>();
    for (auto& l : lights) row.push_back(d.contains(l->name) ? fieldText(key, d[py::str(l->name)]) : Value(""));
    // The loop above looks up only names of existing lights, so a misspelt key would be ignored
    // without a word. This second pass turns it into an error that names it.
    for (auto [name, unused] : d) {
      std::string n = py::str(name);
      if (std::none_of(lights.begin(), lights.end(), [&](auto& l) { return l->name == n; }))
        throw py::value_error(fmt::format("{}: there is no light source named {}", key, n));
    }
  } else if (py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v)) {
    // Entries are matched to lights by position alone, so the count must agree exactly; None or ""
    // holds the place of a light that is not used.
    for (py::handle item : v) row.push_back(fieldText(key, item));
    if (row.size() != lights.size())
      throw py::value_error(fmt::format("{} needs {} entries, one per light source in order of wavelength, not {}",
                                        key, lights.size(), row.size()));
  } else {
    throw py::type_error(fmt::format("{} must be a list or a dict of exposure times", key));
  }
  return Value(std::move(row));
}

// Turns the script's dict into the record buildParams() reads. Settings that are not given stay
// absent instead of receiving a default here. cameras and lights must already be sorted, because
// rows given as lists are matched to them by position.
Value::Map settingsRecord(const py::dict& settings, const std::vector<CameraPtr>& cameras,
                          const std::vector<LightPtr>& lights) {
  Value::Map record;
  for (auto [k, v] : settings) {
    std::string key = py::str(k);
    if (key == "numReps" || key == "repDuration" || key == "sliceHeight" || key == "stackHeight" ||
        key == "filenameSuffix") {
      record.set(key, fieldText(key, v));
    } else if (key == "shouldExposeSimultaneously") {
      record.set(key, Value(v.cast<bool>()));
    } else if (key == "ZPositionMode") {
      // Stays -1 for an unknown name, a bool or any other type, so the one range check below
      // rejects all of these together with an index that is too large or negative.
      int mode = -1;
      if (py::isinstance<py::str>(v)) {
        auto it = std::find(es::Z_POSITION_MODES.begin(), es::Z_POSITION_MODES.end(), v.cast<std::string>());
        // The position in the list of modes is the stored value, so a name and its index give the
        // same record.
        if (it != es::Z_POSITION_MODES.end()) mode = int(it - es::Z_POSITION_MODES.begin());
      } else if (py::isinstance<py::int_>(v) && !py::isinstance<py::bool_>(v)) {
        mode = v.cast<int>();
      }
      if (mode < 0 || mode >= int(es::Z_POSITION_MODES.size()))
        throw py::value_error(fmt::format("ZPositionMode must be one of {} or its index",
                                          std::string(py::repr(py::cast(es::Z_POSITION_MODES)))));
      record.set(key, Value(mode));
    } else if (key == "simultaneousExposureTimes") {
      record.set(key, textRow(key, v, lights));
    } else if (key == "sequencedExposureSettings") {
      Value::List rows;
      if (py::isinstance<py::dict>(v)) {
        py::dict d = v.cast<py::dict>();
        // A camera that is not named still gets a full row of empty texts, which keeps the table
        // at one row per camera and one column per light.
        for (auto& c : cameras)
          rows.push_back(d.contains(c->name) ? textRow(key, d[py::str(c->name)], lights)
                                             : Value(Value::List(lights.size(), Value(""))));
      } else {
        for (py::handle row : v) rows.push_back(textRow(key, row, lights));
        if (rows.size() != cameras.size())
          throw py::value_error(fmt::format("{} needs one row per camera in order of name ({}), not {}", key,
                                            cameras.size(), rows.size()));
      }
      record.set(key, Value(std::move(rows)));
    } else {
      throw py::value_error(fmt::format("Unknown experiment setting {}", key));
    }
  }
  return record;
}

// Returns bottom first, then top. A key that is missing or holds something other than a number
// falls back to its own default, so a bad top still leaves a saved bottom in use.
std::pair<double, double> savedBottomTop() {
  auto number = [](const char* key, double fallback) {
    Value v = userConfig::getValue(key, Value(fallback));
    return v.isNumber() ? v.asDouble() : fallback;
  };
  return {number(SAVED_BOTTOM_KEY, DEFAULT_SAVED_BOTTOM), number(SAVED_TOP_KEY, DEFAULT_SAVED_TOP)};
}

// Goes from Python arguments to a finished experiment: find the type, collect and sort the
// hardware, translate the settings, choose the file name, then let buildParams() check the whole.
// Nothing is started. Everything that reads Python objects comes before the GIL is released.
ExperimentPtr buildExperiment(const std::string& typeName, std::optional<py::dict> settings,
                              std::optional<std::string> file, py::kwargs extraArgs) {
  // A local list that has to live to the end of the function: module is an iterator into it and is
  // used in the last line.
  auto modules = getExperimentModules();
  auto module = std::find_if(modules.begin(), modules.end(), [&](auto& m) { return m.EXPERIMENT_NAME == typeName; });
  if (module == modules.end()) {
    std::vector<std::string> names;
    for (auto& m : modules) names.push_back(m.EXPERIMENT_NAME);
    throw py::value_error(fmt::format("There is no experiment type {}; the types are {}", typeName,
                                      std::string(py::repr(py::cast(names)))));
  }

  std::vector<CameraPtr> cameras;
  std::vector<LightPtr> lights;
  for (auto& h : depot().getHandlersOfType(CAMERA)) cameras.push_back(std::static_pointer_cast<CameraHandler>(h));
  // This order decides which row of a list setting belongs to which camera.
  std::sort(cameras.begin(), cameras.end(), [](auto& a, auto& b) { return a->name < b->name; });
  for (auto& h : depot().getHandlersOfType(LIGHT_TOGGLE)) lights.push_back(std::static_pointer_cast<LightHandler>(h));
  // Increasing wavelength, the order in which list entries are read. The stable sort keeps lights
  // of equal wavelength in the depot's order, so their columns do not swap from one call to the
  // next.
  std::stable_sort(lights.begin(), lights.end(), [](auto& a, auto& b) { return a->wavelength < b->wavelength; });
  Value::Map record = settingsRecord(settings.value_or(py::dict()), cameras, lights);
  Value::Map extra;
  // Converted by fromPython() and not to field text, so numbers, lists and the like keep their
  // type. The names are not checked here.
  for (auto [k, v] : extraArgs) extra.set(Value(std::string(py::str(k))), fromPython(v));

  py::gil_scoped_release r;
  const Value* mode = record.find(Value("ZPositionMode"));
  // The vectors are moved away here, so the settings had to be translated beforehand. The saved
  // bottom and top are read only for mode index 2; without a mode, or with another one, the pair
  // is 0 and 0.
  es::Instrument instrument = es::instrumentNow(std::move(cameras), std::move(lights),
                                                mode && mode->asInt() == 2 ? savedBottomTop() : std::pair{0.0, 0.0});

  std::string filename;
  if (!file) {
    // As the dialog names it: the time and the suffix, in the user's save directory.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const Value* suffix = record.find(Value("filenameSuffix"));
    filename = es::generateFilename(local, suffix ? suffix->str() : std::string());
  } else if (!file->empty()) {
    // A relative path is resolved against the current directory now, so a later change of
    // directory does not move the output: "a.dat" built in /data stays /data/a.dat. An empty text
    // skips this and leaves filename empty, which means nothing is saved.
    filename = std::filesystem::absolute(*file).string();
  }
  es::Built built = es::buildParams(record, filename, instrument);
  // Settings that do not fit together are reported in buildParams()'s own words; pybind11 turns
  // invalid_argument into a ValueError.
  if (!built.params) throw std::invalid_argument(built.problem);
  return module->EXPERIMENT_CLASS(*built.params, extra);
}

}  // namespace

// Applies to questions asked from now on, including those of a start already under way, because
// the flag is read at each question.
void setQuestionsToUser(bool toUser) { gQuestionsToUser = toUser; }

// Experiment has to be registered before ImmediateModeExperiment, since pybind11 must know a base
// class when a derived one is bound.
void bindExperiments(py::module_& m) {
  // Being derived from RuntimeError, it is also caught by scripts that handle only that. The
  // translation happens when the C++ exception leaves a bound call.
  auto question = py::register_exception<UnansweredQuestion>(m, "QuestionError", PyExc_RuntimeError);
  question.attr("__doc__") =
      "An experiment asked a question (overwrite a file, run repeats faster than asked) that the call "
      "did not answer: pass overwrite= or fastRepeats=.";

  py::class_<Run>(m, "Run", "A started experiment: wait for it, abort it, find its files.")
      .def("wait", &Run::wait, py::arg("timeout") = py::none(),
           "Waits until the run has finished and cleaned up (at most timeout seconds; None: no limit). True "
           "when it has.")
      .def(
          "abort",
          [](Run&) {
            // The event is not tied to this Run, which is why the argument is unnamed: aborting
            // through an old handle also stops whatever is running now. The GIL is released so
            // that other threads reacting to the event can run Python.
            py::gil_scoped_release r;
            events::publish(events::USER_ABORT);
          },
          "Aborts the run as the Abort button does (every running action stops).")
      .def_property_readonly(
          "files", [](const Run& r) { return r.experiment->getFilenames(); }, "The data files the run writes.")
      .def("isRunning", [](const Run& r) { return r.experiment->is_running(); }, "Whether the run still executes.")
      .def_property_readonly(
          "experiment", [](const Run& r) { return r.experiment; }, "The experiment.");

  // Held by shared_ptr, so Python, a Run and the running experiment can share one object and the
  // last of them frees it.
  py::class_<Experiment, std::shared_ptr<Experiment>>(m, "Experiment", "An acquisition, built for one run.")
      .def_readonly("numReps", &Experiment::numReps, "Repeats of the whole acquisition.")
      .def_readonly("repDuration", &Experiment::repDuration, "Seconds from one repeat's start to the next.")
      .def_readonly("altBottom", &Experiment::altBottom, "The stack's bottom (micrometres).")
      .def_readonly("zHeight", &Experiment::zHeight, "The stack's height (micrometres).")
      .def_readonly("sliceHeight", &Experiment::sliceHeight, "The distance between slices (micrometres).")
      .def_readonly("cameras", &Experiment::cameras, "The cameras taking part.")
      .def_readonly("lights", &Experiment::lights, "The lights taking part.")
      .def_readwrite("metadata", &Experiment::metadata, "Free text for the file's titles.")
      .def_property_readonly(
          "savePath", [](const Experiment& e) { return e.savePath.string(); }, "The output file ('' saves nothing).")
      .def(
          "start",
          [](py::object self, std::optional<bool> overwrite, std::optional<bool> fastRepeats) -> py::object {
            // self is taken as a Python object, not as an Experiment reference, because start()
            // must be able to keep that very object alive for subclasses written in Python.
            auto run = start(self.cast<ExperimentPtr>(), self, overwrite, fastRepeats);
            return run ? py::cast(*run) : py::none();
          },
          py::arg("overwrite") = py::none(), py::arg("fastRepeats") = py::none(),
          "Starts the run and returns a Run at once, or None when an answer declined it. overwrite answers "
          "whether an existing file may be replaced; fastRepeats whether repeats may run as fast as possible "
          "when the repeat duration is too short. An unanswered question raises vantrel.QuestionError.")
      .def(
          "run",
          [](py::object self, std::optional<bool> overwrite, std::optional<bool> fastRepeats) -> py::object {
            auto run = start(self.cast<ExperimentPtr>(), self, overwrite, fastRepeats);
            if (!run) return py::none();
            // Has no time limit. The file names are read only afterwards, when the run is
            // complete.
            run->wait(std::nullopt);
            return py::cast(run->experiment->getFilenames());
          },
          py::arg("overwrite") = py::none(), py::arg("fastRepeats") = py::none(),
          "Starts the run, waits until it is complete and returns its files (None when declined).")
      .def("is_running", &Experiment::is_running, "Whether the run executes.")
      .def("__repr__", &Experiment::str);

  // Naming PyImmediateModeExperiment here makes pybind11 construct it for Python subclasses;
  // without it, C++ would never reach their executeRep.
  py::class_<ImmediateModeExperiment, Experiment, PyImmediateModeExperiment,
             std::shared_ptr<ImmediateModeExperiment>>(
      m, "ImmediateModeExperiment",
      "An experiment run in software, rep by rep: subclass it and define executeRep(self, repNum), which "
      "starts imagesPerRep images per enabled camera (through the imager handlers' takeImage(), a camera's "
      "softTrigger() or a timing board; the imager service refuses while an experiment runs). It uses every "
      "enabled camera and light; images are saved to savePath when it is given.")
      .def(py::init<int, double, int, double, std::string, std::filesystem::path>(), py::arg("numReps"),
           py::arg("repDuration"), py::arg("imagesPerRep"), py::arg("sliceHeight") = 0.0, py::arg("metadata") = "",
           // Text, not a path object: an empty path would come back as ".", a file that exists.
           py::arg("savePath") = "")
      .def_readonly("imagesPerRep", &ImmediateModeExperiment::imagesPerRep, "Images per camera per repeat.")
      .def("executeRep", &ImmediateModeExperiment::executeRep, py::arg("repNum"), Released(),
           "One repeat's work, on the experiment's thread; subclasses define it.");

  m.def(
      "experimentTypes",
      [] {
        std::vector<std::string> names;
        // The registry is read at each call, so types registered after the module was loaded are
        // listed too.
        for (auto& module : getExperimentModules()) names.push_back(module.EXPERIMENT_NAME);
        return names;
      },
      "The names of the experiment types, as the dialogs list them.");
  // Names that are not parameters here end up in the type's own settings. A dialog setting such as
  // numReps therefore belongs inside the settings dict, where unknown keys are refused.
  m.def("experiment", &buildExperiment, py::arg("typeName"), py::arg("settings") = py::none(),
        py::arg("file") = py::none(),
        "Builds an experiment of a registered type from the settings the experiment dialog uses: numReps, "
        "repDuration (s), stackHeight, sliceHeight (um), ZPositionMode, shouldExposeSimultaneously, "
        "simultaneousExposureTimes ({light name: ms} or a list in order of wavelength), "
        "sequencedExposureSettings ({camera name: {light name: ms}}), filenameSuffix. file: the output path "
        "(None: a dated name in the save directory, as the dialog does; '': nothing is saved). Further "
        "keyword arguments are the type's own settings (e.g. sampleRates, polarizerHandler; for the calibration "
        "types numExposures, numCollections, exposureMultiplier, maxIntensity, cosmicRayThreshold, exposureTimes).");
  // Asks about any experiment in the program, unlike Run.isRunning, which asks about its own.
  m.def("isRunning", &experiments::isRunning, "Whether an experiment is running.");
  m.def("getLastFilenames", &experiments::getLastFilenames, "The files of the most recent saving run, or None.");
}

}  // namespace vantrel::scripting
