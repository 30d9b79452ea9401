// A structured-illumination run started from the experiment dialog on the simulated instrument,
// with its modulator in a test device server (labServers/slm.py) that refuses the sequence: the
// run does not start, and the server's reason is what the user is shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include "experiment/simulatedInstrument.h"
#include "guiWait.h"
#include "tests/interop/pythonPeer.h"
#include "vantrel/gui/dialogs/experiment/experimentConfigPanel.h"
#include "vantrel/gui/dialogs/experiment/singleSiteExperimentDialog.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/files.h"
#include "vantrel/util/userConfig.h"

using namespace vantrel;
using namespace vantrel::gui;
using testsupport::pumpPending;
using ::testing::HasSubstr;

namespace {

// Starts an experiment from its dialog while the modulator's Python test server is set to refuse
// the pattern sequence. SetUp starts the server first, because its address goes into the
// instrument's configuration, then points settings and data at the instrument's directory and
// opens the dialog. The panel's message hook collects what the user would be shown. The test fills
// in the dialog's own controls, calls start() and checks that nothing was begun.
class SLMExperimentStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    servers_ = test::PythonPeer::labServers({"slm:slm"});
    instrument_ = std::make_unique<testsupport::SimulatedInstrument>(
        std::string(testsupport::SIMULATED_BOARD) + "[slm]\ntype = vantrel.devices.boulderSLM.BoulderSLM\nuri = " +
        servers_->uri("slm") + "\ntriggersource = board\ntriggerline = 8\n");
    userConfig::initialize(instrument_->dir / "config");
    files::initialize(instrument_->dir / "data", instrument_->dir / "logs");
    dialog_ = showSingleSiteDialog(nullptr);
    panel_ = dialog_->panel();
    panel_->showMessage = [this](const std::string& m, const std::string&, long) { messages_.push_back(m); };
  }
  void TearDown() override {
    // Reverse of SetUp: the dialog goes while the handlers it shows still exist, and the server
    // goes last because the instrument's modulator is configured with its address.
    dialog_->Destroy();
    pumpPending();
    userConfig::reset();
    instrument_.reset();
    servers_.reset();
  }
  wxTextCtrl* field(const std::string& name) {
    // Null when the dialog has no window of that name or it is not a text field.
    return dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowByName(wxString::FromUTF8(name), dialog_));
  }

  std::unique_ptr<test::PythonPeer> servers_;
  std::unique_ptr<testsupport::SimulatedInstrument> instrument_;
  SingleSiteExperimentDialog* dialog_ = nullptr;
  ExperimentConfigPanel* panel_ = nullptr;
  std::vector<std::string> messages_;
};

TEST_F(SLMExperimentStartTest, ARefusedSequenceKeepsTheRunFromStartingAndShowsTheServersReason) {
  {
    // A separate connection that arms the failure and closes with this block. The text given here
    // is looked for in the message at the end.
    remote::Proxy proxy(servers_->uri("slm"), 10);
    proxy.call("lab_fail", {"set_sim_sequence", "no room for 30 patterns"});
  }
  instrument_->handler<CameraHandler>("camA")->setEnabled(true);
  instrument_->handler<CameraHandler>("camB")->setEnabled(true);
  instrument_->handler<LightHandler>("405")->setEnabled(true);
  instrument_->handler<LightHandler>("561")->setEnabled(true);
  ASSERT_TRUE(panel_->selectType("Structured Illumination"));
  panel_->simultaneousBox()->SetValue(false);
  // SetValue on a check box sends no event, so one is sent by hand to let the panel react before
  // the per-camera exposure fields are looked up.
  wxCommandEvent toggled(wxEVT_CHECKBOX, panel_->simultaneousBox()->GetId());
  toggled.SetEventObject(panel_->simultaneousBox());
  panel_->simultaneousBox()->GetEventHandler()->ProcessEvent(toggled);
  field("exposure: 405 for camA")->SetValue("10");
  field("exposure: 561 for camB")->SetValue("4");
  panel_->zModeChoice()->SetSelection(1);
  panel_->stackHeightField()->SetValue("0");
  panel_->setFilename("sim.mrc");

  dialog_->start();
  EXPECT_EQ(panel_->lastExperiment(), nullptr);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_THAT(messages_[0], HasSubstr("The experiment could not start:"));
  EXPECT_THAT(messages_[0], HasSubstr("no room for 30 patterns"));
  // The dialog stays open with its entries, and no data file is left behind.
  EXPECT_TRUE(dialog_->IsShown());
  EXPECT_FALSE(std::filesystem::exists(files::getUserSaveDir() / "sim.mrc"));
}

}  // namespace
