// The touchscreen window on the simulated instrument: the light toggles and their steppers, sample
// loading (and its refusal without configuration), the objective button, snapping into the
// mosaic, the Z buttons, and the canvas shared with the mosaic window.
#include "vantrel/gui/touchscreen.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/anybutton.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include <cmath>
#include <filesystem>

#include "guiWait.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/gui/camera/window.h"
#include "vantrel/gui/mosaic/window.h"
#include "vantrel/gui/touchscreenWidgets.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/colors.h"
#include "vantrel/util/userConfig.h"

using namespace vantrel;
using namespace vantrel::gui;
using testsupport::pumpUntil;

namespace {

// Exercises the touchscreen window together with the camera and mosaic windows on simulated
// devices. Each test calls start() itself, because the settings and the objectives differ; it
// builds the devices, then the imager and stage mover, then the windows that use them, and waits
// for the first paint. Tests press buttons and compare the handlers, the stage and the window's
// texts, pumping events where a change arrives later. Menus and confirmations go through hooks
// shared by the whole program, which TearDown puts back after the windows are gone.
constexpr std::array<double, 2> START{6000, 6000};

// The window pointers stay null until start() has made each window, and TearDown relies on that
// when start() stops early.
struct TouchScreenTest : ::testing::Test {
  std::filesystem::path dir;
  CamerasWindow* cameras = nullptr;
  MosaicWindow* mosaic = nullptr;
  TouchScreenWindow* win = nullptr;
  std::shared_ptr<LightHandler> blue, lamp;
  std::shared_ptr<LightPowerHandler> power;
  // Takes the place of the laser's hardware: the power handler's callbacks read and write this
  // value.
  std::atomic<double> devicePower{1};
  std::shared_ptr<CameraHandler> camera;
  // Copied while the fixture is constructed, before start() replaces any of the hooks.
  MosaicQuestions savedQuestions = mosaicQuestions();
  std::vector<std::string> menuItems;

