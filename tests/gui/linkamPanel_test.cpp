// The Linkam stage's panel fed by status rounds from a Python stage server: refill timer texts
// and colours, temperatures, the light toggle, disabled while the stage is not connected, and
// the controls reaching the server.
#include "vantrel/gui/linkamPanel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include <filesystem>

#include "guiWait.h"
#include "tests/interop/pythonPeer.h"
#include "vantrel/gui/device.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/files.h"

namespace vantrel::gui {
namespace {

using ::testing::Contains;

// Feeds a LinkamStage from a Python server whose status the test dictates through lab(). A test
// polls the stage by hand and pumps events until the panel shows the result, or works a control
// and looks for the call on the server.
class LinkamPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    peer = test::PythonPeer::labServers({"linkam:stage"});
    frame = new wxFrame(nullptr, wxID_ANY, "linkam");
    dir = std::filesystem::temp_directory_path() / ("vantrel-linkampanel-" + std::to_string(getpid()));
    files::initialize(dir / "data", dir);
    DeviceConfigMap c;
    c.set("uri", Value(peer->uri("stage")));
    stage = std::make_shared<LinkamStage>("cryostage", std::move(c));
    // A clock fixed at 50000 makes the elapsed times exact, so the panel's texts can be compared
    // to the second however slowly the test runs.
    stage->setClock([] { return 50000.0; });
    installLinkamPanel();
  }
  void TearDown() override {
    // The panel is deleted, pending events included, before the stage it shows, and the directory
    // goes last, once neither can use it.
    frame->Destroy();
    testsupport::pumpPending();
    stage.reset();
    std::filesystem::remove_all(dir);
  }
  Value lab(const std::string& method, Value::List args = {}) {
    remote::Proxy proxy(peer->uri("stage"), 10);
    return proxy.call(method, std::move(args));
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    Value lines = lab("lab_calls");
    for (const Value& line : lines.asList()) out.push_back(line.asString());
    return out;
  }
  // Reading the record empties it, so lines are gathered in seen; otherwise a poll that fetched
  // the wanted call beside others could lose it. Nothing clears seen during a test, so a call once
  // found stays found.
  bool called(const std::string& call) {
    for (const std::string& c : calls()) seen.push_back(c);
    return std::find(seen.begin(), seen.end(), call) != seen.end();
  }
  // Builds one refill entry relative to the fixed clock: refill(10) puts the last refill at 49990,
  // which the panel shows as 10 seconds ago. The interval of 3600 is what appears as "dt
  // 01:00:00".
  static Value refill(double sinceLast, bool refilling = false) {
    return Value::map({{"last", 50000.0 - sinceLast}, {"between_last", 3600.0}, {"refilling", refilling}});
  }

  std::unique_ptr<test::PythonPeer> peer;
  std::shared_ptr<LinkamStage> stage;
  wxFrame* frame = nullptr;
  std::filesystem::path dir;
  std::vector<std::string> seen;
};

TEST_F(LinkamPanels, StatusRoundsShowReadingsAndRefillColoursAndDisableWhenNotConnected) {
  auto* panel = dynamic_cast<LinkamPanel*>(stage->makeUI(frame));
  ASSERT_NE(panel, nullptr);
  frame->Show();
  ASSERT_EQ(panel->refills().size(), 2u);
  EXPECT_EQ(panel->refills()[0]->label()->GetLabel(), "sample");
  // No status has given this timer a refill time yet, so it shows dashes rather than a time
  // counted from zero.
  EXPECT_EQ(panel->refills()[1]->current()->GetLabel(), "t+  --:--:--");

  // Against an interval of one hour, 30 seconds left is red, 3 minutes left is yellow and 10
  // minutes left keeps the system colours. A refill under way is red whatever the time, here only
  // 10 seconds after the last one.
  struct Case {
    double sinceLast;
    bool refilling;
    wxColour background, text;
    const char* current;
    const char* filling;
  } cases[] = {
      {59 * 60 + 30, false, *wxRED, *wxWHITE, "t+  00:59:30", " "},
      {57 * 60, false, wxColour(255, 255, 0), *wxBLACK, "t+  00:57:00", " "},
      {50 * 60, false, wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW),
       wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT), "t+  00:50:00", " "},
      {10, true, *wxRED, *wxWHITE, "t+  00:00:10", "REFILLING"},
  };
  for (const Case& c : cases) {
    lab("lab_status", {Value::map({{"light", true}, {"refills", Value::map({{"sample", refill(c.sinceLast, c.refilling)}})}})});
    ASSERT_TRUE(stage->pollStatus());
    RefillTimerPanel* sample = panel->refills()[0];
    // The text is what to wait for, since it differs in every case: a leftover from the round
    // before cannot satisfy the wait, and the colours are checked once it has changed.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return sample->current()->GetLabel() == c.current; })) << c.current;
    EXPECT_EQ(sample->previous()->GetLabel(), "dt  01:00:00");
    EXPECT_EQ(sample->filling()->GetLabel(), c.filling);
    EXPECT_EQ(sample->GetBackgroundColour(), c.background) << c.current;
    EXPECT_EQ(sample->current()->GetForegroundColour(), c.text) << c.current;
    EXPECT_EQ(sample->label()->GetForegroundColour(), c.text) << c.current;
  }
  EXPECT_TRUE(panel->IsEnabled());
  EXPECT_TRUE(panel->light()->GetValue());
  EXPECT_EQ(panel->temperatures()[1]->valueLabel()->GetLabel().utf8_string(), "-196.0°C ");

  lab("lab_status", {Value::map({{"connected", false}})});
  ASSERT_TRUE(stage->pollStatus());
  EXPECT_TRUE(testsupport::pumpUntil([&] { return !panel->IsEnabled(); }));
}

TEST_F(LinkamPanels, TogglesAndStartRefillReachTheServer) {
  auto* panel = dynamic_cast<LinkamPanel*>(stage->makeUI(frame));
  ASSERT_NE(panel, nullptr);
  // Throws away the calls made while the panel was built. They do not go into seen, so called()
  // can match later ones only.
  calls();
  panel->condensor()->SetValue(true);
  wxCommandEvent toggled(wxEVT_TOGGLEBUTTON, panel->condensor()->GetId());
  toggled.SetEventObject(panel->condensor());
  panel->condensor()->GetEventHandler()->ProcessEvent(toggled);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return called("set_condensor(bool:True)"); }));
  // Index 1 is the dewar's timer and index 0 the sample's, so this also checks that the right one
  // of the two is asked to refill.
  panel->refills()[1]->startRefill();
  EXPECT_TRUE(testsupport::pumpUntil([&] { return called("refill_dewar()"); }));
}

}  // namespace
}  // namespace vantrel::gui
