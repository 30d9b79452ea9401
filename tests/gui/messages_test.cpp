// Messages published by core code reach the user in a message box, from any thread.
#include "vantrel/gui/messages.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include <string>
#include <thread>
#include <vector>

#include "guiWait.h"
#include "vantrel/events.h"
#include "vantrel/experiment/experiment.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/util/threads.h"

using namespace vantrel;
using vantrel::testsupport::pumpUntil;

namespace {

// Holds the texts in the order the boxes appeared. It outlives a test, so the test clears it
// first.
std::vector<std::string> gShown;
// Once a dialog appears on another thread this stays false until a test sets it again.
bool gShownOnGuiThread = true;

int recordMessage(wxDialog& dialog) {
  auto* box = dynamic_cast<wxMessageDialog*>(&dialog);
  gShown.push_back(box ? box->GetMessage().utf8_string() : "not a message box");
  gShownOnGuiThread = gShownOnGuiThread && isMainThread();
  return wxID_OK;
}

TEST(Messages, PublishedMessagesAreShownOnTheGuiThread) {
  events::resetBus();
  gShown.clear();
  gui::setModalHook(recordMessage);
  gui::installMessageDisplay();
  events::publish(events::SHOW_MESSAGE, {Value("Wrong axis mover selected.")});
  // The worker is joined before any events are pumped, so publishing must return without waiting
  // for the box to be shown; otherwise this would deadlock.
  std::thread worker([] { events::publish(events::SHOW_MESSAGE, {Value("from a worker")}); });
  worker.join();
  EXPECT_TRUE(pumpUntil([] { return gShown.size() == 2; }));
  gui::setModalHook(nullptr);
  events::resetBus();
  EXPECT_EQ(gShown, (std::vector<std::string>{"Wrong axis mover selected.", "from a worker"}));
  EXPECT_TRUE(gShownOnGuiThread);
}

int gAnswer = wxID_CANCEL;
std::vector<std::string> gAsked;
int answerQuestion(wxDialog& dialog) {
  auto* box = dynamic_cast<wxMessageDialog*>(&dialog);
  gAsked.push_back(box ? box->GetMessage().utf8_string() : "not a message box");
  gShownOnGuiThread = gShownOnGuiThread && isMainThread();
  return gAnswer;
}

// An experiment asking whether to overwrite its file gets the user's answer, whichever thread asks.
TEST(Messages, ExperimentQuestionsAreAnsweredByTheUser) {
  gAsked.clear();
  gShownOnGuiThread = true;
  gui::setModalHook(answerQuestion);
  gui::installMessageDisplay();
  // Makes ask callable from the test, outside of any experiment.
  struct Asking : Experiment {
    using Experiment::ask;
  };
  gAnswer = wxID_OK;
  EXPECT_TRUE(Asking::ask("Overwrite it?"));
  gAnswer = wxID_CANCEL;
  // Starts as true, so the false checked below must come from the worker's cancelled question.
  bool fromWorker = true;
  std::thread worker([&] { fromWorker = Asking::ask("Overwrite it, from a worker?"); });
  // Here the pumping has to come before the join: ask holds the worker until the GUI thread has
  // answered, so joining first would leave both waiting.
  EXPECT_TRUE(pumpUntil([] { return gAsked.size() == 2; }));
  worker.join();
  EXPECT_FALSE(fromWorker);
  gui::setModalHook(nullptr);
  Experiment::setQuestionHook(nullptr);
  events::resetBus();
  EXPECT_EQ(gAsked, (std::vector<std::string>{"Overwrite it?", "Overwrite it, from a worker?"}));
  EXPECT_TRUE(gShownOnGuiThread);
}

}  // namespace
