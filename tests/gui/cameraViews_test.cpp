// The camera views window over three test cameras in the depot: views come and go with the
// cameras, live images reach the right view, and the pixel under the mouse shows in the title.
#include "vantrel/gui/camera/window.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <thread>

#include "vantrel/depot.h"
#include "guiWait.h"
#include "vantrel/events.h"
#include "vantrel/gui/camera/viewPanel.h"
#include "vantrel/gui/imageViewer/viewCanvas.h"
#include "vantrel/handlers/camera.h"

using namespace vantrel;
using namespace vantrel::gui;
using vantrel::testsupport::pumpUntil;

namespace {

// The callbacks accept every request: setEnabled answers with the state asked for, and the size is
// reported as width 64 by height 32, matching flatImage.
std::shared_ptr<CameraHandler> makeCamera(const std::string& name) {
  CameraHandler::Callbacks cb;
  cb.setEnabled = [](const std::string&, bool on) { return on; };
  cb.getImageSize = [](const std::string&) { return std::pair{64, 32}; };
  cb.getTimeBetweenExposures = [](const std::string&, bool) { return Decimal(10); };
  cb.setExposureTime = [](const std::string&, const Decimal&) {};
  cb.getExposureTime = [](const std::string&, bool) { return Decimal(10); };
  cb.getImageSizes = [](const std::string&) { return std::vector<std::string>{"64x32"}; };
  cb.setImageSize = [](const std::string&, const std::string&) {};
  cb.prepareForExperiment = [](const std::string&, const Value&) {};
  return CameraHandler::create(name, "cameras", cb, TRIGGER_BEFORE);
}

// The shape is rows first, so {32, 64} is 64 pixels wide. The pixels are filled through the raw
// pointer before the array is returned as const.
std::shared_ptr<const NdArray> flatImage(uint16_t value) {
  std::byte* raw = nullptr;
  auto a = NdArray::zeros(DType::UInt16, {32, 64}, &raw);
  auto* p = reinterpret_cast<uint16_t*>(raw);
  std::fill(p, p + 32 * 64, value);
  return a;
}

struct CameraViews : ::testing::Test {
  std::vector<std::shared_ptr<CameraHandler>> cameras;
  CamerasWindow* win = nullptr;

  void SetUp() override {
    resetDepot();
    auto device = std::make_shared<Device>("test cameras");
    for (const char* name : {"camA", "camB", "camC"}) {
      cameras.push_back(makeCamera(name));
      depot().addHandler(cameras.back(), device);
    }
    // The cameras are already in the depot at this point; the window is expected to count three.
    win = makeWindow(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return win->IsShownOnScreen(); }));
  }
  // Cameras are switched off while the window still exists to react. Destroy() only schedules the
  // deletion of a top-level window, so events are pumped until wx's window list is empty, and the
  // depot is reset last.
  void TearDown() override {
    for (auto& c : cameras)
      if (c->getIsEnabled()) c->setEnabled(false);
    win->Destroy();
    pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
    resetDepot();
  }
  // (shown views, shown views with a camera)
  std::pair<int, int> shownViews() {
    int shown = 0, withCamera = 0;
    for (ViewPanel* v : win->views())
      if (v->IsShown()) {
        ++shown;
        withCamera += v->getIsEnabled();
      }
    return {shown, withCamera};
  }
  // The view appears or goes only once events have been handled, hence the pumping. A failed
  // ASSERT leaves just this helper, and the calling test carries on.
  void setEnabledAndWait(int i, bool on) {
    cameras[i]->setEnabled(on);
    ASSERT_TRUE(pumpUntil([&] { return bool(win->viewFor(cameras[i])) == on; }));
  }
};

// With n of the three cameras on, n + 1 views show, one of them empty, but never more than 3: (1,
// 0), (2, 1), (3, 2), then (3, 3).
TEST_F(CameraViews, ViewsFollowTheEnabledCamerasWithOneEmptyView) {
  EXPECT_EQ(win->numCameras(), 3);
  EXPECT_EQ(shownViews(), (std::pair{1, 0}));
  setEnabledAndWait(0, true);
  EXPECT_EQ(shownViews(), (std::pair{2, 1}));
  EXPECT_EQ(win->viewFor(cameras[0])->selector()->GetLabel(), "camA");
  setEnabledAndWait(1, true);
  EXPECT_EQ(shownViews(), (std::pair{3, 2}));
  setEnabledAndWait(2, true);
  EXPECT_EQ(shownViews(), (std::pair{3, 3}));
  // Disabling removes the view at once, with its canvas.
  ViewPanel* view = win->viewFor(cameras[1]);
  setEnabledAndWait(1, false);
  // The panel outlives its camera: the pointer taken before disabling stays usable, and only its
  // canvas is null.
  EXPECT_EQ(view->canvas(), nullptr);
  EXPECT_EQ(view->selector()->GetLabel(), "No camera");
  EXPECT_EQ(shownViews(), (std::pair{3, 2}));
}

TEST_F(CameraViews, LiveImagesReachTheirCamerasViewAndItsScaling) {
  setEnabledAndWait(0, true);
  setEnabledAndWait(1, true);
  EXPECT_THROW(
      {
        try {
          getCameraScaling(cameras[2]);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Tried to get camera scalings for non-active camera [camC]");
          // Rethrown so that EXPECT_THROW still sees the exception after its text has been
          // compared.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(getImageForCamera(cameras[2]), nullptr);
  // Published from a camera thread; the newest image ends up on screen.
  std::thread([] {
    for (uint16_t v = 1; v <= 20; ++v) events::publish("new image camA", {Value(flatImage(v * 100)), Value(0.5)});
  }).join();
  // The last image holds 20 * 100 = 2000. The test waits for that value alone, so earlier images
  // may be skipped on the way to the screen.
  ASSERT_TRUE(pumpUntil([&] {
    auto img = getImageForCamera(cameras[0]);
    return img && img->as<uint16_t>()[0] == 2000;
  }));
  EXPECT_EQ(getImageForCamera(cameras[1]), nullptr);
  auto [black, white] = getCameraScaling(cameras[0]);
  EXPECT_GE(black, 100);  // the first image shown set the points; later ones keep them
  // A flat image has equal minimum and maximum, so both points fall on one value. Which image was
  // shown first depends on timing, so the test fixes only the lower bound of 100.
  EXPECT_EQ(black, white);
  EXPECT_EQ(getRelativeCameraScaling(cameras[0]), (std::pair{0.0, 1.0}));
  // Disabling with images still arriving discards them and never touches the dead canvas.
  std::thread publisher([] {
    for (int i = 0; i < 200; ++i) events::publish("new image camA", {Value(flatImage(7)), Value(0.5)});
  });
  // The publisher is joined only after this call, so images can arrive before, during and after
  // the removal of the view.
  setEnabledAndWait(0, false);
  publisher.join();
  // The condition can't come true, and the result is ignored: the call just gives leftover events
  // a chance to be handled before the final check.
  pumpUntil([] { return false; }, std::chrono::seconds(0));
  EXPECT_EQ(getImageForCamera(cameras[0]), nullptr);
}

TEST_F(CameraViews, PixelInfoShowsInTheTitle) {
  events::publish("image pixel info", {Value::tuple({3, 1}), Value(-13.7)});
  ASSERT_TRUE(pumpUntil([&] { return win->GetTitle() != "Camera views"; }));
  // The value is cut towards zero: -13.7 shows as -13, where rounding or flooring would give -14.
  EXPECT_EQ(win->GetTitle(), "Camera views    (3, 1): -13");
}

}  // namespace
