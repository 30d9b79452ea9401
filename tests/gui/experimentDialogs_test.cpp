// The experiment dialogs on the simulated instrument: fields checked before anything starts,
// a Z-stack started from the single-site dialog into a file, and settings files saved and
// loaded back with their type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <fstream>

#include "experiment/simulatedInstrument.h"
#include "guiWait.h"
#include "vantrel/gui/dialogs/experiment/experimentConfigPanel.h"
#include "vantrel/gui/dialogs/experiment/experimentUI.h"
#include "vantrel/gui/dialogs/experiment/singleSiteExperimentDialog.h"
#include "vantrel/gui/dialogs/experiment/stutteredZStackPanel.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/messages.h"
#include "vantrel/util/Mrc.h"
#include "vantrel/util/files.h"
#include "vantrel/util/userConfig.h"

using namespace vantrel;
using namespace vantrel::gui;
using testsupport::pumpPending;
using testsupport::pumpUntil;
using ::testing::HasSubstr;

namespace {

class ExperimentDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    userConfig::initialize(instrument_.dir / "config");
    files::initialize(instrument_.dir / "data", instrument_.dir / "logs");
    dialog_ = showSingleSiteDialog(nullptr);
    panel_ = dialog_->panel();
    panel_->showMessage = [this](const std::string& m, const std::string&, long) { messages_.push_back(m); };
  }
  void TearDown() override {
    dialog_->Destroy();
    pumpPending();
    userConfig::reset();
  }
  wxTextCtrl* field(const std::string& name) {
    return dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowByName(wxString::FromUTF8(name), dialog_));
  }

  testsupport::SimulatedInstrument instrument_;
  SingleSiteExperimentDialog* dialog_ = nullptr;
  ExperimentConfigPanel* panel_ = nullptr;
  std::vector<std::string> messages_;
};

