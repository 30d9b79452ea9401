// The value log viewer on files written by the program's own value loggers and on broken ones:
// what the tree shows, what is plotted on which axis, files followed as they grow or vanish, and
// the context menu.
#include "vantrel/gui/valueLogViewer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "guiWait.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/util/files.h"
#include "vantrel/util/valueLogger.h"

namespace vantrel::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::system_clock;

// The answer given to the next message dialogs, and the last question asked.
int gAnswer = wxID_NO;
// Stays set from one dialog to the next, so a test that must prove a new question was asked clears
// it first.
wxString gAsked;
// SetUp installs this as the modal hook, so a dialog is answered at once instead of waiting for a
// user. The cast is to a reference: a dialog that is not a wxMessageDialog throws std::bad_cast
// rather than being answered.
int answerDialog(wxDialog& dialog) {
  gAsked = dynamic_cast<wxMessageDialog&>(dialog).GetMessage();
  return gAnswer;
}

// Flattens a menu into its labels in order, with "---" for a separator, so that one ElementsAre
// checks entries, order and grouping together. GetItemLabelText leaves out mnemonics and
// accelerators.
std::vector<std::string> entries(wxMenu& menu) {
  std::vector<std::string> out;
  for (wxMenuItem* item : menu.GetMenuItems())
    out.push_back(item->IsSeparator() ? "---" : item->GetItemLabelText().utf8_string());
  return out;
}

// Sends the command event straight to the menu, without popping it up. The first entry with the
// label is taken; if there is none the test is marked failed but runs on.
void choose(wxMenu& menu, const std::string& label) {
  for (wxMenuItem* item : menu.GetMenuItems())
    if (item->GetItemLabelText().utf8_string() == label) {
      wxCommandEvent event(wxEVT_MENU, item->GetId());
      menu.ProcessEvent(event);
      return;
    }
  ADD_FAILURE() << "no entry " << label;
}

// Gives each test a fresh directory and a shown viewer, with dialogs answered by answerDialog.
class ValueLogViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart; what an earlier process
    // with the same id left behind is deleted next.
    dir = fs::temp_directory_path() / ("vantrel-logviewer-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    files::initialize(dir / "data", dir);
    setModalHook(answerDialog);
    viewer = new ValueLogViewer();
    viewer->Show();
    testsupport::pumpPending();
  }
  void TearDown() override {
    // Destroy sends no close event, so the "Exit?" question does not come up here. A top-level
    // window is deleted only once events run, hence the pump before the directory is removed.
    setModalHook(nullptr);
    viewer->Destroy();
    testsupport::pumpPending();
    fs::remove_all(dir);
  }
  // The temporary stream closes at the end of its statement, so the whole text is in the file
  // before the path is returned. Binary mode keeps the line ends as given.
  fs::path write(const std::string& name, const std::string& text) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Goes from the column's tree item to its trace id and on to the plot's model. The result is
  // null while the column is not plotted; look it up again after a change instead of keeping the
  // pointer.
  const Trace* traceOf(const fs::path& file, const std::string& column) {
    return viewer->plot()->model().trace(viewer->traceOf(viewer->columnItem(file, column)));
  }

  // As a user's click: the viewer answers once the tree is done with it.
  void select(const wxTreeItemId& item) {
    viewer->tree()->SelectItem(item);
    testsupport::pumpPending();
  }
  void unselect(const wxTreeItemId& item) {
    viewer->tree()->UnselectItem(item);
    testsupport::pumpPending();
  }

  fs::path dir;
  ValueLogViewer* viewer = nullptr;
};

// Ten rows a second apart from `start`: "a" counts up, "b" counts down.
void logRows(ValueLogger& logger, Clock::time_point start, int from, int count) {
  // The row number is both the value and the offset in seconds, so a later call carries on the
  // same series: from 10 with count 3 adds 10, 11 and 12 at start + 10 s to start + 12 s.
  for (int i = from; i < from + count; ++i)
    logger.log({Value(double(i)), Value(-double(i))}, start + std::chrono::seconds(i));
}

