// The main window on the simulated instrument plus test lights: light paths saved to a file and
// loaded back, bad light-path files, and values that a device refuses.
#include "vantrel/gui/mainWindow.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "guiWait.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/devices/dummyCamera.h"
#include "vantrel/events.h"
#include "vantrel/gui/device.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/mainPanels.h"
#include "vantrel/gui/safeControls.h"
#include "vantrel/gui/windowMenu.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/filter.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/util/userConfig.h"

using namespace vantrel;
using namespace vantrel::gui;
using vantrel::testsupport::pumpPending;
using vantrel::testsupport::pumpUntil;
namespace fs = std::filesystem;

namespace {

// Filled by answerDialog and cleared in SetUp, so a test finds just the message texts of its own
// run here. It is a global because the hook function has no object to keep the texts in.
std::vector<std::string> gDialogMessages;
// Plays the user: SetUp installs it as the modal hook, and it answers OK to every dialog it is
// handed. Dialogs other than message boxes are answered too, but leave no record.
int answerDialog(wxDialog& dialog) {
  if (auto* m = dynamic_cast<wxMessageDialog*>(&dialog)) gDialogMessages.push_back(m->GetMessage().utf8_string());
  return wxID_OK;
}

// A light whose device refuses exposure times above 1000 ms.
struct TestLight {
  // Guards exposure, which the set and get callbacks may reach from different threads; on is
  // atomic and needs no lock.
  std::mutex mutex;
  Decimal exposure{10};
  std::atomic<bool> on{false};
  std::shared_ptr<LightHandler> handler;
  // The callbacks keep the this pointer, so the object must stay at its address for as long as the
  // handler may call them. The fixture therefore holds each light through a unique_ptr.
  TestLight(const std::string& name, const std::string& group, double wavelength) {
    LightHandler::Callbacks cb;
    cb.setEnabled = [this](const std::string&, bool enable) { return on = enable; };
    cb.setExposureTime = [this](const std::string&, const Decimal& t) {
      // Thrown before the lock and the store, so a refused time leaves the old exposure in place.
      // The limit itself is accepted: 1000 passes, 5000 throws.
      if (t > Decimal(1000)) throw std::invalid_argument("exposure beyond the shutter's range");
      std::lock_guard l(mutex);
      exposure = t;
    };
    cb.getExposureTime = [this](const std::string&) {
      std::lock_guard l(mutex);
      return exposure;
    };
    handler = LightHandler::create(name, group, cb, wavelength, Decimal(10));
  }
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart. Tests within one process
    // share the directory, hence the removal before it is created.
    home = fs::temp_directory_path() / ("vantrel-mainwindow-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    userConfig::initialize(home);
    // The bus and the depot outlive a single test, so both are reset before buildDepot and the
    // handlers below fill them again.
    events::resetBus();
    resetDepot();
    LightPowerPoller::setAutoStart(false);
    testsupport::buildDepot("");
    // The group ties a light to its power control: "488" is also the group of the power handler
    // created below, while "405" has none, so the violet panel must come up without a power
    // control.
    violet = std::make_unique<TestLight>("405 laser", "405", 405);
    blue = std::make_unique<TestLight>("488 laser", "488", 488);
    LightPowerHandler::Callbacks pc;
    pc.getPower = [this] { return devicePower.load(); };
    pc.setPower = [this](double p) { devicePower = p; };
    power = LightPowerHandler::create("488 power", "488", pc, 488, 0, 10, 1, Rgb{0, 0, 255});
    FilterHandler::Callbacks fc;
    fc.getFilters = [] { return std::vector<Filter>{Filter(1, "GFP", Value(525)), Filter(2, "YFP", Value(540))}; };
    fc.getPosition = [this] { return wheelPosition.load(); };
    // The position is stored before done runs, and done runs before the call returns, so this
    // wheel arrives at once and a reader called from done already sees the new position.
    fc.setPosition = [this](int p, std::function<void()> done) {
      wheelPosition = p;
      done();
    };
    // The last argument names the light that uses this wheel, which is why the blue panel has
    // filters and the violet one has not.
    wheel = FilterHandler::create("Emission wheel", "wheels", true, fc, {}, {"488 laser"});
    // The handlers must be in the depot before MainWindow is constructed, since the tests look up
    // the lights' panels straight after SetUp.
    for (HandlerPtr h : {HandlerPtr(violet->handler), HandlerPtr(blue->handler), HandlerPtr(power), HandlerPtr(wheel)})
      depot().addHandler(h, nullptr);
    objective = std::dynamic_pointer_cast<ObjectiveHandler>(depot().getHandlersOfType(OBJECTIVE).at(0));
    gDialogMessages.clear();
    // Installed before the window exists, so that even a dialog raised during construction is
    // answered instead of blocking the run.
    setModalHook(&answerDialog);
    window = new MainWindow();
    // Errors that the window reports through showError are collected apart from gDialogMessages;
    // the bad-file test counts them one by one.
    window->showError = [this](const std::string& m) { errors.push_back(m); };
    window->Show();
    pumpPending();
  }
  void TearDown() override {
    // A top-level window is not deleted inside Destroy but later from the event loop. Pumping here
    // lets that happen while the lights, the handlers and the modal hook are still in place.
    window->Destroy();
    pumpPending();
    setModalHook(nullptr);
    fs::remove_all(home);
  }

