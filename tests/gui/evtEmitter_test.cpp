/*
 * Checks how a publication from any thread reaches the GUI thread, and how a failure being handled
 * is turned into a dialog. The emitter tests publish, look that nothing has arrived yet, and then
 * drain the application's pending events by hand, so delivery happens at a point the test chooses.
 * The dialog tests raise the box outside and inside a catch block. A modal hook stands in for the
 * user and copies the dialog's texts into globals; it must be set before the box appears and
 * cleared afterwards, or it would stay in place for later tests.
 */
#include "vantrel/gui/evtEmitter.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <thread>

#include "vantrel/gui/exceptionBox.h"
#include "vantrel/util/threads.h"

using namespace vantrel;
using namespace vantrel::gui;

namespace {

// Runs what is queued without a main event loop. It needs an existing application object.
void processPending() {
  wxTheApp->ProcessPendingEvents();
}

TEST(EvtEmitter, QueuesOneEventPerPublicationDeliveredLaterOnGuiThread) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "emitter parent");
  auto* emitter = new EvtEmitter(frame, "device status");
  std::vector<events::Args> received;
  std::vector<bool> onGuiThread;
  emitter->Bind(EVT_VANTREL, [&](VantrelEvent& e) {
    received.push_back(e.EventData);
    onGuiThread.push_back(wxThread::IsMain());
  });
  events::publish("device status", {"laser", 1});
  // Joining before the check fixes the order of the two events, 1 and then 0, and makes sure that
  // the second has been published as well.
  std::thread([] { events::publish("device status", {"laser", 0}); }).join();
  EXPECT_TRUE(received.empty()) << "delivery must be queued, never immediate";
  processPending();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], (events::Args{"laser", 1}));
  EXPECT_EQ(received[1], (events::Args{"laser", 0}));
  EXPECT_EQ(onGuiThread, (std::vector<bool>{true, true}));
  emitter->Destroy();
  frame->Destroy();
  processPending();
}

TEST(EvtEmitter, DeliversNothingOnceParentIsDestroyed) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "short-lived parent");
  auto* emitter = new EvtEmitter(frame, "camera enable");
  int received = 0;
  emitter->Bind(EVT_VANTREL, [&](VantrelEvent&) { ++received; });
  // Taken after the emitter has subscribed, so losing exactly that subscription gives before - 1.
  size_t before = events::subscriberCount("camera enable");
  delete frame;  // sends the destroy event at once
  EXPECT_EQ(events::subscriberCount("camera enable"), before - 1);
  events::publish("camera enable", {"cam", true});
  processPending();
  EXPECT_EQ(received, 0);
  // The emitter is still there after its parent has been deleted and needs its own Destroy().
  emitter->Destroy();
  processPending();
}

TEST(ExceptionBox, RefusesOutsideFailureHandling) {
  try {
    ExceptionBox("caption");
    FAIL() << "expected a failure";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Not handling an exception");
  }
}

wxString gTitle, gName, gMessage, gDetails;
// Sorts the children by type: the static text is the message and the text field holds the details.
// With several of one type the last would win. The returned wxID_OK is the answer given in place
// of a user's.
int recordDialog(wxDialog& dialog) {
  gTitle = dialog.GetTitle();
  gName = dialog.GetName();
  for (wxWindow* child : dialog.GetChildren()) {
    if (auto* text = dynamic_cast<wxStaticText*>(child)) gMessage = text->GetLabel();
    if (auto* field = dynamic_cast<wxTextCtrl*>(child)) gDetails = field->GetValue();
  }
  return wxID_OK;
}

TEST(ExceptionBox, ShowsMessageAndFullReport) {
  setModalHook(recordDialog);
  try {
    try {
      throw std::runtime_error("camera missing");
    } catch (...) {
      // Makes the first failure the cause of the second, so the box has a chain of two to report.
      std::throw_with_nested(std::runtime_error("Failed to build device"));
    }
  } catch (...) {
    ExceptionBox("Failed to initialise vantrel");
  }
  setModalHook(nullptr);
  EXPECT_EQ(gTitle, "Failed to initialise vantrel");
  EXPECT_EQ(gName, "exception-dialog");
  // The cause is part of the message, and no C++ type name reaches the user.
  EXPECT_EQ(gMessage, "Failed to build device: camera missing");
  EXPECT_TRUE(gDetails.Contains("Failed to build device"));
  EXPECT_TRUE(gDetails.Contains("caused by: camera missing"));
  EXPECT_FALSE(gDetails.Contains("std::"));
}

}  // namespace
