// Messages published by core code reach the user in a message box, from any thread.
#include "vantrel/gui/messages.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include <string>
#include <thread>
#include <vector>

#include "guiWait.h"
#include "vantrel/events.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/util/threads.h"

using namespace vantrel;
using vantrel::testsupport::pumpUntil;

namespace {

std::vector<std::string> gShown;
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
  std::thread worker([] { events::publish(events::SHOW_MESSAGE, {Value("from a worker")}); });
  worker.join();
  EXPECT_TRUE(pumpUntil([] { return gShown.size() == 2; }));
  gui::setModalHook(nullptr);
  events::resetBus();
  EXPECT_EQ(gShown, (std::vector<std::string>{"Wrong axis mover selected.", "from a worker"}));
  EXPECT_TRUE(gShownOnGuiThread);
}

}  // namespace