TEST_F(ValueLogViewerTest, ShowsTwoFilesOnTwoAxesAndSwapsAColumn) {
  const auto start = Clock::now() - std::chrono::hours(1);
  ValueLogger stage("stage", std::vector<std::string>{"a", "b"});
  // No column names are given here, which is why the column is looked up as "col1" below.
  ValueLogger pi("pi board");
  logRows(stage, start, 0, 10);
  for (int i = 0; i < 5; ++i) pi.log(Value(40.0 + i), start + std::chrono::seconds(2 * i));

  // With false the files are read and plotted without being selected; with true, as in the broken
  // files test, that waits for a selection.
  viewer->addFiles({stage.path(), pi.path(), stage.path()}, false);
  testsupport::pumpPending();
  wxTreeCtrl* tree = viewer->tree();
  EXPECT_EQ(tree->GetChildrenCount(tree->GetRootItem(), false), 2u) << "a file already shown is not added twice";
  EXPECT_EQ(tree->GetItemText(viewer->fileItem(stage.path())).utf8_string(), stage.path().stem().string());
  ASSERT_TRUE(viewer->columnItem(pi.path(), "col1").IsOk()) << "a file without a header names its columns";

  // Both files are read and all their columns plotted, each in a colour of its own.
  const Trace* piTrace = traceOf(pi.path(), "col1");
  ASSERT_NE(piTrace, nullptr);
  EXPECT_THAT(piTrace->ys, ElementsAre(40, 41, 42, 43, 44));
  ASSERT_NE(traceOf(stage.path(), "a"), nullptr);
  ASSERT_NE(traceOf(stage.path(), "b"), nullptr);
  EXPECT_EQ(viewer->plot()->model().traces().size(), 3u);
  EXPECT_NE(traceOf(stage.path(), "a")->colour, traceOf(stage.path(), "b")->colour);
  EXPECT_NE(traceOf(stage.path(), "a")->colour, traceOf(pi.path(), "col1")->colour);
  // Rows 0 and 3 were logged three seconds apart, so x counts in seconds.
  EXPECT_DOUBLE_EQ(traceOf(stage.path(), "b")->xs[3] - traceOf(stage.path(), "b")->xs[0], 3);

  // "b" moves to the right axis, keeping its colour; its square shows "R".
  wxTreeItemId b = viewer->columnItem(stage.path(), "b");
  // Copied by value, so the comparison after the swap does not depend on the old trace still
  // existing.
  const Rgb colour = traceOf(stage.path(), "b")->colour;
  std::unique_ptr<wxMenu> menu = viewer->contextMenu(b);
  EXPECT_THAT(entries(*menu), ElementsAre("swap y-axis", "---", "remove all"));
  choose(*menu, "swap y-axis");
  EXPECT_EQ(traceOf(stage.path(), "b")->axis, YAxis::Right);
  EXPECT_EQ(traceOf(stage.path(), "b")->colour, colour);
  const auto& colours = defaultTraceColours();
  // The tree image is chosen by the colour's place in the default palette together with the axis,
  // so the index is worked back from the trace's colour.
  const size_t index = size_t(std::find(colours.begin(), colours.end(), colour) - colours.begin());
  EXPECT_EQ(tree->GetItemImage(b), ValueLogViewer::imageFor(index, YAxis::Right));
  ViewRanges view = viewer->plot()->model().view();
  // "b" ends at -9 and "a" at 9, so each axis has to reach past 8.9 on its side to hold its
  // column.
  EXPECT_LT(view.right.lo, -8.9);
  EXPECT_GT(view.left.hi, 8.9);

  // Deselecting a column takes its line away and clears its square.
  unselect(viewer->columnItem(stage.path(), "a"));
  EXPECT_EQ(traceOf(stage.path(), "a"), nullptr);
  EXPECT_EQ(tree->GetItemImage(viewer->columnItem(stage.path(), "a")), 0);
  EXPECT_EQ(viewer->plot()->model().traces().size(), 2u);
}

TEST_F(ValueLogViewerTest, FollowsAGrowingFileWithExactlyItsNewPoints) {
  const auto start = Clock::now() - std::chrono::hours(1);
  ValueLogger stage("stage", std::vector<std::string>{"a", "b"});
  logRows(stage, start, 0, 10);
  viewer->addFiles({stage.path()}, false);
  testsupport::pumpPending();
  ASSERT_EQ(traceOf(stage.path(), "a")->ys.size(), 10u);

  // Nothing was logged since the first read, so a second pass must not add the ten rows again.
  viewer->followFiles();
  EXPECT_EQ(traceOf(stage.path(), "a")->ys.size(), 10u);
  logRows(stage, start, 10, 3);
  viewer->followFiles();
  EXPECT_THAT(traceOf(stage.path(), "a")->ys, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));
  EXPECT_EQ(traceOf(stage.path(), "b")->ys.back(), -12);
  EXPECT_GT(viewer->plot()->model().view().left.hi, 11.9) << "the axis follows the data";

  // And by itself, within the timer's second.
  logRows(stage, start, 13, 1);
  // The trace is looked up afresh at each poll, and followFiles is not called: 13 points plus the
  // new row make 14.
  EXPECT_TRUE(testsupport::pumpUntil([&] { return traceOf(stage.path(), "a")->ys.size() == 14; }));
}

