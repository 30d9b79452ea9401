// The window menu, the shell window's Ctrl+P and the progress dialog that workers drive.
#include "vantrel/gui/windowMenu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/weakref.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "guiWait.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/gui/ioBoardPanels.h"
#include "vantrel/gui/keyboard.h"
#include "vantrel/gui/progressDialog.h"
#include "vantrel/gui/shellWindow.h"
#include "vantrel/gui/valueLogViewerLaunch.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/util/files.h"
#include "vantrel/util/valueLogger.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A menu's entries as "label" (submenus as "label > entry | entry"), disabled ones marked "(off)".
std::vector<std::string> entries(wxMenu& menu) {
  std::vector<std::string> out;
  for (wxMenuItem* item : menu.GetMenuItems()) {
    if (item->IsSeparator()) {
      out.push_back("---");
      continue;
    }
    std::string text = item->GetItemLabelText().utf8_string();
    if (wxMenu* sub = item->GetSubMenu()) {
      std::string inner;
      // A submenu goes through this same function, so its entries come out as one joined string,
      // e.g. "Vantrel shell > Show/Hide | Move to mouse".
      for (const std::string& e : entries(*sub)) inner += (inner.empty() ? "" : " | ") + e;
      text += " > " + inner;
    }
    if (!item->IsEnabled()) text += " (off)";
    out.push_back(text);
  }
  return out;
}

// The entry of `menu` whose text, as shown, is `label`.
wxMenuItem* entry(wxMenu& menu, const std::string& label) {
  for (wxMenuItem* item : menu.GetMenuItems())
    if (item->GetItemLabelText().utf8_string() == label) return item;
  // Null tells the caller that no entry has this text; the match is exact, and the first of
  // several equal entries wins.
  return nullptr;
}

// Chooses the entry `label` of the submenu `submenu` (or of the menu itself when empty).
void choose(wxMenu& menu, const std::string& submenu, const std::string& label) {
  wxMenu* in = &menu;
  if (!submenu.empty()) {
    wxMenuItem* sub = entry(menu, submenu);
    // A fatal assertion only leaves this helper: the calling test records the failure and carries
    // on with its next statement.
    ASSERT_TRUE(sub && sub->GetSubMenu()) << submenu;
    in = sub->GetSubMenu();
  }
  wxMenuItem* item = entry(*in, label);
  ASSERT_NE(item, nullptr) << label;
  // The command carries the item's id and is handed to the top menu even when the item sits in a
  // submenu. The handler therefore has to be reachable from the top menu, and nothing needs to pop
  // up on the screen.
  wxCommandEvent event(wxEVT_MENU, item->GetId());
  menu.ProcessEvent(event);
}

// Looks a top-level window up by its exact title and returns null if there is none. Destroy() on a
// top-level window only schedules the deletion, so a window on its way out can still be in the
// list; it is skipped here.
wxTopLevelWindow* findWindow(const wxString& title) {
  for (wxWindow* w : wxTopLevelWindows)
    if (w->GetLabel() == title && !w->IsBeingDeleted()) return dynamic_cast<wxTopLevelWindow*>(w);
  return nullptr;
}

// Gives each test a scratch home, a shown primary window, a shell window that starts hidden, a
// shown viewer and a frame that is never shown. The menu learns of the first two through
// windowLists(), while the other frames are left for it to find by itself.
class WindowMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("vantrel-windowmenu-" + std::to_string(getpid()));
    // The process id keeps concurrent runs apart, but ids are reused, so leftovers of an earlier
    // run are removed first.
    fs::remove_all(home);
    fs::create_directories(home);
    userConfig::initialize(home);
    files::initialize(home / "data", home / "logs");  // the boards' value logs go there
    primary = new wxFrame(nullptr, wxID_ANY, "Main controls of a rather long titled window that goes on and on");
    primary->Show();
    shell = shellWindow::makeWindow(primary);
    // The toggling tests count on this: their first Show/Hide or Ctrl+P must show the window and
    // store 1.
    shell->Hide();
    viewer = new wxFrame(nullptr, wxID_ANY, "Viewer for a&b.mrc");
    viewer->Show();
    hidden = new wxFrame(nullptr, wxID_ANY, "Hidden helper");
    windowLists().primary = [this] { return std::vector<wxWindow*>{primary}; };
    windowLists().secondary = [this] { return std::vector<wxWindow*>{shell}; };
  }
  void TearDown() override {
    // The list functions capture this fixture, so they are dropped before its windows are
    // destroyed.
    windowLists() = {};
    for (wxWindow* w : {primary, viewer, hidden}) w->Destroy();
    shell->Destroy();
    // The frames are deleted only once events are processed, so that is done before the depot and
    // the settings they might still use are reset.
    testsupport::pumpPending();
    resetDepot();
    userConfig::reset();
    fs::remove_all(home);
  }
  fs::path home;
  wxFrame* primary = nullptr;
  ShellWindow* shell = nullptr;
  wxFrame* viewer = nullptr;
  wxFrame* hidden = nullptr;
};

