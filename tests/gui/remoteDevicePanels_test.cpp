// The main window with devices that live in test device servers: the remote camera's panel
// and the settings editor it opens, whose edits reach the server.
#include "vantrel/gui/remoteDevicePanels.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/propgrid/propgrid.h>

#include <filesystem>

#include "guiWait.h"
#include "testSupport.h"
#include "tests/interop/pythonPeer.h"
#include "vantrel/depot.h"
#include "vantrel/devices/microscopeCamera.h"
#include "vantrel/devices/microscopeDevice.h"
#include "vantrel/events.h"
#include "vantrel/gui/device.h"
#include "vantrel/gui/mainWindow.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/remote/pickledObject.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {
namespace {

namespace fs = std::filesystem;
using testsupport::pumpPending;
using testsupport::pumpUntil;

// The first window below `root` of type T that passes `match`.
template <class T>
T* findWindow(wxWindow* root, const std::function<bool(T*)>& match = [](T*) { return true; }) {
  // The root itself is tested before its children, and each child's subtree is searched to the
  // bottom before the next sibling. With several matches, the earliest in that order wins, so
  // callers pass a predicate narrow enough to single out one control.
  if (auto* w = dynamic_cast<T*>(root); w && match(w)) return w;
  for (wxWindow* child : root->GetChildren())
    if (T* found = findWindow<T>(child, match)) return found;
  return nullptr;
}

// Delivers the button event straight to the handlers, with no mouse input or focus needed.
// ProcessEvent runs them before it returns, so a test can look at their effects on the very next
// line. The button must not be null.
void click(wxButton* button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

class RemoteDevicePanels : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("vantrel-remotepanels-" + std::to_string(getpid()));
    fs::create_directories(home);
    userConfig::initialize(home);
    events::resetBus();
    resetDepot();
    LightPowerPoller::setAutoStart(false);
    installRemoteDeviceUi();
    servers = test::PythonPeer::labServers({"camera:cam:size=64x64", "generic:lamp"});
    // The low 16 bits of the process id become the two middle octets of a loopback address, so
    // test processes running side by side get different ones: pid 4660 gives 18 and 52. The
    // servers are already started here because the depot text needs their URIs.
    int pid = getpid();
    testsupport::buildDepot("[server]\nipaddress = 127." + std::to_string((pid >> 8) & 255) + "." +
                            std::to_string(pid & 255) + ".9\n"
                            "[remote cam]\ntype = vantrel.devices.microscopeCamera.MicroscopeCamera\nuri = " +
                            servers->uri("cam") +
                            "\n[lamp]\ntype = vantrel.devices.microscopeDevice.MicroscopeGenericDevice\nuri = " +
                            servers->uri("lamp") + "\n");
    // The cast gives null if the depot has no such device or it has another type. The assertion
    // then ends SetUp with the window still null; the test body is skipped but TearDown still
    // runs, hence its null checks.
    camera = std::dynamic_pointer_cast<MicroscopeCamera>(depot().getDeviceWithName("remote cam"));
    ASSERT_TRUE(camera);
    window = new MainWindow();
    window->Show();
    pumpPending();
  }
  void TearDown() override {
    // An editor is still registered here only if the test stopped before OK closed it. Both
    // windows go first, and pending events are pumped so that their deferred deletion can happen
    // while the servers and the depot still exist.
    if (auto* editor = camera ? camera->sharedRemote()->editor : nullptr) editor->Destroy();
    if (window) window->Destroy();
    pumpPending();
    servers.reset();
    resetDepot();
    userConfig::reset();
    fs::remove_all(home);
  }
  std::vector<std::string> serverCalls() {
    // A proxy of its own asks the server directly, so the answer doesn't pass through the camera
    // object under test.
    remote::Proxy proxy(servers->uri("cam"), 10);
    Value calls = proxy.call("lab_calls");
    std::vector<std::string> out;
    for (const Value& c : calls.asList()) out.push_back(c.asString());
    return out;
  }
  Value serverSetting(const std::string& name) {
    remote::Proxy proxy(servers->uri("cam"), 10);
    return proxy.call("get_setting", {Value(name)});
  }

