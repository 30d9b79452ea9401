// The spinning-disk unit's panel against a test device server: the state the status shows on
// its button and inner controls, the door and calibration boxes, and no filter refresh while the
// unit is busy.
#include "vantrel/gui/clarityPanel.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>

#include <algorithm>
#include <filesystem>

#include "guiWait.h"
#include "testSupport.h"
#include "tests/interop/pythonPeer.h"
#include "vantrel/depot.h"
#include "vantrel/devices/clarity.h"
#include "vantrel/events.h"
#include "vantrel/gui/device.h"
#include "vantrel/gui/mainPanels.h"
#include "vantrel/gui/remoteDevicePanels.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {
namespace {

namespace fs = std::filesystem;
using testsupport::pumpPending;
using testsupport::pumpUntil;

class ClarityPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("vantrel-claritypanel-" + std::to_string(getpid()));
    fs::create_directories(home);
    userConfig::initialize(home);
    events::resetBus();
    resetDepot();
    installRemoteDeviceUi();
    servers = test::PythonPeer::labServers({"clarity:unit"});
    int pid = getpid();
    testsupport::buildDepot("[server]\nipaddress = 127." + std::to_string((pid >> 8) & 255) + "." +
                            std::to_string(pid & 255) + ".9\n[clarity]\ntype = vantrel.devices.aurox.Clarity\nuri = " +
                            servers->uri("unit") + "\n");
    clarity = std::dynamic_pointer_cast<Clarity>(depot().getDeviceWithName("clarity"));
    ASSERT_TRUE(clarity);
    frame = new wxFrame(nullptr, wxID_ANY, "clarity");
    panel = dynamic_cast<ClarityPanel*>(clarity->makeUI(frame));
    ASSERT_NE(panel, nullptr);
    frame->Show();
    pumpPending();
  }
  void TearDown() override {
    if (frame) frame->Destroy();
    pumpPending();
    servers.reset();
    resetDepot();
    userConfig::reset();
    fs::remove_all(home);
  }
  Value lab(const std::string& method, Value::List args = {}) {
    remote::Proxy proxy(servers->uri("unit"), 10);
    return proxy.call(method, std::move(args));
  }
  std::vector<std::string> labCalls() {
    Value calls = lab("lab_calls");
    std::vector<std::string> out;
    for (const Value& c : calls.asList()) out.push_back(c.asString());
    return out;
  }
  // Sets the unit's state, refreshes once and waits for the button to show `state`.
  std::vector<std::string> refreshWith(bool on, bool busy, bool door, int state) {
    lab("lab_status", {on, busy, door});
    labCalls();
    panel->refresh();
    EXPECT_TRUE(pumpUntil([&] { return panel->enableButton()->state() == state; }));
    return labCalls();
  }

  fs::path home;
  std::unique_ptr<test::PythonPeer> servers;
  std::shared_ptr<Clarity> clarity;
  wxFrame* frame = nullptr;
  ClarityPanel* panel = nullptr;
};

TEST_F(ClarityPanelTest, StatusDrivesTheButtonAndBoxesAndABusyUnitKeepsItsShownFilters) {
  EXPECT_EQ(panel->enableButton()->GetLabel(), "enable");
  EXPECT_EQ(panel->slideSelector()->choice()->GetCount(), 4u);
  EXPECT_EQ(panel->filterSelector()->choice()->GetCount(), 3u);
  EXPECT_FALSE(panel->doorOpen()->IsThisEnabled());

  auto calls = refreshWith(true, true, true, STATES::busy);
  // Only status readings (the timer may have added one): a busy unit is not asked for its filters.
  ASSERT_FALSE(calls.empty());
  for (const std::string& call : calls) EXPECT_EQ(call, "get_status()");
  EXPECT_FALSE(panel->inner()->IsThisEnabled());
  EXPECT_TRUE(panel->doorOpen()->GetValue());

  calls = refreshWith(true, false, false, STATES::enabled);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "get_slide_position()"), calls.end());
  EXPECT_TRUE(panel->inner()->IsThisEnabled());
  EXPECT_FALSE(panel->doorOpen()->GetValue());

  refreshWith(false, false, false, STATES::disabled);
  EXPECT_FALSE(panel->inner()->IsThisEnabled());

  // The calibration box switches the mode; the next status shows it.
  wxCommandEvent check(wxEVT_CHECKBOX, panel->calibration()->GetId());
  check.SetEventObject(panel->calibration());
  check.SetInt(1);
  panel->calibration()->GetEventHandler()->ProcessEvent(check);
  calls = labCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_calibration(bool:True)"), calls.end());
  panel->calibration()->SetValue(false);
  panel->refresh();
  EXPECT_TRUE(panel->calibration()->GetValue());

  // A server that is gone: the error state, the boxes as they were.
  servers.reset();
  panel->refresh();
  EXPECT_TRUE(pumpUntil([&] { return panel->enableButton()->state() == STATES::error; }));
  EXPECT_TRUE(panel->calibration()->GetValue());
}

}  // namespace
}  // namespace vantrel::gui