TEST_F(ValueLogViewerTest, BrokenFilesAreMarkedAndTheViewerGoesOn) {
  const fs::path missing = dir / "missing.log";
  const fs::path headerOnly = write("header only.log", "timestamp;t\n");
  // Column "t" should give three points, 1, a gap and 3, as "rubbish" yields no row; "none" never
  // has a value.
  const fs::path gaps = write("gaps.log",
                              "timestamp;t;none\n"
                              "2026-12-17T10:00:00;1;\n"
                              "rubbish\n"
                              "2026-12-17T10:00:01;;\n"
                              "2026-12-17T10:00:02;3;\n");
  const fs::path vanishing = write("vanishing.log", "timestamp;v\n2026-12-17T10:00:00;1\n2026-12-17T10:00:01;2\n");

  ::testing::internal::CaptureStderr();
  viewer->addFiles({missing, headerOnly, gaps, vanishing}, true);
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("Could not open " + missing.string() + ".\n"));
  EXPECT_FALSE(viewer->fileItem(missing).IsOk());
  EXPECT_TRUE(viewer->plot()->model().traces().empty()) << "deferred files are read when chosen";

  wxTreeCtrl* tree = viewer->tree();
  select(viewer->fileItem(headerOnly));
  EXPECT_EQ(viewer->stateOf(viewer->fileItem(headerOnly)), "empty");
  // The viewer itself takes back the selection of a file that has nothing to plot.
  EXPECT_FALSE(tree->IsSelected(viewer->fileItem(headerOnly)));

  select(viewer->fileItem(gaps));
  EXPECT_EQ(viewer->stateOf(viewer->columnItem(gaps, "none")), "empty") << "a column of gaps only";
  const Trace* t = traceOf(gaps, "t");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->ys.size(), 3u) << "the unreadable line is skipped";
  EXPECT_TRUE(std::isnan(t->ys[1])) << "an empty cell is a gap";

  select(viewer->fileItem(vanishing));
  ASSERT_NE(traceOf(vanishing, "v"), nullptr);
  fs::remove(vanishing);
  viewer->followFiles();
  EXPECT_EQ(viewer->stateOf(viewer->fileItem(vanishing)), "error");
  EXPECT_NE(traceOf(vanishing, "v"), nullptr) << "what was read stays shown";

  // The header-only file gains rows and turns normal again.
  std::ofstream(headerOnly, std::ios::app) << "2026-12-17T10:00:00;1\n2026-12-17T10:00:01;2\n2026-12-17T10:00:02;3\n";
  // The vanished file is still in the tree, so this pass also shows that one failing file does not
  // keep the others from being followed.
  viewer->followFiles();
  EXPECT_EQ(viewer->stateOf(viewer->fileItem(headerOnly)), "normal");
  select(viewer->columnItem(headerOnly, "t"));
  EXPECT_NE(traceOf(headerOnly, "t"), nullptr);
}

TEST_F(ValueLogViewerTest, RemovingAsksFirstAndClosingAsksToExit) {
  const fs::path a = write("a.log", "timestamp;x\n2026-12-17T10:00:00;1\n2026-12-17T10:00:01;2\n");
  const fs::path b = write("b.log", "timestamp;y\n2026-12-17T10:00:00;3\n2026-12-17T10:00:01;4\n");
  viewer->addFiles({a, b}, false);
  testsupport::pumpPending();
  std::unique_ptr<wxMenu> menu = viewer->contextMenu(viewer->fileItem(a));
  EXPECT_THAT(entries(*menu), ElementsAre("remove", "remove all"));
  // The prepared answer is still wxID_NO here, yet the file goes: removing a single file does not
  // depend on a confirmation.
  choose(*menu, "remove");
  EXPECT_FALSE(viewer->fileItem(a).IsOk());
  EXPECT_EQ(viewer->plot()->model().traces().size(), 1u);

  gAnswer = wxID_NO;
  menu = viewer->contextMenu(viewer->fileItem(b));
  choose(*menu, "remove all");
  EXPECT_EQ(gAsked, "Remove all data sources?");
  EXPECT_TRUE(viewer->fileItem(b).IsOk());
  gAnswer = wxID_YES;
  // The same menu is used again: answering no left both the file and the menu's entries working.
  choose(*menu, "remove all");
  EXPECT_FALSE(viewer->fileItem(b).IsOk());
  EXPECT_TRUE(viewer->plot()->model().traces().empty());

  gAnswer = wxID_NO;
  // Cleared so that the text checked below can only come from the question Close asks; answering
  // no must leave the window open.
  gAsked.clear();
  viewer->Close();
  testsupport::pumpPending();
  EXPECT_EQ(gAsked, "Exit?");
  EXPECT_TRUE(viewer->IsShown());
}

}  // namespace
}  // namespace vantrel::gui