  fs::path home;
  std::unique_ptr<test::PythonPeer> servers;
  std::shared_ptr<MicroscopeCamera> camera;
  // Owned by wxWidgets: it is released with Destroy(), never with delete.
  MainWindow* window = nullptr;
};

TEST_F(RemoteDevicePanels, CameraSettingsEditedInTheEditorReachTheServer) {
  // The camera's panel in the main window: readout modes, gain and settings.
  auto* modes = findWindow<wxChoice>(window, [](wxChoice* c) { return c->GetCount() && c->GetString(0) == "CONV 10MHz CH1"; });
  ASSERT_NE(modes, nullptr);
  ASSERT_EQ(modes->GetCount(), 2u);
  EXPECT_EQ(modes->GetString(1), "EM 30MHz CH2");
  EXPECT_EQ(modes->GetSelection(), 0);
  // The pointer is kept because the label is expected to turn from 10 to 42, after which a search
  // for "10" would no longer find this button.
  auto* gain = findWindow<wxButton>(window, [](wxButton* b) { return b->GetLabel() == "10"; });
  ASSERT_NE(gain, nullptr);
  // The generic device's button is there too.
  EXPECT_NE(findWindow<Button>(window, [](Button* b) { return b->GetLabel() == "lamp"; }), nullptr);

  auto* settings = findWindow<wxButton>(window, [](wxButton* b) { return b->GetLabel() == "settings"; });
  ASSERT_NE(settings, nullptr);
  serverCalls();
  click(settings);
  // No stored defaults: opening the editor sends nothing.
  for (const std::string& call : serverCalls()) EXPECT_EQ(call.find("update_settings"), std::string::npos) << call;
  auto* editor = dynamic_cast<SettingsEditor*>(camera->sharedRemote()->editor);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetTitle(), "remote cam settings");
  pumpPending();
  // A second request brings the same editor forward.
  click(settings);
  EXPECT_EQ(camera->sharedRemote()->editor, editor);

  wxPropertyGrid* grid = editor->grid();
  ASSERT_NE(grid->GetPropertyByName("gain"), nullptr);
  EXPECT_FALSE(grid->GetPropertyByName("temperature")->IsEnabled()) << "read-only";
  // Setting a property from code raises no change event in wxPropertyGrid, so the editor is told
  // of the edit by hand.
  grid->GetPropertyByName("gain")->SetValue(wxVariant(42L));
  editor->propertyChanged("gain");
  EXPECT_EQ(serverSetting("gain"), Value(int64_t(10))) << "nothing applied before OK";
  // The region, a record of the server's, shows its numbers and goes back as that record.
  auto* roi = static_cast<TupleOfIntsProperty*>(grid->GetPropertyByName("roi"));
  ASSERT_NE(roi, nullptr);
  EXPECT_EQ(roi->getInts(), (std::vector<long long>{0, 0, 64, 64}));
  EXPECT_EQ(grid->GetPropertyTextColour(roi), *wxBLACK);
  roi->SetValue(wxVariant(wxString("0, 0, 32, 64")));
  editor->propertyChanged("roi");
  click(dynamic_cast<wxButton*>(editor->FindWindow(wxID_OK)));

  // Read without pumping events first: the OK handler has to have sent the edits by the time the
  // click returns.
  EXPECT_EQ(serverSetting("gain"), Value(int64_t(42)));
  auto region = remote::asPickledObject(serverSetting("roi"));
  // Stops here if the setting came back as something other than a pickled object, since the next
  // lines dereference it.
  ASSERT_TRUE(region) << serverSetting("roi").repr();
  EXPECT_EQ(region->name, "ROI");
  EXPECT_EQ(region->args, Value::tuple({0, 0, 32, 64}));
  // The panel's label and the editor's closing may follow only after further events, so these two
  // are waited for.
  EXPECT_TRUE(pumpUntil([&] { return gain->GetLabel() == "42"; }));
  EXPECT_TRUE(pumpUntil([&] { return camera->sharedRemote()->editor == nullptr; })) << "closed by OK";
}

}  // namespace
}  // namespace vantrel::gui
