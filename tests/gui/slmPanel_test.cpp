// The modulator's panel against a test device server (labServers/slm.py): the pattern shown at
// the server's index, the controls that follow its on/off state, the step button's pulse, and
// the context menu's test sequence and diffraction angle, answered through the dialog hook.
#include "vantrel/gui/slmPanel.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "guiWait.h"
#include "testSupport.h"
#include "tests/interop/pythonPeer.h"
#include "vantrel/depot.h"
#include "vantrel/devices/boulderSLM.h"
#include "vantrel/devices/playbackExecutor.h"
#include "vantrel/events.h"
#include "vantrel/gui/device.h"
#include "vantrel/gui/dialogs/getNumberDialog.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/remoteDevicePanels.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {
namespace {

namespace fs = std::filesystem;
using testsupport::pumpPending;
using testsupport::pumpUntil;

// Tests the modulator's panel against a Python test server. The fixture starts the server, builds
// a depot with an executor board and the modulator triggered by one of its lines, and asks the
// device for its panel. Tests change or read the server through lab() and state(), act on the
// panel, and pump events until the result shows. Modal dialogs are answered by a hook that passes
// them to gAnswer, which fills in the fields and returns a button id. Subscribers count trigger
// pulses and collect messages meant for the user.
constexpr int LINE = 8;

// What the dialog hook does with the dialog it is given, and what it saw.
std::function<int(GetManyNumbersDialog&)> gAnswer;
int answerDialog(wxDialog& dialog) {
  // Another kind of dialog, or one that comes when no answer is set, is cancelled instead of
  // waiting for a user.
  auto* asked = dynamic_cast<GetManyNumbersDialog*>(&dialog);
  return asked && gAnswer ? gAnswer(*asked) : wxID_CANCEL;
}

// The texts of every static text in the window and its children.
std::string allTexts(wxWindow* window) {
  std::string out;
  if (auto* text = dynamic_cast<wxStaticText*>(window)) out += text->GetLabel().utf8_string() + "\n";
  // Depth first, the window's own text before its children's, one text on each line.
  for (wxWindow* child : window->GetChildren()) out += allTexts(child);
  return out;
}

Value pattern(int angle, int phase, double wavelength) {
  // The order angle, phase, wavelength matters, since these tuples are compared whole with the
  // server's sequence.
  return Value::tuple({Value(angle), Value(phase), Value(wavelength)});
}

class SLMPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory.
    home = fs::temp_directory_path() / ("vantrel-slmpanel-" + std::to_string(getpid()));
    fs::create_directories(home);
    userConfig::initialize(home);
    events::resetBus();
    resetDepot();
    installRemoteDeviceUi();
    setModalHook(&answerDialog);
    // The server begins with an angle of 1.25, which the diffraction angle dialog is later
    // expected to offer.
    servers = test::PythonPeer::labServers({"slm:slm:angle=1.25"});
    testsupport::buildDepot("[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\n"
                            "[slm]\ntype = vantrel.devices.boulderSLM.BoulderSLM\nuri = " +
                            servers->uri("slm") + "\ntriggersource = board\ntriggerline = " + std::to_string(LINE) +
                            "\n");
    slm = std::dynamic_pointer_cast<BoulderSLM>(depot().getDeviceWithName("slm"));
    ASSERT_TRUE(slm);
    edges = events::subscribe(events::named(EXECUTOR_OUTPUT, "board"), [this](const events::Event& e) {
      // Only the line going high counts, so a pulse that rises and falls adds one, not two.
      if (e.args[1] == Value("digital") && e.args[2] == Value(LINE) && e.args[3] == Value(true)) ++pulses;
    });
    messages = events::subscribe(events::SHOW_MESSAGE, [this](const events::Event& e) {
      // Guards the list shared with wasShown(), as a message may be published from another thread.
      std::lock_guard l(mutex);
      shown.push_back(e.args.at(0).str());
    });
    frame = new wxFrame(nullptr, wxID_ANY, "slm");
    panel = dynamic_cast<SLMPanel*>(slm->makeUI(frame));
    ASSERT_NE(panel, nullptr);
    frame->Show();
    pumpPending();
  }
  void TearDown() override {
    // TearDown runs even when an assertion stopped SetUp, so the frame may not exist yet.
    if (frame) frame->Destroy();
    pumpPending();
    setModalHook(nullptr);
    // The answers capture a test's local variables by reference and must not outlive it.
    gAnswer = nullptr;
    events::unsubscribe(events::named(EXECUTOR_OUTPUT, "board"), edges);
    events::unsubscribe(events::SHOW_MESSAGE, messages);
    // The fixture's own reference is dropped before the depot is reset, and the server is stopped
    // only after that.
    slm.reset();
    resetDepot();
    servers.reset();
    userConfig::reset();
    fs::remove_all(home);
  }
  Value lab(const std::string& method, Value::List args = {}) {
    // A new connection for each call keeps the test's requests apart from the device's own.
    remote::Proxy proxy(servers->uri("slm"), 10);
    return proxy.call(method, std::move(args));
  }
  // A key the server does not report makes at() throw, which fails the test.
  Value state(const char* key) { return lab("lab_state").asMap().at(Value(key)); }
  bool wasShown(const std::string& text) {
    std::lock_guard l(mutex);
    for (const std::string& s : shown)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }

  fs::path home;
  std::unique_ptr<test::PythonPeer> servers;
  std::shared_ptr<BoulderSLM> slm;
  wxFrame* frame = nullptr;
  SLMPanel* panel = nullptr;
  std::atomic<int> pulses{0};
  std::mutex mutex;
  std::vector<std::string> shown;
  events::SubscriptionId edges = 0, messages = 0;
};