  // The state a light path has to restore, gathered in one value so that the defaulted comparison
  // checks all of it at once.
  struct Snapshot {
    Decimal violetExposure, blueExposure;
    bool violetOn, blueOn;
    // Kept optional as powerSetPoint returns it, so having no set point compares unequal to a set
    // point of 0.
    std::optional<double> power;
    int wheel;
    std::string objective;
    bool operator==(const Snapshot&) const = default;
  };
  // The wheel is read from the simulated device rather than from its handler, so a filter change
  // counts only if it reached the setPosition callback.
  Snapshot snapshot() {
    return {violet->handler->getExposureTime(), blue->handler->getExposureTime(), violet->handler->getIsEnabled(),
            blue->handler->getIsEnabled(),      power->powerSetPoint(),          wheelPosition.load(),
            objective->curObjective()};
  }
  // Replaces the file and name dialogs with fixed answers, then picks "Load..." as a user would.
  // Both hooks stay set after the return, so they capture the file and the name by value. Each
  // proposed name is recorded, which shows whether the load got as far as asking for one.
  void loadFile(const fs::path& file, const std::string& name) {
    window->chooseLoadFile = [file] { return std::optional<std::string>(file.string()); };
    window->askPathName = [this, name](const std::string& proposed) {
      proposedNames.push_back(proposed);
      return std::optional<std::string>(name);
    };
    window->setPath("Load...");
  }

