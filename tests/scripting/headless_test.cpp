// `vantrel --script FILE [ARGS...]` as a user runs it: no display, the simulated instrument of
// an empty configuration, the script's arguments, its exit status and its traceback.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "testPaths.h"
#include "tests/util/mrcTestArrays.h"

extern char** environ;

namespace vantrel {
namespace {

using ::testing::HasSubstr;
using ::testing::EndsWith;
using ::testing::Not;

// Status keeps -1 if the program could not be started. Neither a normal exit nor a death by signal
// gives that number, so a failed start cannot pass for an expected status.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Stream buffer iterators copy every character, so spaces and newlines survive for the exact
// comparisons. A file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the program on the script `file` with HOME in the scratch directory and no DISPLAY at all.
ProgramRun runProgramOn(const testsupport::ScratchDir& dir, const std::filesystem::path& file,
                        const std::vector<std::string>& scriptArgs = {},
                        const std::vector<std::string>& programArgs = {}) {
  // Order matters here: the program's own options go before --script, the script's arguments after
  // its file. That is how "--debug" and "--help" can reach sys.argv in the first test instead of
  // acting on the program.
  std::vector<std::string> args = {testsupport::programPath("vantrel"), "--no-config-files"};
  args.insert(args.end(), programArgs.begin(), programArgs.end());
  args.insert(args.end(), {"--script", file.string()});
  args.insert(args.end(), scriptArgs.begin(), scriptArgs.end());
  // The child's environment is built from nothing rather than copied, so a DISPLAY set where the
  // tests run does not reach it. PATH is passed on if it is set.
  std::vector<std::string> env = {"HOME=" + dir.path().string(), "LOGNAME=tester"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  // These arrays hold pointers into the strings of args and env, so neither vector may change
  // between here and the spawn. Both lists must end in a null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files rather than pipes, so the child cannot block on a full pipe while this
  // function waits for it. O_TRUNC lets several runs share one directory without old output
  // showing through.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn returns its error number, and it takes argv[0] as a path without searching PATH.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // ADD_FAILURE records the failure and carries on, which a function with a return value needs;
    // the ASSERT macros would return without one.
    ADD_FAILURE() << "cannot start " << argv[0];
    return {};
  }
  int status = 0;
  // A signal can interrupt the wait. Without the retry, the status would still be 0 and the files
  // might be read before the child had finished writing.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is reported as shells do it: signal 11 becomes 139. An expected status of 0
  // to 3 therefore cannot hide a crash.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out), slurp(err)};
}

ProgramRun runProgram(const testsupport::ScratchDir& dir, const std::string& script,
                      const std::vector<std::string>& scriptArgs = {},
                      const std::vector<std::string>& programArgs = {}) {
  // The fixed name is what the traceback case looks for as script.py. The temporary stream closes
  // at the end of its statement, so the whole script is on disk before the child opens it.
  const auto file = dir / "script.py";
  std::ofstream(file) << script;
  return runProgramOn(dir, file, scriptArgs, programArgs);
}

TEST(HeadlessScript, ExitStatusArgumentsAndTracebacks) {
  struct Case {
    const char* script;
    std::vector<std::string> args;
    int status;
    const char* out;
    std::vector<std::string> errParts;
  };
  // These are Python's own exit rules: an integer in SystemExit is the status, no value means 0,
  // and a text goes to standard error with status 1, as does an uncaught exception.
  const Case cases[] = {
      {"import sys\nprint(sys.argv[1:])\n", {"a", "--debug", "--help"}, 0, "['a', '--debug', '--help']\n", {}},
      {"raise SystemExit(3)\n", {}, 3, "", {}},
      {"import sys\nsys.exit()\n", {}, 0, "", {}},
      {"raise SystemExit('stopped by the script')\n", {}, 1, "", {"stopped by the script"}},
      {"print('before')\n1 / 0\n", {}, 1, "before\n", {"Traceback", "script.py\", line 2", "ZeroDivisionError"}},
      {"import vantrel\nvantrel.stage().goTo('not a position')\n", {}, 1, "", {"TypeError", "goTo"}},
      {"import vantrel\nvantrel.depot()['no such handler']\n", {}, 1, "", {"KeyError"}},
      // Threads the script leaves running do not keep the program from ending.
      {"import threading\nthreading.Thread(target=threading.Event().wait).start()\nprint('left')\n", {}, 0, "left\n", {}},
  };
  testsupport::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProgramRun r = runProgram(dir, c.script, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Only the end of the output is compared, so text before the script's own is allowed, and an
    // empty expectation accepts whatever was written.
    EXPECT_THAT(r.out, EndsWith(c.out));
    for (const auto& part : c.errParts) EXPECT_THAT(r.err, HasSubstr(part));
  }
}

TEST(HeadlessScript, DrivesTheSimulatedInstrumentWithoutADisplay) {
  testsupport::ScratchDir dir;
  ProgramRun r = runProgram(dir, R"(
import vantrel
camera = vantrel.depot()["Dummy camera 1"]
camera.setEnabled(True)
image = vantrel.imager().takeImage()["Dummy camera 1"]
print(image.shape, image.dtype, image.flags.writeable, image.max() > 0)
stage = vantrel.stage()
stage.goTo((10, 20, 30))
print(stage.getPosition())
)");
  EXPECT_EQ(r.status, 0) << r.err;
  // Both lines are one substring, so nothing may be printed between them. The image arrives
  // read-only, and the position set with integers reads back as floats.
  EXPECT_THAT(r.out, HasSubstr("(512, 512) uint16 False True\n(10.0, 20.0, 30.0)\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("display")));
}

TEST(HeadlessScript, RunsAStackOnTheExampleSimulatedInstrumentIntoAFileMrcfileReads) {
  testsupport::ScratchDir dir;
  // A height of 2 in steps of 1 gives slices at 0, 1 and 2, both ends included, hence the 3 planes
  // expected below. The output path reaches the script as sys.argv[1], while the depot file is an
  // option of the program.
  ProgramRun r = runProgram(dir, R"(
import sys
import mrcfile
import vantrel
depot = vantrel.depot()
depot["green camera"].setEnabled(True)
depot["488"].setEnabled(True)
vantrel.stage().changeMover()  # the piezo takes the stack
settings = {"numReps": 1, "stackHeight": 2, "sliceHeight": 1, "ZPositionMode": "Current is bottom",
            "simultaneousExposureTimes": {"488": 20}}
files = vantrel.experiment("Z-stack", settings, file=sys.argv[1]).run(overwrite=True)
with mrcfile.open(files[0], permissive=True) as f:
    data = f.data
    print(data.shape, data.dtype, int(data[0].max()) > int(data[2].max()) > 100)
)",
                            {(dir / "stack.mrc").string()},
                            {"--depot-file", testsupport::sourcePath("examples/simulatedSample.depot")});
  EXPECT_EQ(r.status, 0) << r.err;
  // Three slices from the focus up: the first is the sharpest.
  EXPECT_THAT(r.out, HasSubstr("(3, 512, 512) uint16 True\n"));
}

TEST(HeadlessScript, AnUnansweredQuestionRaisesNamingItAndAnAnswerDecides) {
  testsupport::ScratchDir dir;
  std::ofstream(dir / "taken.mrc") << "an earlier run";
  // The shared part stops short of start(), so each run below adds the call with its own answer,
  // or with none.
  const std::string build = "import vantrel\n"
                            "vantrel.depot()['Dummy camera 1'].setEnabled(True)\n"
                            "experiment = vantrel.experiment('Z-stack', {'numReps': 1}, file=r'" +
                            (dir / "taken.mrc").string() + "')\n";
  ProgramRun unanswered = runProgram(dir, build + "experiment.start()\n");
  EXPECT_EQ(unanswered.status, 1);
  EXPECT_THAT(unanswered.err, HasSubstr("vantrel.QuestionError"));
  EXPECT_THAT(unanswered.err, HasSubstr("already exists. Are you sure you want to overwrite it?"));
  EXPECT_THAT(unanswered.err, HasSubstr("overwrite=True"));

  ProgramRun declined = runProgram(dir, build + "print(experiment.start(overwrite=False))\n");
  EXPECT_EQ(declined.status, 0) << declined.err;
  EXPECT_THAT(declined.out, HasSubstr("None\n"));
  // Checked after both runs, this shows that neither the unanswered nor the declined start touched
  // the existing file.
  EXPECT_EQ(slurp(dir / "taken.mrc"), "an earlier run");
}

TEST(HeadlessScript, AMissingScriptIsStatus2) {
  testsupport::ScratchDir dir;
  // This calls runProgramOn directly because runProgram would create the script first.
  ProgramRun missing = runProgramOn(dir, dir / "nowhere.py");
  EXPECT_EQ(missing.status, 2) << missing.err;
  EXPECT_THAT(missing.err, HasSubstr("can't open file"));
  EXPECT_THAT(missing.err, HasSubstr("nowhere.py"));
}

}  // namespace
}  // namespace vantrel
