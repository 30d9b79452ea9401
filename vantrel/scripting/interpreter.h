#pragma once
// The embedded Python interpreter with the `vantrel` module. One per process, started on first
// use and never finalised (the program ends with _Exit). Free of Python headers, so that the
// shell window's console can drive it from the GUI library: run a statement on the console's
// worker thread with its output and errors sent to sinks, interrupt it from any thread, complete
// a prefix, and bind a data document to a name without writing any statement text.
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::scripting {

// Receives what a statement writes to sys.stdout or sys.stderr, piece by piece.
using Sink = std::function<void(const std::string& text)>;

struct StatementResult {
  enum class Status {
    DONE,         // ran to the end
    INCOMPLETE,   // more lines are needed (an open block): nothing ran
    FAILED,       // a syntax error or an exception; its traceback went to the error sink
    INTERRUPTED,  // stopped by interrupt(); the KeyboardInterrupt went to the error sink
    EXITED,       // raised SystemExit: exitCode holds its status
  };
  Status status = Status::DONE;
  int exitCode = 0;
};

class Interpreter {
 public:
  // Starts Python with the `vantrel` module on first use, on the calling thread; afterwards no
  // thread holds the interpreter lock until it needs it.
  static Interpreter& instance();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Runs one chunk of console input (one statement, or a block ending in a blank line) in the
  // console's namespace on the calling thread, as Python's interactive console does: an
  // expression's value is printed. Output and errors go to the sinks for this chunk only.
  StatementResult runStatement(const std::string& source, Sink out, Sink err);
  // The same on the console's worker thread, one chunk after the other; returns at once.
  std::future<StatementResult> submitStatement(std::string source, Sink out, Sink err);
  // Raises KeyboardInterrupt in the chunk that runs now, from any thread; a wait inside the
  // program (events.wait, Run.wait, takeImage) ends at once. False when nothing runs.
  bool interrupt();
  bool isRunning() const { return running_; }

  // The console's completions of the text before the cursor ("vantrel.dep" -> "vantrel.depot(").
  std::vector<std::string> completions(const std::string& prefix);
  // Opens the file as a vantrel.DataDoc and binds it to `name` in the console's namespace. A name
  // that is not a Python identifier, or is a keyword, throws std::invalid_argument naming it; a
  // file that cannot be opened throws its failure.
  void bindDataDoc(const std::string& name, const std::filesystem::path& file);
  // The repr() of a console expression, for callers that show a value (tests, the console).
  std::string evaluate(const std::string& expression);

  // Runs a script as __main__ on the calling thread with sys.argv = [file, args...]: its exit
  // status: 0 at its end, SystemExit's code, or 1 with the traceback on standard error (2 when
  // the file cannot be read). With sinks, its output and errors go there instead.
  int runFile(const std::filesystem::path& file, const std::vector<std::string>& args, Sink out = {},
              Sink err = {});
  // Runs the atexit functions and flushes Python's standard streams; threads Python started are
  // not waited for (the process ends right after).
  void prepareExit();

  // Whether this thread's current chunk has been interrupted; clears the request. For waits
  // inside the module.
  bool takeInterrupt();

 private:
  Interpreter();
  struct Worker;
  std::unique_ptr<Worker> worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> interruptRequested_{false};
  std::atomic<unsigned long> runningThread_{0};
};

// Whether a question an experiment asks without an answer in the call goes on to the user (the
// process-wide question hook: the GUI's dialog), or raises vantrel.QuestionError (the default,
// for headless runs).
void setQuestionsToUser(bool toUser);

}  // namespace vantrel::scripting
