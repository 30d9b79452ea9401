// The SIM intensity profile window driven as a user would: a file loaded as "Open" does, the
// bead moved and found with the keys, "Go" and Enter plotting the profiles, fewer phases, and
// files that cannot be read or are not bead stacks.
#include "vantrel/gui/intensityProfiler.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "childProcess.h"
#include "guiWait.h"
#include "testPaths.h"
#include "util/beadStack.h"
#include "util/mrcTestArrays.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/plot/plotPanel.h"
#include "xWindows.h"

namespace vantrel::gui {
namespace {

using testsupport::pumpPending;

// Dialogs answered in place of a person: their titles and texts are kept, file dialogs are
// cancelled (files are loaded as "Open" does after its dialog).
std::vector<std::string> gDialogs;

int answer(wxDialog& dialog) {
  if (auto* files = dynamic_cast<wxFileDialog*>(&dialog)) {
    gDialogs.push_back("file dialog: " + files->GetMessage().utf8_string());
    return wxID_CANCEL;
  }
  auto* box = dynamic_cast<wxMessageDialog*>(&dialog);
  gDialogs.push_back(dialog.GetTitle().utf8_string() + ": " + (box ? box->GetMessage().utf8_string() : "?"));
  return wxID_OK;
}

class IntensityProfilerWindow : public testing::Test {
 protected:
  void SetUp() override {
    gDialogs.clear();
    setModalHook(answer);
    bead.write(dir / "bead.mrc");
    frame = intensityProfilerWindow::makeWindow(nullptr);
    frame->Show();
    pumpPending();
  }
  void TearDown() override {
    frame->Destroy();
    pumpPending();
    setModalHook(nullptr);
  }

  void press(int key, bool shift = false) {
    wxKeyEvent e(wxEVT_KEY_DOWN);
    e.m_keyCode = key;
    e.SetShiftDown(shift);
    e.SetEventObject(frame->imageCanvas());
    frame->imageCanvas()->GetEventHandler()->ProcessEvent(e);
    pumpPending();
  }
  void go() {
    wxCommandEvent e(wxEVT_TOOL, IntensityProfilerFrame::GO_TOOL);
    e.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(e);
    pumpPending();
  }
  void setPhases(int n) {
    frame->phasesControl()->SetValue(n);
    wxSpinEvent e(wxEVT_SPINCTRL, frame->phasesControl()->GetId());
    e.SetPosition(n);
    e.SetEventObject(frame->phasesControl());
    frame->phasesControl()->GetEventHandler()->ProcessEvent(e);
  }
  BeadCentre centre() { return frame->profiler().getBeadCentre().value_or(BeadCentre{-1, -1}); }
  const PlotModel& plotted() { return frame->plot()->model(); }
  std::string status(int field = 0) { return frame->statusText(field).utf8_string(); }