  void start(TouchScreenSettings settings = {}, const std::string& objectives = "") {
    dir = std::filesystem::temp_directory_path() / ("touchscreen_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    userConfig::initialize(dir / "config");
    resetDepot();
    // Switched off before any light exists, so no polling starts by itself during a test. TearDown
    // switches it on again.
    LightPowerPoller::setAutoStart(false);
    testsupport::buildDepot("[sample]\ntype = vantrel.devices.sampleCamera.SampleCamera\nsize = 128x128\nseed = 3\n"
                            "[488]\ntype = vantrel.devices.light.SimpleLight\nwavelength = 488\n"
                            "[Halogen]\ntype = vantrel.devices.light.SimpleLight\n"
                            "[z stage]\ntype = vantrel.devices.dummyZStage.DummyZStage\n" +
                            objectives);
    blue = std::static_pointer_cast<LightHandler>(depot().getHandlerWithName("488"));
    lamp = std::static_pointer_cast<LightHandler>(depot().getHandlerWithName("Halogen"));
    LightPowerHandler::Callbacks pc;
    pc.getPower = [this] { return devicePower.load(); };
    pc.setPower = [this](double p) { devicePower = p; };
    power = LightPowerHandler::create("488 power", blue->groupName, pc, 488, 0, 10, 1, Rgb{0, 0, 255});
    // Only the 488 light gets a power handler, in that light's own group, and it is in the depot
    // before the window is made. The lamp is left without one on purpose.
    depot().addHandler(power, nullptr);
    imager::initialize();
    stageMover::initialize();
    // Both canvases draw from one store, so tiles left by an earlier test would spoil the tile
    // counts.
    MosaicCanvas::resetStore();
    MosaicCanvas::setMegatileEdgeLimit(1024);
    camera = std::static_pointer_cast<CameraHandler>(depot().getHandlerWithName("sample"));
    cameras = makeWindow(nullptr);
    // Z starts at 5000, below the load position of 6000 that the loading test uses.
    stageMover::get().goTo({START[0], START[1], 5000}, true);
    // Records the labels and returns at once instead of opening a menu that would wait for a
    // choice. Separators are left out.
    mosaicQuestions().popupMenu = [this](wxWindow*, wxMenu& menu) {
      menuItems.clear();
      for (wxMenuItem* item : menu.GetMenuItems())
        if (!item->IsSeparator()) menuItems.push_back(item->GetItemLabelText().utf8_string());
    };
    mosaicQuestions().confirm = [](const std::string&, const std::string&) { return true; };
    mosaic = mosaicWindow::makeWindow(nullptr);
    win = touchscreenWindow::makeWindow(nullptr, std::move(settings));
    win->canvas()->setCapture(true);
    win->Show();
    win->Raise();
    ASSERT_TRUE(pumpUntil([&] { return win->canvas()->IsShownOnScreen() && win->canvas()->paintCount() > 0; }));
  }
  void TearDown() override {
    if (mosaic) {
      // A running mosaic still uses the stage and camera, so it is stopped before anything is
      // taken down.
      mosaic->onAbort();
      pumpUntil([&] { return !mosaic->isMosaicRunning(); }, std::chrono::seconds(10));
    }
    for (auto& light : {blue, lamp})
      if (light && light->getIsEnabled()) light->setEnabled(false);
    if (camera && camera->getIsEnabled()) camera->setEnabled(false);
    for (wxWindow* w : {static_cast<wxWindow*>(win), static_cast<wxWindow*>(mosaic), static_cast<wxWindow*>(cameras)})
      if (w) w->Destroy();
    // Destroy() only schedules the deletion, so the windows are pumped away before the handlers
    // and interfaces they use are reset.
    pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
    mosaicQuestions() = savedQuestions;
    LightPowerPoller::setAutoStart(true);
    imager::reset();
    stageMover::reset();
    resetDepot();
    userConfig::reset();
    std::filesystem::remove_all(dir);
  }

  LightToggleButton* toggleFor(const std::shared_ptr<LightHandler>& light) const {
    // Compares the handler objects themselves, not their names; null when the light has no button.
    for (LightToggleButton* b : win->lightButtons())
      if (b->light() == light) return b;
    return nullptr;
  }
  void press(wxAnyButton* b) {
    ASSERT_TRUE(b);
    // Toggle buttons and plain buttons send different event types, and a handler bound to one does
    // not hear the other. The event is handled before press() returns, but it does not flip a
    // toggle button's own value.
    bool toggle = dynamic_cast<wxBitmapToggleButton*>(b) != nullptr;
    wxCommandEvent e(toggle ? wxEVT_TOGGLEBUTTON : wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->ProcessWindowEvent(e);
  }
  void press(wxButton* b) { press(static_cast<wxAnyButton*>(b)); }
  bool zAt(double z) {
    // Polled with a tolerance of 0.01, since the move may not be finished when the button's
    // handler returns.
    return pumpUntil([&] { return std::abs(stageMover::get().getPositionForAxis(2) - z) < 0.01; });
  }
};

TEST_F(TouchScreenTest, ClickingALightToggleSwitchesTheLightAndTheButtonFollows) {
  start();
  LightToggleButton* button = toggleFor(blue);
  ASSERT_TRUE(button);
  EXPECT_EQ(button->label(), "488");
  EXPECT_EQ(toggleFor(lamp)->label(), "Halo");  // no wavelength: the start of its name
  ASSERT_FALSE(blue->getIsEnabled());
  EXPECT_FALSE(button->isPressed());
  // Grey while the light is off; the colour of its wavelength comes once it is on.
  EXPECT_EQ(button->faceColour(), wxColour(192, 192, 192));

  // A real click on the screen, as a finger on the touch display gives.
  ASSERT_TRUE(pumpUntil([&] { return button->IsShownOnScreen(); }));
  wxUIActionSimulator sim;
  wxPoint centre = button->ClientToScreen(wxPoint(LIGHT_BUTTON_SIZE / 2, LIGHT_BUTTON_SIZE / 2));
  // The click lands wherever the pointer is, so the pointer is first moved to the button's centre
  // in screen coordinates.
  sim.MouseMove(centre);
  sim.MouseClick();
  ASSERT_TRUE(pumpUntil([&] { return blue->getIsEnabled() && button->isPressed(); }));
  Rgb c = wavelengthToColor(488);
  EXPECT_EQ(button->faceColour(), wxColour(c[0], c[1], c[2]));

  // Switched elsewhere (the main window's enable button): the button follows the light.
  blue->toggleState();
  EXPECT_TRUE(pumpUntil([&] { return !button->isPressed(); }));
  // While the light is enabling the button takes no press.
  button->setState(STATES::enabling);
  EXPECT_FALSE(button->IsEnabled());
  button->setState(STATES::constant);
  EXPECT_TRUE(button->IsEnabled());
  // A light that is constantly on counts as on, so its button shows pressed and can be used.
  EXPECT_TRUE(button->isPressed());
}

TEST_F(TouchScreenTest, SteppersScaleThePowerAndExposureAndFollowTheirHandlers) {
  start();
  // The lamp has no power handler: only its exposure stepper.
  EXPECT_FALSE(win->powerStepper("Halogen"));
  ASSERT_TRUE(win->exposureStepper("Halogen"));
  SetVariable* watts = win->powerStepper("488");
  SetVariable* exposure = win->exposureStepper("488");
  ASSERT_TRUE(watts && exposure);
  EXPECT_EQ(watts->text(), " 1.00 mW");

  press(watts->plusButton());
  // One press of plus multiplies by 1.1, so 1.00 becomes 1.10. A missing set point becomes -1 and
  // fails the comparison.
  EXPECT_NEAR(power->powerSetPoint().value_or(-1), 1.1, 1e-9);
  EXPECT_EQ(watts->text(), " 1.10 mW");
  press(watts->minusButton());
  // Minus multiplies by 0.9: 1.10 becomes 0.99 and not 1.00, so plus and minus do not cancel out.
  EXPECT_NEAR(power->powerSetPoint().value_or(-1), 0.99, 1e-9);

  blue->setExposureTime(Decimal(20));
  EXPECT_TRUE(pumpUntil([&] { return exposure->text() == "20.00 ms"; }));
  press(exposure->minusButton());
  // The same factor on the exposure: 20 times 0.9 is 18.
  EXPECT_EQ(blue->exposureTime(), Decimal(18));
  // At zero "+" stays at zero.
  blue->setExposureTime(Decimal(0));
  ASSERT_TRUE(pumpUntil([&] { return exposure->value() == 0; }));
  press(exposure->plusButton());
  EXPECT_EQ(blue->exposureTime(), Decimal(0));
  EXPECT_EQ(exposure->text(), " 0.00 ms");
}

TEST_F(TouchScreenTest, LoadAndUnloadAreOffWithoutTheirPositions) {
  start(TouchScreenSettings{std::nullopt, 9000, {}});
  wxAnyButton* load = win->button("Load/Unload");
  ASSERT_TRUE(load);
  EXPECT_FALSE(load->IsEnabled());
  // Only the load position is missing here, so the tooltip must name it and not the unload
  // position.
  EXPECT_NE(load->GetToolTipText().Find("loadPosition"), wxNOT_FOUND);
  EXPECT_EQ(load->GetToolTipText().Find("unloadPosition"), wxNOT_FOUND);
  EXPECT_EQ(win->sampleStateText().Trim().Trim(false), "Unloaded");
}

TEST_F(TouchScreenTest, LoadMovesZToTheLoadPositionAndUnloadFromThereOn) {
  start(TouchScreenSettings{6000, 9000, {}});
  wxAnyButton* load = win->button("Load/Unload");
  ASSERT_TRUE(load && load->IsEnabled());
  EXPECT_FALSE(win->sampleLoaded());
  // Z 5000 is below the load position: load.
  press(load);
  EXPECT_TRUE(zAt(6000));
  EXPECT_TRUE(win->sampleLoaded());
  EXPECT_EQ(win->sampleStateText(), wxString("       Loaded       "));
  // The event sent by press() does not flip the button, so its pressed state was set by the
  // window.
  EXPECT_TRUE(static_cast<wxBitmapToggleButton*>(load)->GetValue());
  // Exactly at the load position: unload.
  press(load);
  EXPECT_TRUE(zAt(9000));
  EXPECT_FALSE(win->sampleLoaded());
  EXPECT_EQ(win->sampleStateText(), wxString("      Unloaded      "));
  EXPECT_FALSE(static_cast<wxBitmapToggleButton*>(load)->GetValue());
}

TEST_F(TouchScreenTest, TwoObjectivesSwitchAtOnceAndMoreOfferAMenu) {
  start({}, "[objectives]\ntype = vantrel.devices.objective.ObjectiveDevice\n60x = 0.1, (0, 0, 0)\n10x = 0.65, (0, 0, 0)\n");
  auto objective = std::dynamic_pointer_cast<ObjectiveHandler>(depot().getHandlersOfType(OBJECTIVE).at(0));
  ASSERT_EQ(objective->curObjective(), "60x");
  EXPECT_EQ(win->objectiveText(), wxString("      60x      "));
  press(win->button("Change Objective"));
  // The objective changes within the press, while the text follows through events and is waited
  // for.
  EXPECT_EQ(objective->curObjective(), "10x");
  EXPECT_TRUE(pumpUntil([&] { return win->objectiveText() == wxString("      10x      "); }));
  EXPECT_TRUE(menuItems.empty());
}

TEST_F(TouchScreenTest, ThreeObjectivesOfferTheSortedMenu) {
  start({}, "[objectives]\ntype = vantrel.devices.objective.ObjectiveDevice\n60x = 0.1, (0, 0, 0)\n10x = 0.65, (0, 0, 0)\n100x = 0.065, (0, 0, 0)\n");
  press(win->button("Change Objective"));
  // In order of magnification. Sorting as plain text would put 100x first, and the configuration
  // lists 60x first.
  EXPECT_EQ(menuItems, (std::vector<std::string>{"10x", "60x", "100x"}));
}

TEST_F(TouchScreenTest, SnapNeedsALightAndACameraThenAddsATile) {
  start();
  camera->setEnabled(true);
  // The refusal is printed to standard output, so only this press is captured. The camera is on
  // but no light is.
  testing::internal::CaptureStdout();
  press(win->button("Snap Image"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Snap needs a light and a camera to opperate"), std::string::npos) << out;
  EXPECT_EQ(win->canvas()->tileCount(), 0u);

  blue->setExposureTime(Decimal(5));
  blue->setEnabled(true);
  press(win->button("Snap Image"));
  // The image arrives some time after the press, so the tile is waited for.
  ASSERT_TRUE(pumpUntil([&] { return win->canvas()->tileCount() == 1; }));
  // The one store: the mosaic window has the tile too, centred on the stage.
  EXPECT_EQ(mosaic->canvas()->tileCount(), 1u);
}

TEST_F(TouchScreenTest, ZButtonsStepAndChangeTheStep) {
  start();
  double before = stageMover::get().getPositionForAxis(2);
  double step = stageMover::get().getCurStepSizes()[2];
  EXPECT_TRUE(win->zStepText().StartsWith("Z Step"));
  press(win->button("Up"));
  EXPECT_TRUE(zAt(before + step));
  // The label shows the position with two decimals and follows the stage by events.
  EXPECT_TRUE(pumpUntil([&] { return win->zPositionText() == wxString::Format("Z Pos %5.2f", before + step); }));
  press(win->button("Inc Step"));
  double bigger = stageMover::get().getCurStepSizes()[2];
  EXPECT_GT(bigger, step);
  EXPECT_EQ(win->zStepText(), wxString::Format("Z Step %5.2f", bigger));
  press(win->button("Down"));
  // The stage is one old step above its start, and down uses the larger new step, so it ends below
  // where it began.
  EXPECT_TRUE(zAt(before + step - bigger));
  press(win->button("DecStep"));
  // One increase followed by one decrease gives back the first step size.
  EXPECT_DOUBLE_EQ(stageMover::get().getCurStepSizes()[2], step);
}

TEST_F(TouchScreenTest, DeletingTilesTogglesTheSelectionModeAndTheLabel) {
  start();
  wxAnyButton* erase = win->button("Delete tiles");
  // The same button starts and ends the mode, and its label tells what the next press will do.
  press(erase);
  EXPECT_TRUE(win->inSelectionMode());
  EXPECT_EQ(erase->GetLabel(), "Stop deleting");
  EXPECT_TRUE(static_cast<wxBitmapToggleButton*>(erase)->GetValue());
  press(erase);
  EXPECT_FALSE(win->inSelectionMode());
  EXPECT_EQ(erase->GetLabel(), "Delete tiles");
}

TEST_F(TouchScreenTest, TheCanvasMenuMarksSitesThroughTheMosaicWindow) {
  start();
  wxMouseEvent first(wxEVT_MOTION);
  first.SetEventObject(win->canvas());
  win->canvas()->ProcessWindowEvent(first);
  wxMouseEvent right(wxEVT_RIGHT_DOWN);
  right.SetEventObject(win->canvas());
  win->canvas()->ProcessWindowEvent(right);
  EXPECT_EQ(menuItems, (std::vector<std::string>{"Mark site with green marker", "Mark site with red marker",
                                                 "Mark site with blue marker", "Mark site with orange marker",
                                                 "Set mosaic tile overlap", "Toggle mosaic scale bar",
                                                 "Toggle draw primitives"}));
  size_t before = stageMover::get().getAllSites().size();
  // Called directly with the second marker colour, because the menu hook only records the entries
  // and chooses none.
  win->markSite(SITE_COLORS[1].rgb);
  EXPECT_EQ(stageMover::get().getAllSites().size(), before + 1);
  // The mosaic window's list holds one row for each site, including this one marked from the
  // touchscreen.
  EXPECT_EQ(mosaic->siteList()->GetCount(), before + 1);
}

}  // namespace