  fs::path home;
  std::unique_ptr<TestLight> violet, blue;
  std::atomic<double> devicePower{1};
  std::atomic<int> wheelPosition{1};
  std::shared_ptr<LightPowerHandler> power;
  std::shared_ptr<FilterHandler> wheel;
  std::shared_ptr<ObjectiveHandler> objective;
  // Owned by wxWidgets: TearDown calls Destroy and never deletes it.
  MainWindow* window = nullptr;
  std::vector<std::string> errors;
  std::vector<std::string> proposedNames;
};

TEST_F(MainWindowTest, LayoutHoldsEveryPanel) {
  EXPECT_EQ(window->GetTitle(), "Vantrel");
  EXPECT_GE(window->GetSize().x, MAX_WIDTH);
  // Asserted rather than expected, because at() below throws for a handler without a panel.
  ASSERT_EQ(window->lights()->panels().count(blue->handler), 1u);
  ASSERT_EQ(window->lights()->panels().count(violet->handler), 1u);
  LightPanel* bluePanel = window->lights()->panels().at(blue->handler);
  EXPECT_NE(bluePanel->power(), nullptr);
  EXPECT_TRUE(bluePanel->hasFilters());
  LightPanel* violetPanel = window->lights()->panels().at(violet->handler);
  EXPECT_EQ(violetPanel->power(), nullptr) << "no power handler in its group";
  EXPECT_FALSE(violetPanel->hasFilters());
  EXPECT_FALSE(window->cameras()->panels().empty());
  EXPECT_TRUE(window->filters()->IsShown());
  // With no path stored the list holds the four commands alone. Stored names follow them, so a
  // newly loaded path is found at back().
  EXPECT_EQ(window->pathList(), (std::vector<std::string>{"New...", "Update", "Load...", "Save..."}));
}

TEST_F(MainWindowTest, RightClickOnTheEmptyAreaOpensTheWindowMenu) {
  wxWindow* shownOver = nullptr;
  // The presenter outlives the test, while the replacement refers to the local shownOver, so the
  // saved one must be put back before the test returns.
  MenuPresenter saved = menuPresenter();
  menuPresenter() = [&](wxWindow* parent, wxMenu&) { shownOver = parent; };
  // The event a right click on the top panel's background sends up to the frame.
  wxContextMenuEvent click(wxEVT_CONTEXT_MENU, window->topPanel()->GetId());
  click.SetEventObject(window->topPanel());
  window->topPanel()->GetEventHandler()->ProcessEvent(click);
  menuPresenter() = saved;
  EXPECT_EQ(shownOver, window);
}

// The command buttons run their actions: ABORT reaches every activity, and an experiment button
// opens its window through its hook.
TEST_F(MainWindowTest, CommandButtonsRunTheirActions) {
  // Searches the children depth first and returns the first button whose label contains the text,
  // or null. It is a std::function because a lambda cannot call itself through an auto variable.
  std::function<wxWindow*(wxWindow*, const wxString&)> find = [&](wxWindow* parent, const wxString& label) {
    for (wxWindow* w : parent->GetChildren()) {
      if (dynamic_cast<wxButton*>(w) && w->GetLabel().Contains(label)) return w;
      if (wxWindow* inner = find(w, label)) return inner;
    }
    return static_cast<wxWindow*>(nullptr);
  };
  auto click = [&](const wxString& label) {
    wxWindow* button = find(window, label);
    // A failed assertion leaves only this lambda: the test is marked failed but goes on with its
    // next step.
    ASSERT_NE(button, nullptr) << label;
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
  };
  int aborts = 0;
  auto subscription = events::subscribe(events::USER_ABORT, [&](const events::Event&) { ++aborts; });
  click("ABORT");
  events::unsubscribe(events::USER_ABORT, subscription);
  EXPECT_EQ(aborts, 1);

  wxWindow* opened = nullptr;
  auto saved = mainWindowHooks().showMultiSiteExperiment;
  mainWindowHooks().showMultiSiteExperiment = [&](wxWindow* parent) { opened = parent; };
  click("Multi-site\nexperiment");
  mainWindowHooks().showMultiSiteExperiment = saved;
  EXPECT_EQ(opened, window);
}

// Stores the settings as "day", saves them, changes everything and loads the file under another
// name. The violet light is still at its initial 10 when saved and is then set to 45, so its
// return to 10 shows that untouched handlers are stored as well.
TEST_F(MainWindowTest, SavedLightPathLoadedBackRestoresEveryHandler) {
  blue->handler->setExposureTime(Decimal("30"));
  blue->handler->setEnabled(STATES::enabled);
  power->setPower(5);
  wheel->setFilter(Filter(2, "YFP", Value(540)));
  std::vector<std::string> objectives = objective->sortedObjectives();
  ASSERT_GE(objectives.size(), 2u);
  objective->changeObjective(objectives[1]);
  Snapshot saved = snapshot();

  window->askPathName = [](const std::string&) { return std::optional<std::string>("day"); };
  window->setPath("New...");
  EXPECT_EQ(window->currentPath(), "day");
  fs::path file = home / "day.txt";
  std::string proposed;
  window->chooseSaveFile = [&](const std::string& p) {
    proposed = p;
    return std::optional<std::string>(file.string());
  };
  window->setPath("Save...");
  EXPECT_EQ(proposed, "day.txt");
  ASSERT_TRUE(fs::exists(file));

  blue->handler->setExposureTime(Decimal("99"));
  blue->handler->setEnabled(STATES::disabled);
  violet->handler->setExposureTime(Decimal("45"));
  power->setPower(1);
  wheel->setFilter(Filter(1, "GFP", Value(525)));
  objective->changeObjective(objectives[0]);
  // Without this check the later comparison could pass although nothing had been loaded, if the
  // changes above had not taken effect.
  ASSERT_NE(snapshot(), saved);

  loadFile(file, "restored");
  EXPECT_EQ(proposedNames, std::vector<std::string>{"day"});
  EXPECT_EQ(snapshot(), saved);
  // The streamed errors.front() is evaluated only when the check fails, which means that errors
  // has an element.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(window->currentPath(), "restored");
  EXPECT_EQ(window->pathList().back(), "restored");
  EXPECT_EQ(window->pathButton()->mainLabel(), "restored");
  // The controls follow the handlers' watches.
  LightPanel* bluePanel = window->lights()->panels().at(blue->handler);
  // The handlers are already restored, but the controls follow through the event loop. A whole
  // number is shown with its decimal point, so 30 reads "30.".
  ASSERT_TRUE(pumpUntil([&] { return bluePanel->exposure()->GetValue() == "30."; }));
  ASSERT_TRUE(pumpUntil([&] { return bluePanel->power()->GetValue() == 5; }));

  // Selecting the stored path applies it again; "Update" refreshes it from the present settings.
  blue->handler->setExposureTime(Decimal("60"));
  window->setPath("day");
  EXPECT_EQ(blue->handler->getExposureTime(), Decimal(30));
  // "day" is the current path here, so "Update" overwrites its stored 30 with 70. The 5 set
  // afterwards is not stored, and selecting "day" again brings back 70.
  blue->handler->setExposureTime(Decimal("70"));
  window->setPath("Update");
  blue->handler->setExposureTime(Decimal("5"));
  window->setPath("day");
  EXPECT_EQ(blue->handler->getExposureTime(), Decimal(70));
}

TEST_F(MainWindowTest, LoadedLightPathShowsEveryDevicesRealStateOnItsButton) {
  // Without a delay the camera is on by the time loadFile returns; the assertions after it do not
  // pump events first.
  std::dynamic_pointer_cast<DummyCamera>(depot().getDeviceWithName("dummy camera manager"))->enableDelaySeconds = 0;
  auto camera = std::dynamic_pointer_cast<CameraHandler>(depot().getHandlerWithName("Dummy camera 1"));
  ASSERT_TRUE(camera);
  ASSERT_FALSE(camera->getIsEnabled());
  EnableButton* cameraButton = window->cameras()->panels().at(camera)->enableButton();
  EnableButton* lightButton = window->lights()->panels().at(blue->handler)->enableButton();
  fs::path file = home / "both.txt";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded. It names two handlers only, which a light path may do.
  std::ofstream(file) << R"({"Dummy camera 1": true, "488 laser": {"isEnabled": true, "exposureTime": 10}})";
  loadFile(file, "both");
  ASSERT_TRUE(camera->getIsEnabled());
  ASSERT_TRUE(blue->handler->getIsEnabled());
  EXPECT_TRUE(pumpUntil([&] { return cameraButton->state() == STATES::enabled; }, std::chrono::seconds(5)));
  EXPECT_TRUE(cameraButton->GetValue()) << "the camera is on: its button must not show off";
  EXPECT_TRUE(pumpUntil([&] { return lightButton->state() == STATES::enabled; }, std::chrono::seconds(5)));
  EXPECT_TRUE(lightButton->GetValue());

  std::ofstream(file, std::ios::trunc) << R"({"Dummy camera 1": false, "488 laser": {"isEnabled": false}})";
  loadFile(file, "both");
  EXPECT_TRUE(pumpUntil([&] { return cameraButton->state() == STATES::disabled; }, std::chrono::seconds(5)));
  EXPECT_TRUE(pumpUntil([&] { return lightButton->state() == STATES::disabled; }, std::chrono::seconds(5)));
  EXPECT_FALSE(cameraButton->GetValue());
}

TEST_F(MainWindowTest, BadLightPathFilesChangeNothing) {
  window->askPathName = [](const std::string&) { return std::optional<std::string>("first"); };
  window->setPath("New...");
  Snapshot before = snapshot();
  std::vector<std::string> pathsBefore = window->pathList();

  fs::path notJson = home / "broken.txt";
  // Cut off after the 77, so the braces are never closed. An exposure of 77 in the snapshot would
  // reveal a partly applied file.
  std::ofstream(notJson) << "{\"488 laser\": {\"exposureTime\": 77";
  loadFile(notJson, "broken");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("not valid JSON"), std::string::npos) << errors[0];