  testsupport::ScratchDir dir;
  testsupport::BeadStack bead;
  IntensityProfilerFrame* frame = nullptr;
};

TEST_F(IntensityProfilerWindow, KeysMoveAndFindTheBeadAndGoPlotsTheProfiles) {
  EXPECT_EQ(frame->GetTitle(), "SIM intensity profile");
  EXPECT_EQ(status(), INTENSITY_PROFILER_HELP);
  EXPECT_EQ(frame->phasesControl()->GetValue(), 5);
  EXPECT_EQ(frame->phasesControl()->GetMin(), 1);
  EXPECT_EQ(frame->phasesControl()->GetMax(), 5);
  EXPECT_EQ(frame->boxControl()->GetValue(), 25);
  EXPECT_EQ(frame->imageCanvas()->GetSize(), wxSize(512, 512));
  go();
  EXPECT_EQ(status(), "No data loaded.");
  EXPECT_TRUE(plotted().traces().empty());

  frame->openFile();
  EXPECT_EQ(gDialogs, std::vector<std::string>{"file dialog: Open"});
  EXPECT_EQ(status(), "Cancelled - no data loaded.");
  EXPECT_FALSE(frame->profiler().hasData());
  ASSERT_TRUE(frame->loadFile(dir / "bead.mrc"));
  EXPECT_EQ(status(), INTENSITY_PROFILER_HELP);
  EXPECT_EQ(centre(), (BeadCentre{30, 34}));
  EXPECT_EQ(frame->boxControl()->GetValue(), 6) << "the box of a 64-pixel image";
  ASSERT_TRUE(frame->shownImage().IsOk());
  EXPECT_EQ(frame->shownImage().GetWidth(), 64);
  EXPECT_EQ(frame->shownImage().GetRed(30, 34), 255) << "the bead is the brightest of the projection";

  press(WXK_RIGHT);
  EXPECT_EQ(centre(), (BeadCentre{31, 34}));
  press(WXK_DOWN, true);
  EXPECT_EQ(centre(), (BeadCentre{31, 40}));
  press(WXK_UP);
  EXPECT_EQ(centre(), (BeadCentre{31, 39}));
  press(WXK_SPACE);
  EXPECT_EQ(centre(), (BeadCentre{30, 34})) << "found again around the moved centre";
  press(WXK_LEFT, true);
  press(WXK_LEFT, true);
  press(WXK_LEFT, true);
  EXPECT_EQ(centre(), (BeadCentre{12, 34}));
  press(WXK_NUMPAD0, true);
  EXPECT_EQ(centre(), (BeadCentre{30, 34})) << "Shift searches the central region";
  press(WXK_PAGEUP, true);
  EXPECT_EQ(frame->boxControl()->GetValue(), 12);
  EXPECT_EQ(frame->profiler().getHalfWidth(), 12);
  press(WXK_PAGEDOWN);
  EXPECT_EQ(frame->profiler().getHalfWidth(), 11);

  press(WXK_RETURN);
  ASSERT_EQ(plotted().traces().size(), 4u);
  EXPECT_EQ(plotted().title, "Intensity profiles");
  EXPECT_EQ(plotted().xLabel, "Z");
  EXPECT_EQ(plotted().yLabel, "counts");
  const Rgb colours[] = {{255, 0, 0}, {255, 0, 0}, {0, 128, 0}, {0, 0, 255}};
  for (size_t i = 0; i < 4; ++i) {
    const Trace& t = plotted().traces()[i];
    SCOPED_TRACE(t.label);
    EXPECT_EQ(t.colour, colours[i]);
    EXPECT_EQ(t.style, i == 1 ? LineStyle::Dotted : LineStyle::Solid);
    ASSERT_EQ(t.xs.size(), size_t(bead.zSteps - 1)) << "the first Z step is left out";
    EXPECT_NEAR(t.xs.front(), bead.zSize, 1e-6);
  }
  const IntensityResults& r = *frame->profiler().results();
  const size_t focus = size_t(bead.focusStep);
  EXPECT_NEAR(r.mag[1][focus] / r.mag[0][focus] / bead.m1, 1.0, 0.05);
  EXPECT_DOUBLE_EQ(plotted().traces()[2].ys[focus - 1], r.mag[1][focus]);

  // A click on the plot names the point in the second field.
  const PlotGeometry g = frame->plot()->geometry();
  const wxPoint at(int(g.pixelX(1.0)), int(g.pixelY(r.mag[1][focus], YAxis::Left)));
  for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
    wxMouseEvent e(type);
    e.SetPosition(at);
    e.SetEventObject(frame->plot()->canvas());
    frame->plot()->canvas()->GetEventHandler()->ProcessEvent(e);
  }
  double z = 0, counts = 0;
  ASSERT_EQ(std::sscanf(status(1).c_str(), "Z: %lf,  counts: %lf", &z, &counts), 2) << status(1);
  EXPECT_NEAR(z, 1.0, 0.05);
  EXPECT_NEAR(counts / r.mag[1][focus], 1.0, 0.05);

  // "Go" with three phases (75 planes make 25 steps): no second order, and the status says so.
  setPhases(3);
  go();
  EXPECT_EQ(plotted().traces().size(), 3u);
  EXPECT_NE(status().find("order 2 not separated"), std::string::npos) << status();
  // Four phases do not divide 75 planes.
  setPhases(4);
  go();
  EXPECT_EQ(gDialogs.back(), "SIM intensity profile: Not a SIM bead stack: 75 planes are not a multiple of 4 phases.");
  EXPECT_EQ(status(), "Not a SIM bead stack: 75 planes are not a multiple of 4 phases.");

