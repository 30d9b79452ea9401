// The shell window's console under the real toolkit: statements typed and entered, a block,
// an error, history, an endless loop interrupted while the program's timers keep running, and
// files dropped on it bound to names.
#include "vantrel/gui/shellConsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "experiment/simulatedInstrument.h"
#include "guiWait.h"
#include "util/mrcTestArrays.h"
#include "vantrel/gui/shellWindow.h"
#include "vantrel/scripting/interpreter.h"
#include "vantrel/util/mrcWrite.h"
#include "vantrel/util/threads.h"

using namespace vantrel;
using namespace vantrel::gui;
using testsupport::pumpUntil;
using ::testing::HasSubstr;

namespace {

// Drives a real shell window by sending events to its input control and reading back the text its
// output control shows. The fixture makes and shows the window before each test, borrows a pointer
// to its console, and destroys the window afterwards. Statements run away from the GUI thread, so
// a test enters lines with type() and then pumps the event loop, usually through idle(), before it
// reads the output. Variables live in one shared interpreter that the fixture does not own.
class ShellConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = shellWindow::makeWindow(nullptr);
    window_->Show();
    console_ = window_->console();
  }
  void TearDown() override {
    // Destroy() only schedules a top-level window for deletion, so events are pumped to let it go
    // before the next test.
    window_->Destroy();
    testsupport::pumpPending();
  }
  std::string output() const { return console_->output()->GetValue().utf8_string(); }
  // Types a line into the input as a user would and presses Return.
  void type(const std::string& line) {
    // SetValue fills the field but sends no Return, so the enter event is built by hand.
    // ProcessEvent runs the handlers before type() returns.
    console_->input()->SetValue(wxString::FromUTF8(line));
    wxCommandEvent enter(wxEVT_TEXT_ENTER, console_->input()->GetId());
    enter.SetEventObject(console_->input());
    console_->input()->GetEventHandler()->ProcessEvent(enter);
  }
  // Pumps events instead of sleeping, so the window keeps working during the wait. False means
  // still busy after 30 seconds, hence the asserts around it.
  bool idle() { return pumpUntil([&] { return !console_->isBusy(); }, std::chrono::seconds(30)); }

  ShellWindow* window_ = nullptr;
  ShellConsole* console_ = nullptr;
};

TEST_F(ShellConsoleTest, ResultsBlocksErrorsAndHistory) {
  EXPECT_EQ(window_->GetTitle(), SHELL_WINDOW_TITLE);
  type("6 * 7");
  ASSERT_TRUE(idle());
  EXPECT_THAT(output(), HasSubstr(">>> 6 * 7\n42\n"));

  type("for i in range(3):");
  ASSERT_TRUE(idle());
  // The loop header alone is incomplete, so nothing runs yet and the continuation prompt shows.
  EXPECT_EQ(console_->prompt()->GetLabel(), "... ");
  type("    print('row', i * 10)");
  // An empty line ends the block. It then runs with i = 0, 1, 2 and prints 0, 10 and 20.
  type("");
  ASSERT_TRUE(idle());
  EXPECT_THAT(output(), HasSubstr("row 0\nrow 10\nrow 20\n"));
  EXPECT_EQ(console_->prompt()->GetLabel(), ">>> ");

  type("1 / 0");
  ASSERT_TRUE(idle());
  EXPECT_THAT(output(), HasSubstr("ZeroDivisionError"));
  // An error must not end the session: the next statement still gets its result.
  type("'still here'");
  ASSERT_TRUE(idle());
  EXPECT_THAT(output(), HasSubstr("'still here'"));

  // Up brings back the last line, twice the one before.
  wxKeyEvent up(wxEVT_KEY_DOWN);
  // The event's constructor takes no key code, so the public field is set directly.
  up.m_keyCode = WXK_UP;
  console_->input()->GetEventHandler()->ProcessEvent(up);
  EXPECT_EQ(console_->input()->GetValue(), "'still here'");
  console_->input()->GetEventHandler()->ProcessEvent(up);
  EXPECT_EQ(console_->input()->GetValue(), "1 / 0");
}