TEST_F(SLMPanelTest, ShowsThePatternAtTheIndexAndItsControlsFollowTheOnState) {
  // The panel's own formatter, given three empty parts, says what a display without a pattern
  // looks like.
  const wxString blank = wxString::FromUTF8(SLMPanel::patternText(Value::tuple({"", "", ""})));
  EXPECT_EQ(panel->display()->GetLabel(), blank);
  lab("lab_set", {Value::list({pattern(0, 0, 488), pattern(1, 2, 561)}), 1, Value(false)});
  // The sequence is not known yet: the display stays as it is until the read-back is in.
  EXPECT_TRUE(pumpUntil([&] {
    // Refreshed on each pass, because a single refresh could come before the sequence has been
    // read back.
    panel->refresh();
    return panel->display()->GetLabel() != blank;
  }));
  // Index 1 picks the second pattern, (1, 2, 561), and the wavelength is shown with a decimal.
  EXPECT_EQ(panel->display()->GetLabel().utf8_string(), "angle:\t1\nphase:\t2\nwavel.:\t561.0");

  // The server was changed behind the device's back, so a status is published for the panel to
  // follow.
  slm->handler()->publishStatus();
  EXPECT_TRUE(pumpUntil([&] { return panel->enableButton()->state() == STATES::disabled; }));
  // IsThisEnabled asks for the control's own flag, whatever the state of its parents.
  EXPECT_FALSE(panel->stepButton()->IsThisEnabled());
  EXPECT_FALSE(panel->display()->IsThisEnabled());
  lab("lab_set", {Value::list({pattern(0, 0, 488), pattern(1, 2, 561)}), 1, Value(true)});
  slm->handler()->publishStatus();
  EXPECT_TRUE(pumpUntil([&] { return panel->enableButton()->state() == STATES::enabled; }));
  EXPECT_TRUE(panel->stepButton()->IsThisEnabled());
  EXPECT_TRUE(panel->display()->IsThisEnabled());

  wxCommandEvent click(wxEVT_BUTTON, panel->stepButton()->GetId());
  click.SetEventObject(panel->stepButton());
  panel->stepButton()->GetEventHandler()->ProcessEvent(click);
  // Checked without pumping: the pulse has been given by the time the click handler returns.
  EXPECT_EQ(pulses.load(), 1);
}