  fs::path ghost = home / "ghost.txt";
  // The first entry is valid and would switch the light on with 77 ms. The unknown name must
  // refuse the whole file, so names have to be checked before any setting is applied.
  std::ofstream(ghost) << R"({"488 laser": {"isEnabled": true, "exposureTime": 77}, "Ghost laser": 3})";
  loadFile(ghost, "ghost");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[1].find("unknown handlers: Ghost laser"), std::string::npos) << errors[1];

  loadFile(home / "missing.txt", "missing");
  ASSERT_EQ(errors.size(), 3u);

  EXPECT_TRUE(proposedNames.empty()) << "no name is asked for a file that cannot be loaded";
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(window->pathList(), pathsBefore);
  EXPECT_EQ(window->currentPath(), "first");
}

TEST_F(MainWindowTest, UpdateWithoutPathAndCancelledDialogsChangeNothing) {
  window->setPath("Update");
  EXPECT_TRUE(window->paths().empty());
  // An empty optional is the answer of a cancelled dialog. For the path name further down, an
  // empty string has the same effect.
  window->chooseSaveFile = [](const std::string&) { return std::optional<std::string>(); };
  window->setPath("Save...");
  window->chooseLoadFile = [] { return std::optional<std::string>(); };
  window->setPath("Load...");
  window->askPathName = [](const std::string&) { return std::optional<std::string>(""); };
  window->setPath("New...");
  EXPECT_TRUE(window->paths().empty());
  EXPECT_EQ(window->pathList().size(), 4u);
  // The user configuration was initialized with this same directory, so only .txt files count as a
  // wrongly written light path.
  for (auto& entry : fs::directory_iterator(home))
    EXPECT_NE(entry.path().extension(), ".txt") << "a cancelled save wrote " << entry.path();
}

