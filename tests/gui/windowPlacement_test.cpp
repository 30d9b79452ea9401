// Window positions restored from the user settings land on a current screen.
#include "vantrel/gui/windowPlacement.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/display.h>
#include <wx/frame.h>

#include <fmt/format.h>

#include <filesystem>

#include "guiWait.h"
#include "vantrel/util/literal.h"
#include "vantrel/util/userConfig.h"

using namespace vantrel;
using namespace vantrel::gui;
using vantrel::testsupport::pumpPending;
namespace fs = std::filesystem;

namespace {

// Keeps each test's settings in a directory of its own and destroys the frames it made, pumping
// events so that they are gone before the settings are reset.
class WindowPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("vantrel-placement-" + std::to_string(getpid()));
    fs::remove_all(home);
    userConfig::initialize(home);
  }
  void TearDown() override {
    for (wxFrame* f : frames) f->Destroy();
    pumpPending();
    userConfig::reset();
    fs::remove_all(home);
  }
  // Shows a frame of 300 by 200 at the given place and remembers it for TearDown, so tests need
  // not destroy it.
  wxFrame* frame(const char* title, wxPoint at) {
    auto* f = new wxFrame(nullptr, wxID_ANY, title, at, wxSize(300, 200));
    f->Show();
    frames.push_back(f);
    return f;
  }
  // The whole frame has to fit in the client area, not just its corner.
  static bool onPrimary(wxFrame* f) { return wxDisplay().GetClientArea().Contains(f->GetRect()); }

  fs::path home;
  std::vector<wxFrame*> frames;
};

TEST_F(WindowPlacementTest, StoredAndDefaultPlacesOffEveryScreenComeBackOnThePrimary) {
  wxRect screen = wxDisplay().GetGeometry();
  // The first place lies beyond the right and bottom edges: on a 1280 by 1024 screen at the
  // origin, GetRight() is 1279 and GetBottom() 1023, which gives (1779, 1323). The second has a
  // fraction and so is no pixel position.
  userConfig::setValue("WindowPositions",
                       parseLiteral(fmt::format("{{'from a larger screen': ({}, {}), 'half a pixel': (100.5, 100),"
                                                " 'kept': (120, 140)}}",
                                                screen.GetRight() + 500, screen.GetBottom() + 300)));
  wxFrame* larger = frame("from a larger screen", wxPoint(50, 50));
  // This frame has no stored place; it is off the screen only because it was created there.
  wxFrame* farRight = frame("default far right", wxPoint(screen.GetRight() + 480, 65));
  wxFrame* halfPixel = frame("half a pixel", wxPoint(60, 70));
  wxFrame* kept = frame("kept", wxPoint(10, 10));
  // Checked as placed, before the toolkit hears back from a window manager: one may reparent the
  // frames and report other places in its own time.
  const wxPoint halfPixelBefore = halfPixel->GetPosition();
  // The complaint about the unfit entry goes to stderr, so the output is captured around the call.
  testing::internal::CaptureStderr();
  restoreWindowPositions();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(onPrimary(larger)) << larger->GetRect().x << ", " << larger->GetRect().y;
  EXPECT_TRUE(onPrimary(farRight)) << farRight->GetRect().x << ", " << farRight->GetRect().y;
  EXPECT_EQ(farRight->GetPosition().y, 65) << "moved only as far as needed";
  EXPECT_EQ(kept->GetPosition(), wxPoint(120, 140));
  EXPECT_EQ(halfPixel->GetPosition(), halfPixelBefore) << "an unfit stored place is ignored";
  EXPECT_NE(err.find("'WindowPositions' entry 'half a pixel'"), std::string::npos) << err;
}

// Seeds a place for a viewer to show both halves: restoring leaves the viewer alone, and storing
// drops the seeded entry while adding one for the ordinary window.
TEST_F(WindowPlacementTest, FileViewersPlacesAreNeitherStoredNorRestored) {
  userConfig::setValue("WindowPositions", parseLiteral("{'Viewer for /data/a.mrc': (300, 300)}"));
  wxFrame* viewer = frame("Viewer for /data/a.mrc", wxPoint(40, 40));
  frame("Vantrel", wxPoint(20, 30));
  pumpPending();
  restoreWindowPositions();
  // Not moved to its stored place (a window manager may report its own place for it by now).
  EXPECT_NE(viewer->GetPosition(), wxPoint(300, 300));
  storeWindowPositions();
  Value stored = userConfig::getValue("WindowPositions");
  EXPECT_EQ(stored.get("Viewer for /data/a.mrc"), nullptr) << stored.repr();
  EXPECT_NE(stored.get("Vantrel"), nullptr) << stored.repr();
}

}  // namespace
