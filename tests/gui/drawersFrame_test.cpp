// The "Drawers" frame: one button per drawer, the selected one lit, a press tells the cameras.
#include "vantrel/gui/drawersFrame.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "guiWait.h"
#include "experiment/simulatedInstrument.h"
#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/gui/toggleButton.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/drawer.h"

namespace vantrel::gui {
namespace {

// Searches the application's top-level windows by type. A frame already being deleted is skipped,
// because wxWidgets can keep it in the list until its deferred deletion has run.
DrawersFrame* findDrawersFrame() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* f = dynamic_cast<DrawersFrame*>(w); f && !f->IsBeingDeleted()) return f;
  return nullptr;
}

// Asks the depot for the camera by name. The at(0) throws when there is none, so a missing camera
// fails the test instead of reading past the end.
std::optional<std::string> dyeOf(const std::string& camera) {
  return std::static_pointer_cast<CameraHandler>(depot().getHandler(camera, CAMERA).at(0))->dye();
}

// Hands a left-button press straight to the button's event handler. It is processed before this
// returns and needs neither the real pointer nor a release event.
void press(ToggleButton* button) {
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(down);
}

TEST(DrawersFrame, ButtonsSelectADrawerAndShowTheSelection) {
  testsupport::SimulatedInstrument instrument;  // cameras camA and camB
  installDrawersFrame();
  auto* parent = new wxFrame(nullptr, wxID_ANY, "main");
  // The lists are matched by position: "standard" gives camA GFP and camB mCherry, and "swapped"
  // reverses both, so one press must change the dye of both cameras.
  const DrawerSettings standard("standard", {"camA", "camB"}, {"GFP", "mCherry"}, {"525", "610"});
  const DrawerSettings swapped("swapped", {"camA", "camB"}, {"mCherry", "GFP"}, {"610", "525"});

  // One drawer has nothing to choose: no frame.
  auto single = DrawerHandler::create("drawer", "miscellaneous", {standard});
  EXPECT_EQ(single->makeUI(parent), nullptr);
  EXPECT_EQ(findDrawersFrame(), nullptr);

  auto drawer = DrawerHandler::create("drawer", "miscellaneous", {standard, swapped});
  EXPECT_EQ(drawer->makeUI(parent), nullptr) << "the drawers have no panel in the main window";
  DrawersFrame* frame = findDrawersFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetTitle(), "Drawers");
  EXPECT_TRUE(frame->IsShown());
  ASSERT_EQ(frame->buttons().size(), 2u);
  EXPECT_EQ(frame->buttons()[1]->GetSize(), wxSize(80, 40));

  // The first drawer setting takes effect with this event: afterwards camA has its dye and the
  // first button is lit, without any press.
  events::publish(events::INITIALIZATION_COMPLETE);
  testsupport::pumpPending();
  EXPECT_EQ(dyeOf("camA"), "GFP");
  EXPECT_TRUE(frame->buttons()[0]->getIsActive());
  EXPECT_FALSE(frame->buttons()[1]->getIsActive());

  // The press reaches the cameras through the drawer handler, and the lamps are checked after
  // pumping so that queued updates have arrived.
  press(frame->buttons()[1]);
  testsupport::pumpPending();
  EXPECT_EQ(drawer->settingIndex(), 1);
  EXPECT_EQ(dyeOf("camA"), "mCherry");
  EXPECT_EQ(dyeOf("camB"), "GFP");
  EXPECT_FALSE(frame->buttons()[0]->getIsActive());
  EXPECT_TRUE(frame->buttons()[1]->getIsActive());

  // Pressing the lit drawer keeps it selected and lit.
  press(frame->buttons()[1]);
  testsupport::pumpPending();
  EXPECT_EQ(drawer->settingIndex(), 1);
  EXPECT_TRUE(frame->buttons()[1]->getIsActive());

  parent->Destroy();
  testsupport::pumpPending();
  EXPECT_EQ(findDrawersFrame(), nullptr) << "the frame goes with the main window";
}

}  // namespace
}  // namespace vantrel::gui