TEST_F(SLMPanelTest, TheContextMenuGeneratesATestSequenceAndSetsTheDiffractionAngle) {
  std::unique_ptr<wxMenu> menu = panel->makeContextMenu();
  ASSERT_EQ(menu->GetMenuItemCount(), 2u);
  EXPECT_EQ(menu->FindItemByPosition(0)->GetItemLabelText(), "Generate SIM sequence");
  EXPECT_EQ(menu->FindItemByPosition(1)->GetItemLabelText(), "SIM diff. angle");

  // Order 1: the phase changes fastest.
  std::string title;
  std::vector<std::string> defaults;
  gAnswer = [&](GetManyNumbersDialog& d) {
    title = d.GetTitle().utf8_string();
    // The defaults are read before the loop below overwrites the fields.
    defaults = d.getValues();
    // In field order: wavelength 561, two angles, three phases, order 1.
    for (size_t i = 0; i < 4; ++i) d.fields()[i]->SetValue(std::vector<const char*>{"561", "2", "3", "1"}[i]);
    return int(wxID_OK);
  };
  panel->askForSequence();
  EXPECT_EQ(title, "Generate a SIM sequence");
  EXPECT_EQ(defaults, (std::vector<std::string>{"488", "3", "5", "0"}));
  Value::List expected;
  // Six patterns, with angle 0 and phases 0, 1, 2 first and then the same phases for angle 1.
  for (int a = 0; a < 2; ++a)
    for (int p = 0; p < 3; ++p) expected.push_back(pattern(a, p, 561));
  EXPECT_TRUE(pumpUntil([&] { return state("sequence") == Value(expected); }));

  gAnswer = [&](GetManyNumbersDialog& d) {
    // Only the order is changed, to a value just outside the accepted 0 and 1, so the message must
    // concern it.
    d.fields()[3]->SetValue("2");
    return int(wxID_OK);
  };
  panel->askForSequence();
  EXPECT_TRUE(pumpUntil([&] { return wasShown("Order must be 0 or 1."); }));

  std::string prompt, current;
  gAnswer = [&](GetManyNumbersDialog& d) {
    title = d.GetTitle().utf8_string();
    prompt = allTexts(&d);
    current = d.getValues().front();
    d.fields()[0]->SetValue("2.5");
    return int(wxID_OK);
  };
  panel->askForDiffractionAngle();
  EXPECT_EQ(title, "Set SIM diffraction angle");
  EXPECT_NE(prompt.find("Current angle is 1.25\u00b0."), std::string::npos) << prompt;
  EXPECT_EQ(current, "1.25");
  // Read at once, with no waiting: the server has the new angle when askForDiffractionAngle()
  // returns.
  EXPECT_EQ(state("angle"), Value(2.5));

  // No server to ask: the user is told, and no dialog opens.
  servers.reset();
  // The answer set above is still in place and would fill the title again, so an empty title
  // proves that no dialog opened.
  title.clear();
  panel->askForDiffractionAngle();
  EXPECT_TRUE(title.empty());
  EXPECT_TRUE(wasShown("Could not communicate with SLM service."));
}

// The progress dialog shown while the server builds a sequence, found among the top windows.
wxProgressDialog* waitDialog() {
  // Hidden dialogs are passed over, since a top-level window can stay in this list for a while
  // after Destroy().
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* d = dynamic_cast<wxProgressDialog*>(w); d && d->IsShown() && d->GetTitle() == "Waiting for SLM")
      return d;
  return nullptr;
}

TEST_F(SLMPanelTest, ADialogIsShownWhileTheServerBuildsTheSequence) {
  // Must come before the upload starts, so that the server holds it until lab_release and the
  // dialog has time to be seen.
  lab("lab_hold");
  std::atomic<bool> done{false};
  std::thread upload([&] {
    try {
      // Blocks until the server has finished, so it runs on its own thread while the test's thread
      // pumps the events the dialog needs.
      slm->generateSequence(488, 1, 2, 0);
    } catch (...) {
      // An exception leaving a thread's function would end the whole program, so it becomes a test
      // failure here.
      ADD_FAILURE() << "the upload failed";
    }
    // Set after a failure too, so the wait for it below can end.
    done = true;
  });
  EXPECT_TRUE(pumpUntil([&] { return waitDialog() != nullptr; }));
  if (wxProgressDialog* d = waitDialog()) EXPECT_EQ(d->GetMessage(), "SLM is generating pattern sequence.");
  EXPECT_FALSE(done);
  lab("lab_release");
  // Pumps until the upload is over and the dialog gone. Joining first would block the GUI thread
  // while the dialog still has to close.
  EXPECT_TRUE(pumpUntil([&] { return done && waitDialog() == nullptr; }));
  upload.join();
  // One angle and two phases in order 0 give (0, 0) and (0, 1).
  EXPECT_EQ(state("sequence"), Value::list({pattern(0, 0, 488), pattern(0, 1, 488)}));
}

}  // namespace
}  // namespace vantrel::gui
