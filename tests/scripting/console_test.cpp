// The interpreter's console interface, headless: chunks with their own output, blocks, errors
// that leave the interpreter usable, interrupts from another thread, completion, and binding a
// data document to a name without writing statement text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "scripting/scriptRun.h"
#include "testPaths.h"
#include "vantrel/util/mrcWrite.h"

namespace vantrel {
namespace {

using scripting::Interpreter;
using Status = scripting::StatementResult::Status;
using ::testing::Contains;
using ::testing::HasSubstr;
using testsupport::runChunk;

TEST(Console, ChunksPrintValuesBlocksWaitForTheirEndAndErrorsLeaveTheConsoleUsable) {
  auto value = runChunk("6 * 7");
  EXPECT_EQ(value.status, Status::DONE);
  EXPECT_EQ(value.out, "42\n");

  EXPECT_EQ(runChunk("for i in range(3):").status, Status::INCOMPLETE);
  auto block = runChunk("for i in range(3):\n    print(i)");
  EXPECT_EQ(block.status, Status::INCOMPLETE) << "a block ends with a blank line";
  EXPECT_EQ(runChunk("x = 1\ny = 2\n").status, Status::FAILED) << "one statement at a time, as in Python's console";
  block = runChunk("for i in range(3):\n    print(i)\n\n");
  EXPECT_EQ(block.status, Status::DONE) << block.err;
  EXPECT_EQ(block.out, "0\n1\n2\n");

  auto failed = runChunk("1 / 0");
  EXPECT_EQ(failed.status, Status::FAILED);
  EXPECT_THAT(failed.err, HasSubstr("Traceback"));
  EXPECT_THAT(failed.err, HasSubstr("ZeroDivisionError"));
  auto syntax = runChunk("print(");
  EXPECT_EQ(syntax.status, Status::INCOMPLETE);
  syntax = runChunk("1 +* 2");
  EXPECT_EQ(syntax.status, Status::FAILED);
  EXPECT_THAT(syntax.err, HasSubstr("SyntaxError"));

  // Wrong types reach the program's bindings as Python errors, with the program untouched.
  auto wrongType = runChunk("vantrel.events.publish('x', object())");
  EXPECT_EQ(wrongType.status, Status::FAILED);
  EXPECT_THAT(wrongType.err, HasSubstr("TypeError: cannot pass a object to the program"));
  EXPECT_EQ(runChunk("vantrel.DataDoc(42)").status, Status::FAILED);

  auto exited = runChunk("raise SystemExit(4)");
  EXPECT_EQ(exited.status, Status::EXITED);
  EXPECT_EQ(exited.exitCode, 4);

  // Output of one chunk never reaches the sinks of the next.
  EXPECT_EQ(runChunk("x = 1").out, "");
  EXPECT_EQ(Interpreter::instance().evaluate("x"), "1");
}

// Starts a chunk on the console's worker, waits until it has printed `marker`, interrupts it and
// returns how it ended.
testsupport::ChunkOutput interruptAfter(const std::string& source, const std::string& marker) {
  testsupport::Collected c;
  std::promise<void> started;
  bool signalled = false;
  auto out = [&](const std::string& text) {
    c.outSink()(text);
    if (!signalled && c.text().find(marker) != std::string::npos) {
      signalled = true;
      started.set_value();
    }
  };
  auto result = Interpreter::instance().submitStatement(source, out, c.errSink());
  started.get_future().wait();
  EXPECT_TRUE(Interpreter::instance().isRunning());
  EXPECT_TRUE(Interpreter::instance().interrupt());
  auto r = result.get();
  return {r.status, c.out, c.err, r.exitCode};
}

TEST(Console, InterruptStopsAnEndlessLoopAndAWaitInsideTheProgram) {
  auto loop = interruptAfter("if print('looping') is None:\n    while True:\n        pass\n\n", "looping");
  EXPECT_EQ(loop.status, Status::INTERRUPTED);
  EXPECT_THAT(loop.err, HasSubstr("KeyboardInterrupt"));

  // Blocked in C++ with the lock released: the wait itself notices the interrupt.
  auto wait = interruptAfter("if print('waiting') is None:\n    vantrel.events.wait('an event nobody publishes')\n\n",
                             "waiting");
  EXPECT_EQ(wait.status, Status::INTERRUPTED);
  EXPECT_THAT(wait.err, HasSubstr("KeyboardInterrupt"));

  // The console goes on, and an interrupt with nothing running changes nothing.
  EXPECT_FALSE(Interpreter::instance().interrupt());
  EXPECT_EQ(Interpreter::instance().submitStatement("'after'", {}, {}).get().status, Status::DONE);
}

TEST(Console, CompletesNamesOfTheModule) {
  auto& console = Interpreter::instance();
  EXPECT_THAT(console.completions("vantrel.dep"), Contains("vantrel.depot("));
  EXPECT_THAT(console.completions("vantrel.events.wa"), Contains("vantrel.events.wait("));
  EXPECT_THAT(console.completions("vantrel.nothingLikeThis"), ::testing::IsEmpty());
}

TEST(Console, BindsADataDocumentByNameWithoutRunningTheName) {
  testsupport::ScratchDir dir;
  // A file name with quotes and a statement in it is only ever a path.
  const auto path = dir / "it's\"); import os; os._exit(9) #.mrc";
  NdArray data = testsupport::makeArray<uint16_t>({1, 2, 3, 4, 5}, [](size_t i) { return uint16_t(i); });
  writeDataAsMrc(data, path, 0.1, 0.2);
  auto& console = Interpreter::instance();
  console.bindDataDoc("stack", path);
  EXPECT_EQ(console.evaluate("stack.size"), "(1, 2, 3, 4, 5)");
  EXPECT_EQ(console.evaluate("int(stack.imageArray[0, 1, 2, 3, 4])"), "119");
  EXPECT_EQ(console.evaluate("stack.imageArray.flags.writeable"), "False");

  for (const char* bad : {"", "1st", "two words", "class", "x = 1", "a;b"})
    EXPECT_THROW(console.bindDataDoc(bad, path), std::invalid_argument) << bad;
  EXPECT_THROW(console.bindDataDoc("missing", dir / "none.mrc"), std::runtime_error);
  EXPECT_THAT(testsupport::runChunk("missing").err, HasSubstr("NameError"));
}

// help() and completion teach the module: every class, function, method and property says what it
// is, and the module's page names every public name.
TEST(Console, EveryNameOfTheModuleIsDocumentedAndListedOnItsPage) {
  testsupport::ScratchDir dir;
  auto r = testsupport::runScript(dir, R"(
import inspect, sys, vantrel
page = open(sys.argv[1]).read()
undocumented, unlisted = [], []
def described(obj):
    doc = (getattr(obj, "__doc__", None) or "").strip()
    # pybind11 puts the signature first: the description follows a blank line.
    if inspect.isroutine(obj) or type(obj).__name__ == "instancemethod":
        return "\n\n" in doc and doc.split("\n\n", 1)[1].strip() != ""
    return doc != ""
def visit(obj, path):
    for name in dir(obj):
        if name.startswith("_"):
            continue
        value, full = getattr(obj, name), path + "." + name
        if name not in page:
            unlisted.append(full)
        if inspect.ismodule(value):
            visit(value, full)
        elif inspect.isclass(value):
            if not described(value):
                undocumented.append(full)
            for member, attribute in vars(value).items():
                if not member.startswith("_"):
                    if not described(attribute):
                        undocumented.append(full + "." + member)
                    if member not in page:
                        unlisted.append(full + "." + member)
        elif callable(value) and not described(value):
            undocumented.append(full)
visit(vantrel, "vantrel")
print("undocumented", undocumented)
print("unlisted", unlisted)
)", {testsupport::sourcePath("docs/scripting.md")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "undocumented []\nunlisted []\n");
}

}  // namespace
}  // namespace vantrel