// Checks the complete menu in order, then chooses one entry of a submenu and one of the menu
// itself to see that both reach their handlers.
TEST_F(WindowMenu, ListsTheWindowsAndTheDebugWindows) {
  installIoBoardPanels();
  // Nothing listens on port 1: the board starts unavailable, which does not stop the depot.
  testsupport::buildDepot(
      "[pi board]\ntype = vantrel.devices.piDIO.RaspberryPi\nipaddress = 127.0.0.1\nport = 1\n"
      "lines = a,b,c,d,e,f,g,h\npaths = excitation:wide:0,1\n");
  ExecutorHandler::Callbacks cb;
  cb.examineActions = [](ActionTable&) {};
  cb.executeTable = [](const CompiledStateList&, size_t, size_t, int, const std::optional<Decimal>&) { return Value(); };
  depot().addHandler(AnalogDigitalExecutorHandler::create("board", "executors", cb, 8, 0), nullptr);

  // The menu is built after the depot and the executor handler, since both have to show up among
  // its debug entries.
  std::unique_ptr<wxMenu> menu = makeWindowMenu(primary);
  // The primary window's title is cut after 50 characters, the last one a space, hence the two
  // spaces before ">". The shell is listed although it is hidden, whereas "Hidden helper" is
  // absent. The "&" of the viewer's title must be escaped in the menu, because the label text is
  // read with mnemonic markers stripped.
  EXPECT_THAT(entries(*menu),
              ElementsAre("Reset window positions",
                          "Main controls of a rather long titled window that  > Raise to top | Move to mouse | "
                          "Move to top-left corner",
                          // The board's temperature log is this run's first value log.
                          "---", "Vantrel shell > Show/Hide | Move to mouse", "Launch ValueLogViewer", "---",
                          "Viewer for a&b.mrc > Raise to top | Move to mouse | Move to top-left corner",
                          "debug  AnalogDigitalExecutorHandler  board", "debug  RaspberryPi  pi board"));
  EXPECT_EQ(menu->GetMenuItems()[0]->GetId(), FIRST_MENU_ID);

  choose(*menu, "Viewer for a&b.mrc", "Move to top-left corner");
  EXPECT_EQ(viewer->GetPosition(), wxPoint(0, 0));
  choose(*menu, "", "debug  RaspberryPi  pi board");
  // The window may open only after further events have run, so the test pumps until it can be
  // found.
  EXPECT_TRUE(testsupport::pumpUntil([] { return findWindow("pi board output lines") != nullptr; }));
  findWindow("pi board output lines")->Destroy();
}

TEST_F(WindowMenu, LaunchesTheViewerOnThisRunsValueLogsWithoutAShell) {
  // A program standing in for the viewer writes the arguments it was given, one per line.
  fs::path program = home / "fake viewer";
  // "$0" is the script's own path, so the arguments land beside it in "fake viewer.args". Quoting
  // "$a" and "$@" keeps each argument whole.
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";
  fs::permissions(program, fs::perms::owner_all);
  fs::path saved = valueLogViewerProgram();
  valueLogViewerProgram() = program;
  // Quotes, a semicolon, "$(...)" and spaces would be split or expanded if the command line went
  // through a shell; the program's own name has a space for the same reason.
  ValueLogger quoted("a \"stage\"; $(rm -rf x) 'temp'"), plain("pi board");

  std::unique_ptr<wxMenu> menu = makeWindowMenu(primary);
  ASSERT_TRUE(entry(*menu, "Launch ValueLogViewer")->IsEnabled());
  choose(*menu, "", "Launch ValueLogViewer");
  fs::path args = home / "fake viewer.args";
  std::vector<std::string> lines;
  EXPECT_TRUE(testsupport::pumpUntil([&] {
    std::ifstream in(args);
    // The script runs on its own and may have written nothing or one line so far. Each poll reads
    // the file afresh, and clearing first keeps a line from being counted twice.
    lines.clear();
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines.size() >= 2;
  }));
  std::vector<std::string> expected;
  for (const fs::path& p : ValueLogger::getLogFiles()) expected.push_back(p.string());
  EXPECT_EQ(lines, expected);

  // A viewer that cannot be started is reported, not taken for started.
  valueLogViewerProgram() = home / "no such viewer";
  // The hook's lambda captures nothing, so the text has to live in a static. It is cleared because
  // a static would keep its value if the test were repeated in the same process.
  static wxString shown;
  shown.clear();
  // Answers the message box with OK in place of a user; the reference cast throws if a different
  // kind of dialog turns up.
  setModalHook([](wxDialog& dialog) {
    shown = dynamic_cast<wxMessageDialog&>(dialog).GetMessage();
    return int(wxID_OK);
  });
  menu = makeWindowMenu(primary);
  choose(*menu, "", "Launch ValueLogViewer");
  EXPECT_TRUE(testsupport::pumpUntil([] { return !shown.empty(); }));
  setModalHook(nullptr);
  // valueLogViewerProgram() returns a reference to shared state, so the earlier path is put back
  // for later tests.
  valueLogViewerProgram() = saved;
  EXPECT_EQ(shown.utf8_string(), "Could not start the value log viewer " + (home / "no such viewer").string() + ".");
}