TEST_F(MainWindowTest, ExposureAppliesOnlyOnCommitAndRevertsWhenTheDeviceRefuses) {
  LightPanel* panel = window->lights()->panels().at(blue->handler);
  SafeSpinCtrlDouble* exposure = panel->exposure();
  auto press = [&](int code) {
    wxKeyEvent e(wxEVT_CHAR_HOOK);
    e.m_keyCode = code;
    exposure->text()->GetEventHandler()->ProcessEvent(e);
  };
  exposure->text()->SetValue("25");
  // Gives a premature update the chance to reach the device before the check that it did not.
  pumpPending();
  EXPECT_EQ(blue->handler->getExposureTime(), Decimal(10)) << "typing alone must not reach the device";
  press(WXK_RETURN);
  ASSERT_TRUE(pumpUntil([&] { return blue->handler->getExposureTime() == Decimal(25); }));

  exposure->text()->SetValue("5000");
  press(WXK_RETURN);
  ASSERT_TRUE(pumpUntil([&] { return !gDialogMessages.empty(); })) << "the refusal is reported";
  EXPECT_NE(gDialogMessages.back().find("exposure beyond the shutter's range"), std::string::npos);
  // The callback threw before storing, so the device keeps 25, and the control drops the typed
  // 5000 for its last committed value.
  EXPECT_EQ(blue->handler->getExposureTime(), Decimal(25));
  EXPECT_EQ(exposure->committed(), 25);
  EXPECT_EQ(exposure->GetValue(), "25.");
}

}  // namespace
