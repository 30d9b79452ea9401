// The executor debug window drives the lines of its executor by hand.
#include "vantrel/gui/executorDebugWindow.h"

#include <gtest/gtest.h>
#include <wx/tglbtn.h>
#include <wx/textctrl.h>

#include <map>

#include "guiWait.h"
#include "vantrel/handlers/compiledStates.h"

using namespace vantrel;
using namespace vantrel::gui;

// The callbacks work on two local variables instead of a board, so each action in the window can
// be checked by reading them. They are captured by reference and must outlive the executor's use
// of the callbacks.
TEST(ExecutorDebugWindow, ButtonsSetDigitalLinesAndFieldsSetAnalogueLines) {
  uint64_t word = 0;
  std::map<int, double> levels;
  ExecutorHandler::Callbacks cb;
  cb.examineActions = [](ActionTable&) {};
  cb.executeTable = [](const CompiledStateList&, size_t, size_t, int, const std::optional<Decimal>&) { return Value(); };
  cb.readDigital = [&] { return word; };
  cb.writeDigital = [&](uint64_t w) { word = w; };
  // Reading a line that was never set inserts it with level 0.
  cb.getAnalog = [&](int line) { return levels[line]; };
  cb.setAnalog = [&](int line, double level) { levels[line] = level; };
  auto executor = AnalogDigitalExecutorHandler::create("board", "executors", cb, 12, 2);
  auto* window = new ExecutorDebugWindow(executor, nullptr);
  EXPECT_EQ(window->GetTitle(), "board Executor control lines");
  ASSERT_EQ(window->lineButtons().size(), 12u);
  EXPECT_EQ(window->lineButtons()[3]->GetLabel(), "3");  // nothing mapped: the line number
  ASSERT_EQ(window->analogFields().size(), 2u);

  wxToggleButton* line3 = window->lineButtons()[3];
  // SetValue() changes the button without sending an event, so the toggle event is built and sent
  // by hand.
  line3->SetValue(true);
  wxCommandEvent toggled(wxEVT_TOGGLEBUTTON, line3->GetId());
  toggled.SetEventObject(line3);
  line3->GetEventHandler()->ProcessEvent(toggled);
  EXPECT_EQ(word, uint64_t{1} << 3);

  window->analogFields()[1]->SetValue("2.5");
  window->applyAnalog(1);
  EXPECT_EQ(levels[1], 2.5);
  window->analogFields()[1]->SetValue("high");
  window->applyAnalog(1);
  EXPECT_EQ(levels[1], 2.5) << "text that is not a number leaves the line alone";
  window->Destroy();
  vantrel::testsupport::pumpPending();
}