TEST_F(ShellConsoleTest, AnEndlessLoopRunsOffTheGuiThreadUntilInterrupted) {
  int ticks = 0;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
  timer.Start(20);
  type("n = 0");
  type("while True:");
  type("    n += 1");
  type("");
  // Busy alone could be true before the interpreter has begun, and interrupt() needs a statement
  // that is really running.
  ASSERT_TRUE(pumpUntil([&] { return console_->isBusy() && scripting::Interpreter::instance().isRunning(); },
                        std::chrono::seconds(30)));
  // The program goes on while the loop runs: its timer ticks and the console takes input.
  const int before = ticks;
  // Counted from the value just read, so ticks from before the loop do not help. Five ticks at 20
  // ms take about 100 ms.
  ASSERT_TRUE(pumpUntil([&] { return ticks >= before + 5; }, std::chrono::seconds(30)));
  EXPECT_TRUE(console_->isBusy());
  type("'typed ahead'");
  EXPECT_TRUE(console_->interrupt());
  ASSERT_TRUE(idle());
  timer.Stop();
  EXPECT_THAT(output(), HasSubstr("KeyboardInterrupt"));
  EXPECT_THAT(output(), HasSubstr("'typed ahead'\n")) << "a line typed while the loop ran runs after it";
  // True only if the loop body ran, and it shows that the console's variables are visible through
  // the interpreter.
  EXPECT_EQ(scripting::Interpreter::instance().evaluate("n > 0"), "True");
}

TEST_F(ShellConsoleTest, DroppedFilesAreBoundToTheNamesGiven) {
  testsupport::ScratchDir dir;
  const auto path = dir / "cells 'one'.mrc";
  NdArray data = testsupport::makeArray<uint16_t>({1, 1, 2, 3, 4}, [](size_t i) { return uint16_t(i); });
  writeDataAsMrc(data, path, 0.1, 0.2);
  std::vector<std::string> answers = {"", "2cells", "cells"};
  std::vector<std::string> questions, errors;
  console_->askName = [&](const std::string& q) -> std::optional<std::string> {
    // Each question uses up one answer, so there must be at least as many answers as files bound.
    questions.push_back(q);
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  };
  console_->showError = [&](const std::string& e) { errors.push_back(e); };
  // One file given three times asks three questions: the empty answer skips it, "2cells" starts
  // with a digit and is refused, and "cells" binds it.
  console_->bindFiles({path.string(), path.string(), path.string()});
  ASSERT_EQ(questions.size(), 3u);
  EXPECT_EQ(questions[0], "Bind the contents of " + path.string() + " to a variable named:");
  ASSERT_EQ(errors.size(), 1u) << "the empty answer skips; the bad name is refused";
  EXPECT_THAT(errors[0], HasSubstr("2cells"));
  type("cells.size");
  ASSERT_TRUE(idle());
  EXPECT_THAT(output(), HasSubstr("(1, 1, 2, 3, 4)"));
}

TEST_F(ShellConsoleTest, AnExperimentStartedFromTheConsoleStartsOnTheGuiThread) {
  testsupport::SimulatedInstrument instrument;
  instrument.handler<CameraHandler>("camA")->setEnabled(true);
  instrument.handler<LightHandler>("405")->setEnabled(true);
  std::vector<bool> preparedOnGuiThread;
  auto id = events::subscribe(events::PREPARE_FOR_EXPERIMENT,
                              [&](const events::Event&) { preparedOnGuiThread.push_back(isMainThread()); });
  const auto path = instrument.dir / "console stack.mrc";
  type("settings = {'numReps': 1, 'stackHeight': 1, 'sliceHeight': 0.5, 'ZPositionMode': 'Current is bottom', "
       "'simultaneousExposureTimes': {'405': 5}}");
  type("stack = vantrel.experiment('Z-stack', settings, file=" + std::string("'") + path.string() + "')");
  type("files = stack.run()");
  type("files");
  ASSERT_TRUE(pumpUntil([&] { return !console_->isBusy(); }, std::chrono::seconds(120)));
  events::unsubscribe(events::PREPARE_FOR_EXPERIMENT, id);
  // Exactly one element: the event was published once, and on the main thread, although run() was
  // typed into the console.
  EXPECT_THAT(preparedOnGuiThread, ::testing::ElementsAre(true)) << output();
  EXPECT_THAT(output(), HasSubstr("console stack.mrc']")) << output();
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
