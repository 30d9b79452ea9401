// The multi-site dialog on the simulated instrument: a run over saved sites writes one file per
// site and cycle and gives the lights back as they were; bad sites and frequencies stop the start
// with a message; an abort while the loop waits ends it and cleans up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <regex>

#include "experiment/simulatedInstrument.h"
#include "guiWait.h"
#include "vantrel/gui/dialogs/experiment/enumerateSitesPanel.h"
#include "vantrel/gui/dialogs/experiment/experimentConfigPanel.h"
#include "vantrel/gui/dialogs/experiment/multiSiteExperimentDialog.h"
#include "vantrel/util/datadoc.h"
#include "vantrel/util/files.h"
#include "vantrel/util/userConfig.h"

using namespace vantrel;
using namespace vantrel::gui;
using testsupport::pumpPending;
using testsupport::pumpUntil;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// Drives the real dialog through its own fields and watches the run from outside, by its files,
// light states, status texts and messages. Sites have to be saved before the dialog opens, and
// cameras, lights and fields set before start(). A run goes on after start() returns, so a test
// pumps GUI events until isMultiSiteRunning() turns false and only then looks at the results. The
// status texts are shared between an event handler and the tests, under a lock.
class MultiSiteDialogTest : public ::testing::Test {
 protected:
  // Configuration, data and logs all go below the instrument's own directory. The site counter is
  // reset because the tests refer to sites by number, both in the site field and in the expected
  // file names.
  void SetUp() override {
    userConfig::initialize(instrument_.dir / "config");
    files::initialize(instrument_.dir / "data", instrument_.dir / "logs");
    stageMover::resetSiteCounter();
    // The second argument of the event is the text; an empty one means that the light was cleared.
    statusSubscription_ = events::subscribe(events::UPDATE_STATUS_LIGHT, [this](const events::Event& e) {
      std::lock_guard l(mutex_);
      statusTexts_.push_back(e.args[1].str());
    });
  }
  // The abort comes first so that a run left over from a failed test ends before the things it
  // uses are taken away. The handler captures this, so it is unsubscribed before the fixture goes.
  void TearDown() override {
    events::publish(events::USER_ABORT);
    EXPECT_TRUE(pumpUntil([] { return !isMultiSiteRunning(); }, std::chrono::seconds(60)));
    events::unsubscribe(events::UPDATE_STATUS_LIGHT, statusSubscription_);
    // Destroying a top-level window is deferred by wxWidgets, so the pending events are pumped
    // before the configuration is reset.
    if (dialog_) dialog_->Destroy();
    pumpPending();
    userConfig::reset();
  }
  // Makes the dialog (after the sites are saved: its site field starts from them).
  void openDialog() {
    dialog_ = showMultiSiteDialog(nullptr);
    // Messages are collected for the tests to count and compare. The panel gets the same function,
    // so whatever either of them reports lands in one list.
    dialog_->showMessage = [this](const std::string& m, const std::string&, long) { messages_.push_back(m); };
    dialog_->panel()->showMessage = dialog_->showMessage;
  }
  // One camera with the 405 light, a two-slice stack from the current Z.
  void configureImaging() {
    instrument_.handler<CameraHandler>("camA")->setEnabled(true);
    instrument_.handler<LightHandler>("405")->setEnabled(true);
    // The 488 light starts enabled, so that a run whose frequency switches it off has a state to
    // give back.
    instrument_.handler<LightHandler>("488")->setEnabled(true);
    ExperimentConfigPanel* panel = dialog_->panel();
    panel->simultaneousFields()[0]->SetValue("5");  // lights sorted by wavelength: 405 first
    panel->numRepsField()->SetValue("1");
    panel->zModeChoice()->SetSelection(1);
    panel->stackHeightField()->SetValue("1");
    panel->sliceHeightField()->SetValue("0.5");
  }
  // Ticks the box as well, because the fields are ignored without it. The field is found by its
  // window name; a light without a field changes nothing but the box.
  void setFrequency(const std::string& light, const std::string& value) {
    dialog_->customizeBox()->SetValue(true);
    for (auto* f : dialog_->frequencyFields())
      if (f->GetName() == wxString::FromUTF8("frequency: " + light)) f->SetValue(wxString::FromUTF8(value));
  }
  // Searches every text received so far, so a status that has since been replaced still counts.
  // rfind with position 0 matches only at the start of the text.
  bool statusSeen(const std::string& prefix) {
    std::lock_guard l(mutex_);
    for (auto& t : statusTexts_)
      if (t.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::string lastStatus() {
    std::lock_guard l(mutex_);
    // "(none)" keeps "no event came" apart from the empty text of a cleared light.
    return statusTexts_.empty() ? "(none)" : statusTexts_.back();
  }
  std::vector<std::string> savedFiles() {
    std::vector<std::string> names;
    // The directory may not exist when nothing was saved; that gives an empty list instead of an
    // exception.
    if (std::filesystem::exists(files::getUserSaveDir()))
      for (auto& entry : std::filesystem::directory_iterator(files::getUserSaveDir()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::SimulatedInstrument instrument_;
  // Owned by the toolkit, not by the fixture: it goes through Destroy() in TearDown, and stays
  // null until a test opens the dialog.
  MultiSiteExperimentDialog* dialog_ = nullptr;
  std::vector<std::string> messages_;
  // Guards statusTexts_.
  std::mutex mutex_;
  std::vector<std::string> statusTexts_;
  events::SubscriptionId statusSubscription_ = 0;
};

// Cycle 0 visits sites 1, 2 and 3, cycle 1 only 1 and 2, which makes five files.
TEST_F(MultiSiteDialogTest, TwoCyclesOverThreeSitesWriteOneFilePerVisit) {
  auto& mover = stageMover::get();
  auto here = mover.getPosition();
  mover.saveSite(Site(here));
  mover.saveSite(Site({here[0] + 10, here[1] + 10, here[2]}));
  mover.saveSite(Site({here[0] + 20, here[1], here[2]}));
  openDialog();
  EXPECT_EQ(dialog_->GetTitle(), "QEV multi-site experiment");
  EXPECT_EQ(dialog_->sitesPanel()->field()->GetValue(), "1-3");
  dialog_->sitesPanel()->field()->SetValue("1-2, 3(2)");  // site 3 every second cycle, from cycle 0
  configureImaging();
  dialog_->numCyclesField()->SetValue("2");
  // No minimum length, so the second cycle need not wait.
  dialog_->cycleDurationField()->SetValue("0");
  dialog_->fileBaseField()->SetValue("cells");
  setFrequency("488", "2");  // on in cycle 0, off in cycle 1: the end must switch it back on

  ASSERT_TRUE(dialog_->start()) << (messages_.empty() ? "" : messages_.back());
  EXPECT_FALSE(dialog_->IsShown());
  ASSERT_TRUE(pumpUntil([] { return !isMultiSiteRunning(); }, std::chrono::seconds(180)));
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(messages_.empty()) << messages_.front();

  const auto names = savedFiles();
  // Cycles count from 0 and sites from 1: a name with _t001_p002_ becomes the visit "1/2".
  const std::regex pattern(R"(\d{8}-\d{4}_t00([01])_p00([123])_cells)");
  std::set<std::string> visits;
  for (auto& name : names) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, pattern)) << name;
    visits.insert(m[1].str() + "/" + m[2].str());
    EXPECT_GT(std::filesystem::file_size(files::getUserSaveDir() / name), 1024u) << name;
  }
  // The count is checked besides the set, because the set would merge two files of the same visit.
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(visits, (std::set<std::string>{"0/1", "0/2", "0/3", "1/1", "1/2"}));

  // The lights are as they were before the run, and the status light is cleared.
  EXPECT_TRUE(instrument_.handler<LightHandler>("405")->getIsEnabled());
  EXPECT_TRUE(instrument_.handler<LightHandler>("488")->getIsEnabled());
  // This light was not enabled by the test, so restoring must not simply switch everything on.
  EXPECT_FALSE(instrument_.handler<LightHandler>("561")->getIsEnabled());
  EXPECT_EQ(lastStatus(), "");
  // The settings are stored as the text typed into the fields.
  Value stored = userConfig::getValue("multiSiteExperiment");
  EXPECT_EQ(*stored.get("numCycles"), Value("2"));
  EXPECT_EQ(*stored.get("fileBase"), Value("cells"));
}

// Wraps the real environment so that the abort falls inside a move at a known moment. The clock
// starts at 100; the move to site 1 ends at 102, the experiment adds five seconds, and the move to
// site 2 lasts from 107 to 109, where the abort is raised.
TEST_F(MultiSiteDialogTest, AbortDuringAMoveBetweenSitesEndsTheRunAfterThatMove) {
  auto& mover = stageMover::get();
  auto here = mover.getPosition();
  for (double dx : {0.0, 400.0, 800.0}) mover.saveSite(Site({here[0] + dx, here[1] + dx / 2, here[2]}));
  openDialog();
  configureImaging();
  dialog_->numCyclesField()->SetValue("2");
  dialog_->cycleDurationField()->SetValue("0");
  dialog_->fileBaseField()->SetValue("moving");

  // The run's clock is ours: every step of the loop is written down with the time it saw.
  std::mutex logMutex;
  std::vector<std::string> log;
  auto clock = std::make_shared<std::atomic<double>>(100);
  // Stamps each step with the clock as it stands, so a step that takes time has to be noted before
  // and after the clock is moved.
  auto note = [&](const std::string& what) {
    std::lock_guard l(logMutex);
    log.push_back(fmt::format("{:.2f} {}", clock->load(), what));
  };
  dialog_->makeEnvironment = [&, clock] {
    MultiSiteEnvironment env = instrumentEnvironment();
    env.now = [clock] { return clock->load(); };
    // Sleeping advances the same clock that now() reads, so waiting costs no real time.
    env.sleep = [clock](double s) { *clock = *clock + s; };
    // The original function is copied out first; calling env.goToSite from its own replacement
    // would recurse without end.
    auto goToSite = env.goToSite;
    env.goToSite = [&, goToSite, clock](int site) {
      note(fmt::format("move to {}", site));
      *clock = *clock + 2;  // the stage travels for two seconds
      // The abort is published before the real move is called, so "at 2" in the log shows that the
      // move was still carried out.
      if (site == 2) {
        note("abort");
        events::publish(events::USER_ABORT);
      }
      goToSite(site);
      note(fmt::format("at {}", site));
    };
    auto setLight = env.setLightEnabled;
    // No frequencies are set in this test, so a light switched by the loop would add an entry and
    // fail the exact comparison below.
    env.setLightEnabled = [&, setLight](const std::string& light, bool on) {
      note(fmt::format("light {} {}", light, on ? "on" : "off"));
      setLight(light, on);
    };
    auto status = env.statusLight;
    env.statusLight = [&, status](const std::string& text, const std::vector<int>& colour) {
      // Only clearing is noted; other status texts would clutter the log.
      if (text.empty()) note("status cleared");
      status(text, colour);
    };
    return env;
  };
  const auto started = events::subscribe(events::PREPARE_FOR_EXPERIMENT, [&](const events::Event&) {
    note("experiment starts");
  });
  const auto completed = events::subscribe(events::EXPERIMENT_COMPLETE, [&](const events::Event&) {
    note("experiment complete");
    *clock = *clock + 5;
  });

  ASSERT_TRUE(dialog_->start()) << (messages_.empty() ? "" : messages_.back());
  ASSERT_TRUE(pumpUntil([] { return !isMultiSiteRunning(); }, std::chrono::seconds(120)));
  // Both handlers write to local variables, so they are removed before the test returns.
  events::unsubscribe(events::PREPARE_FOR_EXPERIMENT, started);
  events::unsubscribe(events::EXPERIMENT_COMPLETE, completed);

  // The move under way when the abort came is the last step: no experiment at site 2, no
  // site 3, no second cycle; the clean-up runs once.
  EXPECT_THAT(log, ::testing::ElementsAre("100.00 move to 1", "102.00 at 1", "102.00 experiment starts",
                                          "102.00 experiment complete", "107.00 move to 2", "109.00 abort",
                                          "109.00 at 2", "109.00 status cleared"));
  // The stage stopped at a place it may be, and the file of the site imaged opens whole.
  auto position = mover.getPosition();
  for (int axis = 0; axis < 3; ++axis) {
    auto limits = mover.getSoftLimitsForAxis(axis);
    EXPECT_GE(position[axis], limits.first) << "axis " << axis;
    EXPECT_LE(position[axis], limits.second) << "axis " << axis;
  }
  const auto names = savedFiles();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_THAT(names[0], HasSubstr("_t000_p001_moving"));
  DataDoc doc(files::getUserSaveDir() / names[0]);
  EXPECT_TRUE(doc.incompletePlanes.empty());
  EXPECT_EQ(doc.size[2], 3);  // slices at 0, 0.5 and 1
}

TEST_F(MultiSiteDialogTest, BadSitesAndFrequenciesStopTheStart) {
  openDialog();
  // No sites saved yet.
  EXPECT_EQ(dialog_->sitesPanel()->field()->GetValue(), "You must select points first");
  EXPECT_FALSE(dialog_->start());

  auto& mover = stageMover::get();
  auto here = mover.getPosition();
  mover.saveSite(Site(here));
  mover.saveSite(Site(here));
  // Far beyond the reach of the stage, while sites 1 and 2 stay usable for the frequency cases.
  mover.saveSite(Site({here[0] + 1e9, here[1], here[2]}));
  const std::string noSites = "You must select sites before running the experiment.";
  struct Case {
    const char* sites;
    const char* frequency;
    std::string message;
  };
  // "a-b" is not a list of numbers and "7-9" names no saved site; both count as no selection.
  for (const Case& c : {Case{"a-b", "", noSites}, Case{"7-9", "", noSites},
                        Case{"1-3", "", "Experiment cancelled:\n\nSite 3 cannot be reached."},
                        Case{"1-2", "3+3", "The frequency \"3+3\" of the 488 light is not valid"},
                        Case{"1-2", "often", "The frequency \"often\" of the 488 light is not valid"}}) {
    SCOPED_TRACE(c.sites + std::string(" ") + c.frequency);
    messages_.clear();
    dialog_->sitesPanel()->field()->SetValue(c.sites);
    // Unticked first, so that a frequency typed in an earlier case cannot cause this one's
    // message.
    dialog_->customizeBox()->SetValue(false);
    if (*c.frequency) setFrequency("488", c.frequency);
    EXPECT_FALSE(dialog_->start());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_THAT(messages_[0], HasSubstr(c.message));
    EXPECT_TRUE(dialog_->IsShown());
    EXPECT_FALSE(isMultiSiteRunning());
  }

  // A frequency left in the fields counts only while the box is ticked.
  dialog_->customizeBox()->SetValue(false);
  // The 488 field still holds "often" from the last case, so the check passes only because the box
  // is unticked.
  MultiSiteExperimentDialog::Checked checked = dialog_->checkSettings();
  ASSERT_TRUE(checked.settings) << checked.problem;
  EXPECT_TRUE(checked.settings->lightFrequencies.empty());
}

// With "2+1" the 488 light is off in cycle 0, so the abort finds it switched off and the clean-up
// has to enable it.
TEST_F(MultiSiteDialogTest, AbortWhileWaitingForTheNextCycleEndsTheRunAndRestoresLights) {
  stageMover::get().saveSite(Site(stageMover::get().getPosition()));
  openDialog();
  configureImaging();
  dialog_->numCyclesField()->SetValue("5");
  dialog_->cycleDurationField()->SetValue("600");
  dialog_->fileBaseField()->SetValue("abort");
  setFrequency("488", "2+1");

  ASSERT_TRUE(dialog_->start()) << (messages_.empty() ? "" : messages_.back());
  // The countdown shows minutes first, so a 600 second cycle reads 09: early in its wait.
  ASSERT_TRUE(pumpUntil([&] { return statusSeen("Waiting for 09:"); }, std::chrono::seconds(120)));
  EXPECT_FALSE(instrument_.handler<LightHandler>("488")->getIsEnabled());  // cycle 0 does without it
  events::publish(events::USER_ABORT);
  // Ten seconds is far less than the wait that was left, so only the abort can have ended the run.
  ASSERT_TRUE(pumpUntil([] { return !isMultiSiteRunning(); }, std::chrono::seconds(10)));

  EXPECT_EQ(savedFiles().size(), 1u);
  EXPECT_TRUE(instrument_.handler<LightHandler>("488")->getIsEnabled());
  EXPECT_TRUE(instrument_.handler<LightHandler>("405")->getIsEnabled());
  EXPECT_EQ(lastStatus(), "");
}

TEST_F(MultiSiteDialogTest, SettingsButtonShowsAndHidesTheExperimentPanel) {
  openDialog();
  EXPECT_FALSE(dialog_->panel()->IsShown());
  dialog_->toggleSettings();
  EXPECT_TRUE(dialog_->panel()->IsShown());
  EXPECT_EQ(dialog_->settingsButton()->GetLabel(), "Hide experiment settings");
  dialog_->toggleSettings();
  EXPECT_EQ(dialog_->settingsButton()->GetLabel(), "Show experiment settings");

  // Reset gives a new dialog that starts from the stored record.
  userConfig::setValue("multiSiteExperiment", Value(Value::map({{"numCycles", "7"}})));
  // The old dialog is replaced, so dialog_ must follow for TearDown to destroy the new one.
  MultiSiteExperimentDialog* fresh = dialog_->reset();
  dialog_ = fresh;
  pumpPending();
  EXPECT_EQ(fresh->numCyclesField()->GetValue(), "7");
  // Asking again returns the open dialog and does not make a second one.
  EXPECT_EQ(showMultiSiteDialog(nullptr), fresh);
}

}  // namespace