// Each choice flips the window and records the new state under "windowState" followed by the
// title: 1 when shown, 0 when hidden.
TEST_F(WindowMenu, ShowHideShowsAHiddenSecondaryWindowAndStoresItsState) {
  std::unique_ptr<wxMenu> menu = makeWindowMenu(primary);
  choose(*menu, SHELL_WINDOW_TITLE, "Show/Hide");
  EXPECT_TRUE(shell->IsShown());
  EXPECT_EQ(userConfig::getValue("windowStateVantrel shell"), Value(1));
  choose(*menu, SHELL_WINDOW_TITLE, "Show/Hide");
  EXPECT_FALSE(shell->IsShown());
  EXPECT_EQ(userConfig::getValue("windowStateVantrel shell"), Value(0));
}

TEST_F(WindowMenu, ControlPTogglesTheShellAndControlMOpensTheMenu) {
  setKeyboardHandlers(primary);
  std::vector<std::string> shown;
  MenuPresenter saved = menuPresenter();
  // Stands in for the popup: it records the entries and returns at once, so the test does not wait
  // for someone to choose.
  menuPresenter() = [&](wxWindow* parent, wxMenu& menu) {
    EXPECT_EQ(parent, primary);
    shown = entries(menu);
  };
  // Builds the key event by hand and sends it straight to the primary window's handlers, which
  // makes the test independent of keyboard focus.
  auto press = [&](int key) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = key;
    event.SetControlDown(true);
    event.SetEventObject(primary);
    primary->GetEventHandler()->ProcessEvent(event);
  };
  press('P');
  EXPECT_TRUE(shell->IsShown());
  EXPECT_EQ(userConfig::getValue("windowStateVantrel shell"), Value(1));
  // Showing the shell by key also gives it its place and size.
  EXPECT_EQ(shell->GetPosition(), wxPoint(0, 300));
  EXPECT_EQ(shell->GetSize(), wxSize(650, 550));
  press('P');
  EXPECT_FALSE(shell->IsShown());
  EXPECT_EQ(userConfig::getValue("windowStateVantrel shell"), Value(0));
  press('M');
  menuPresenter() = saved;
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), "Reset window positions");
}

TEST(ProgressDialogTest, AWorkerCreatesUpdatesAndDestroysItInOrder) {
  std::shared_ptr<ProgressDialog> progress;
  // Hand-shake between the threads: the worker sets 1 after its updates, the test sets 2 once it
  // has looked at the dialog, and the worker sets 3 after Destroy().
  std::atomic<int> stage{0};
  std::thread worker([&] {
    progress = std::make_shared<ProgressDialog>("Calibrating", "Starting", 10, nullptr, wxPD_AUTO_HIDE);
    progress->Update(3, "three");
    progress->Update(5, "five");
    progress->Update(6);
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    progress->Destroy();
    stage = 3;
  });
  // Becomes null when the dialog is deleted, which lets the test observe the deletion without
  // touching a dangling pointer.
  wxWeakRef<wxProgressDialog> dialog;
  EXPECT_TRUE(testsupport::pumpUntil([&] {
    // Stage 1 only says that the worker has made its calls. The dialog is looked at from this
    // thread, and the value 6 shows that the last update has arrived.
    if (stage < 1 || !progress->dialog()) return false;
    dialog = progress->dialog();
    return dialog->GetValue() == 6;
  }));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->GetTitle(), "Calibrating");
  EXPECT_EQ(dialog->GetMessage(), "five") << "an update without a message keeps the last one";
  stage = 2;
  // The test must keep pumping here, since the deletion needs this thread's event loop; joining
  // the worker first could leave both waiting.
  EXPECT_TRUE(testsupport::pumpUntil([&] { return stage == 3 && !dialog; }));
  worker.join();
  EXPECT_EQ(progress->dialog(), nullptr);
}

}  // namespace
}  // namespace vantrel::gui