  // Opening again clears the plot; a click on the image sets the bead there.
  EXPECT_TRUE(frame->loadFile(dir / "bead.mrc"));
  EXPECT_TRUE(plotted().traces().empty());
  const double s = frame->imageScale();
  frame->clickImage(wxPoint(int(20.5 * s), int(10.5 * s)));
  EXPECT_EQ(centre(), (BeadCentre{20, 10}));
}

TEST_F(IntensityProfilerWindow, FilesThatCannotBeReadOrAreNotStacksAreReportedAndTheWindowGoesOn) {
  { std::ofstream(dir / "notes.mrc") << "not an image\n"; }
  const std::string ioError = "IO Error: Could not open data file: it may have been moved or deleted.";
  EXPECT_FALSE(frame->loadFile(dir / "notes.mrc"));
  EXPECT_FALSE(frame->loadFile(dir / "missing.mrc"));
  EXPECT_EQ(gDialogs, (std::vector<std::string>{ioError, ioError}));
  EXPECT_FALSE(frame->shownImage().IsOk());
  go();
  EXPECT_EQ(status(), "No data loaded.");

  // A good file, then a bad one: the good one stays.
  ASSERT_TRUE(frame->loadFile(dir / "bead.mrc"));
  EXPECT_FALSE(frame->loadFile(dir / "notes.mrc"));
  EXPECT_EQ(*frame->profiler().dataSource(), dir / "bead.mrc");
  EXPECT_EQ(centre(), (BeadCentre{30, 34}));
  // Moved away after opening: "Go" and the bead search report it.
  std::filesystem::rename(dir / "bead.mrc", dir / "moved.mrc");
  gDialogs.clear();
  go();
  press(WXK_SPACE);
  EXPECT_EQ(gDialogs, (std::vector<std::string>{ioError, ioError}));
  EXPECT_TRUE(plotted().traces().empty());

  // Too few planes for two Z steps: said on opening and on "Go".
  testsupport::writeStack(dir / "flat.mrc", 5, 32, 32, [](int, int, int) { return 1.0f; });
  gDialogs.clear();
  ASSERT_TRUE(frame->loadFile(dir / "flat.mrc"));
  go();
  const std::string tooFew = "Not a SIM bead stack: 5 planes hold fewer than two Z steps of 5 phases.";
  EXPECT_EQ(gDialogs, (std::vector<std::string>{"SIM intensity profile: " + tooFew, "SIM intensity profile: " + tooFew}));
  EXPECT_EQ(status(), tooFew);
  EXPECT_TRUE(plotted().traces().empty());
}

// The program of its own: opened on a file, and on one it cannot read, whose message is answered
// before the window is closed; both end with status 0.
TEST(SimProfilerProgram, OpensOnItsFileOrReportsItAndClosesCleanly) {
  testsupport::ScratchDir dir;
  testsupport::BeadStack{}.write(dir / "bead.mrc");
  { std::ofstream(dir / "notes.mrc") << "not an image\n"; }
  const std::filesystem::path home = dir / "home";
  std::filesystem::create_directories(home);
  const std::string program = testsupport::programPath("vantrel-simprofiler");
  for (const char* file : {"bead.mrc", "notes.mrc"}) {
    SCOPED_TRACE(file);
    testsupport::Child child = testsupport::launch({program, (dir / file).string()}, home);
    ASSERT_GT(child.pid, 0);
    if (std::string(file) == "notes.mrc")
      EXPECT_TRUE(testsupport::closeWindowWhenShown(INTENSITY_IO_ERROR_TITLE, std::chrono::seconds(60)))
          << "no message about the file";
    ASSERT_TRUE(testsupport::closeWindowWhenShown(INTENSITY_PROFILER_TITLE, std::chrono::seconds(60)))
        << "the window never appeared";
    std::optional<int> status = child.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the program did not end when its window was closed";
    EXPECT_EQ(*status, 0);
  }
}

}  // namespace
}  // namespace vantrel::gui