TEST_F(ExperimentDialogsTest, StartChecksTheFieldsThenRunsTheStackIntoItsFile) {
  ASSERT_TRUE(pumpUntil([&] { return dialog_->IsShownOnScreen(); }, std::chrono::seconds(20)));
  EXPECT_EQ(dialog_->GetTitle(), "QEV single-site experiment");
  EXPECT_EQ(panel_->selectedType(), "Z-stack");

  // A missing value keeps the dialog open and says which.
  panel_->numRepsField()->SetValue("");
  dialog_->start();
  ASSERT_TRUE(pumpUntil([&] { return !dialog_->status()->GetLabel().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(dialog_->status()->GetLabel(), "Missing value for Number of reps.");
  EXPECT_TRUE(dialog_->IsShown());

  // No enabled camera: the user is told and nothing runs.
  panel_->numRepsField()->SetValue("2");
  dialog_->start();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "No cameras are enabled, so the experiment cannot be run.");
  EXPECT_EQ(panel_->lastExperiment(), nullptr);

  // Two cameras, each with its own light: three slices, two repeats, into the file named.
  instrument_.handler<CameraHandler>("camA")->setEnabled(true);
  instrument_.handler<CameraHandler>("camB")->setEnabled(true);
  instrument_.handler<LightHandler>("405")->setEnabled(true);
  instrument_.handler<LightHandler>("561")->setEnabled(true);
  panel_->simultaneousBox()->SetValue(false);
  wxCommandEvent toggled(wxEVT_CHECKBOX, panel_->simultaneousBox()->GetId());
  toggled.SetEventObject(panel_->simultaneousBox());
  panel_->simultaneousBox()->GetEventHandler()->ProcessEvent(toggled);
  field("exposure: 405 for camA")->SetValue("10");
  field("exposure: 561 for camB")->SetValue("4");
  panel_->zModeChoice()->SetSelection(1);  // the stage is at the bottom of its range
  panel_->stackHeightField()->SetValue("1");
  panel_->sliceHeightField()->SetValue("0.5");
  panel_->setFilename("stack.mrc");
  dialog_->start();
  ASSERT_NE(panel_->lastExperiment(), nullptr) << (messages_.size() > 1 ? messages_.back() : "");
  EXPECT_FALSE(dialog_->IsShown());
  // The run's clean-up needs the GUI thread: keep serving it while waiting.
  ASSERT_TRUE(pumpUntil([&] { return panel_->lastExperiment()->isComplete(); }, std::chrono::seconds(120)));

  const auto path = files::getUserSaveDir() / "stack.mrc";
  ASSERT_TRUE(std::filesystem::exists(path));
  Mrc file(path);
  EXPECT_EQ(file.hdr().sections(), 2 * 3 * 2);  // repeats x slices x cameras

  // The fields come back in the next dialog.
  Value stored = userConfig::getValue("singleSiteExperiment");
  EXPECT_EQ(*stored.get("numReps"), Value("2"));
  EXPECT_EQ(*stored.get("shouldExposeSimultaneously"), Value(false));
}

TEST_F(ExperimentDialogsTest, SettingsFilesCarryTheTypeAndItsOwnValues) {
  ASSERT_TRUE(panel_->selectType("Stuttered Z-stack"));
  auto* stuttered = dynamic_cast<StutteredZStackPanel*>(panel_->typePanel());
  ASSERT_NE(stuttered, nullptr);
  stuttered->intervalField()->SetValue("30");
  stuttered->repsField()->SetValue("4");
  ASSERT_TRUE(stuttered->addFromFields());
  panel_->stackHeightField()->SetValue("7");
  const std::string text = panel_->settingsFileText();
  EXPECT_THAT(text, HasSubstr("\"experimentType\": \"Stuttered Z-stack\""));
  EXPECT_THAT(text, HasSubstr("\"stackHeight\": \"7\""));

  // Loading rebuilds the panel with the file's values and its type selected.
  ExperimentConfigPanel* fresh = dialog_->reset();
  EXPECT_EQ(fresh->selectedType(), "Z-stack");
  fresh = fresh->loadSettingsText(text);
  pumpPending();
  EXPECT_EQ(fresh, dialog_->panel());
  EXPECT_EQ(fresh->selectedType(), "Stuttered Z-stack");
  EXPECT_EQ(fresh->stackHeightField()->GetValue(), "7");
  auto* loaded = dynamic_cast<StutteredZStackPanel*>(fresh->typePanel());
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->IsShown());
  ASSERT_EQ(loaded->sampleRates().size(), 1u);
  EXPECT_EQ(loaded->sampleRates()[0], (std::pair<double, int>{30, 4}));

  // A file for a type this version does not have, or not JSON, changes nothing.
  EXPECT_THROW(fresh->loadSettingsText("{\"experimentType\": \"Teleport\"}"), std::runtime_error);
  EXPECT_THROW(fresh->loadSettingsText("stackHeight = 7"), std::runtime_error);
  EXPECT_EQ(dialog_->panel(), fresh);
}

// The overwrite question is a real message box on the GUI thread, whichever thread asks.
std::vector<std::string> gAsked;
int gAnswer = wxID_CANCEL;
int answerQuestion(wxDialog& dialog) {
  gAsked.push_back(static_cast<wxMessageDialog&>(dialog).GetMessage().utf8_string());
  return gAnswer;
}

TEST_F(ExperimentDialogsTest, AnExistingFileIsOverwrittenOnlyWhenTheUserSaysSo) {
  installMessageDisplay();
  setModalHook(answerQuestion);
  instrument_.handler<CameraHandler>("camA")->setEnabled(true);
  instrument_.handler<LightHandler>("405")->setEnabled(true);
  panel_->simultaneousFields()[0]->SetValue("5");
  panel_->numRepsField()->SetValue("1");
  panel_->zModeChoice()->SetSelection(1);
  panel_->stackHeightField()->SetValue("1");
  panel_->sliceHeightField()->SetValue("0.5");
  const auto path = files::getUserSaveDir() / "again.mrc";
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path) << "an earlier run"; }

  struct Case {
    int answer;
    bool runs;
  };
  for (const Case& c : {Case{wxID_CANCEL, false}, Case{wxID_OK, true}}) {
    SCOPED_TRACE(c.runs ? "answered OK" : "answered Cancel");
    gAsked.clear();
    gAnswer = c.answer;
    ExperimentPtr before = panel_->lastExperiment();
    if (!dialog_->IsShown()) dialog_->Show();
    panel_->setFilename("again.mrc");
    dialog_->start();
    ASSERT_EQ(gAsked.size(), 1u);
    EXPECT_THAT(gAsked[0], HasSubstr("again.mrc\nalready exists. Are you sure you want to overwrite it?"));
    if (!c.runs) {
      EXPECT_EQ(panel_->lastExperiment(), before) << "nothing may start";
      std::ifstream in(path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier run");
      continue;
    }
    ASSERT_NE(panel_->lastExperiment(), before);
    ASSERT_TRUE(pumpUntil([&] { return panel_->lastExperiment()->isComplete(); }, std::chrono::seconds(120)));
    Mrc file(path);
    EXPECT_EQ(file.hdr().sections(), 3);  // slices at 0, 0.5 and 1
  }
  setModalHook(nullptr);
  Experiment::setQuestionHook([](const std::string&) { return true; });
}

}  // namespace
