// The I/O boards' path buttons and the Raspberry Pi's output-line window, against Python board
// servers.
#include "vantrel/gui/ioBoardPanels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/tglbtn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "guiWait.h"
#include "tests/interop/pythonPeer.h"
#include "tests/remote/dataServerStandIn.h"
#include "vantrel/devices/ni6036e.h"
#include "vantrel/devices/piDIO.h"
#include "vantrel/gui/toggleButton.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/files.h"

namespace vantrel::gui {
namespace {

// Whether `window` is drawn on screen in its background colour with text on it: more than half
// its pixels in that colour, and some much darker ones.
bool showsText(wxWindow* window) {
  // The pixels are read back from the screen, not from the window, so the window must already be
  // shown and painted, and anything lying over it would be counted instead.
  wxRect r = window->GetScreenRect();
  wxBitmap shot(r.width, r.height);
  wxMemoryDC memory(shot);
  wxScreenDC screen;
  memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
  // The bitmap has to leave the memory DC before it is read, since wxWidgets does not promise its
  // contents while it is still selected.
  memory.SelectObject(wxNullBitmap);
  wxImage image = shot.ConvertToImage();
  wxColour background = window->GetBackgroundColour();
  int dark = 0, plain = 0;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) {
      // The three channels add up to at most 765, so a sum under 200 means nearly black: (60, 60,
      // 60) gives 180 and counts as text.
      if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 200) ++dark;
      if (wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)) == background) ++plain;
    }
  // For a button of 180 by 50 this asks for more than 4500 of 9000 pixels in the plain background
  // colour and at least 21 dark ones.
  return plain > r.width * r.height / 2 && dark > 20;
}

using ::testing::ElementsAre;

// Runs the board objects in a Python peer and gives the panels a frame to live in. Tests build a
// device from config(), work a panel button, then read back through calls() what reached the
// server.
class IoBoardPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    peer = test::PythonPeer::labServers({"ioBoard:pi", "ioBoard:ni", "ioBoard:temperature"});
    frame = new wxFrame(nullptr, wxID_ANY, "boards");
    // The Pi's temperature log goes to the log directory: a directory of the test's own.
    dir = std::filesystem::temp_directory_path() / ("vantrel-ioboardpanels-" + std::to_string(getpid()));
    files::initialize(dir / "data", dir);
  }
  void TearDown() override {
    // Destroying a frame only queues its deletion, so pending events are pumped to finish it
    // before the directory and the peer go away.
    frame->Destroy();
    testsupport::pumpPending();
    std::filesystem::remove_all(dir);
  }
  // Reads a board's record of the calls made to it. The tests count on a read returning just the
  // calls since the previous one, so calling this and dropping the result clears away start-up
  // traffic.
  std::vector<std::string> calls(const std::string& object) {
    std::vector<std::string> out;
    remote::Proxy proxy(peer->uri(object), 10);
    Value lines = proxy.call("lab_calls");
    for (const Value& line : lines.asList()) out.push_back(line.asString());
    return out;
  }
  // Port 0 stands for the running peer's port; a test that has killed its peer passes the port it
  // saved. In a path, each pair is a line and its position: "0,1|1,0" becomes flipDownUp(0, 1),
  // then flipDownUp(1, 0).
  DeviceConfigMap config(int port = 0) {
    DeviceConfigMap c;
    c.set("ipaddress", Value("127.0.0.1"));
    c.set("port", Value(std::to_string(port ? port : peer->port())));
    c.set("lines", Value("laser 1,laser 2,laser 3,laser 4,shutter,mirror A,mirror B,spare"));
    c.set("paths", Value("excitation:widefield:0,1|1,0;excitation:TIRF:0,0|1,1"));
    return c;
  }
  std::unique_ptr<test::PythonPeer> peer;
  wxFrame* frame = nullptr;
  std::filesystem::path dir;
};

TEST_F(IoBoardPanels, PiPathButtonFlipsTheMirrorsAndShowsPressed) {
  auto pi = std::make_shared<RaspberryPi>("pi board", config());
  pi->initialize();
  pi->finalizeInitialization();
  // Drops the calls made during start-up, so that the exact list checked at the end holds the
  // button's two flips alone.
  calls("pi");
  auto* panel = new PiPathPanel(frame, pi);
  ASSERT_EQ(panel->buttons().size(), 2u);
  EXPECT_FALSE(panel->buttons()[0]->GetValue());
  EXPECT_TRUE(panel->buttons()[1]->GetValue()) << "the path chosen at start-up";

  wxToggleButton* widefield = panel->buttons()[0];
  // SetValue changes the button without sending an event, so the toggle event a real click would
  // cause is built and delivered by hand.
  widefield->SetValue(true);
  wxCommandEvent toggled(wxEVT_TOGGLEBUTTON, widefield->GetId());
  toggled.SetEventObject(widefield);
  widefield->GetEventHandler()->ProcessEvent(toggled);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return pi->currentPath() == "widefield"; }));
  EXPECT_TRUE(testsupport::pumpUntil([&] { return widefield->GetValue() && !panel->buttons()[1]->GetValue(); }));
  EXPECT_THAT(calls("pi"), ElementsAre("flipDownUp(int:0, int:1)", "flipDownUp(int:1, int:0)"));
}

TEST_F(IoBoardPanels, AnUnreachableBoardShowsItsErrorAndAPathChosenLaterReachesItsServer) {
  // The port is noted while the peer still runs, because the replacement server must come up where
  // the board is already configured to look.
  int port = peer->port();
  peer->kill();
  auto pi = std::make_shared<RaspberryPi>("pi board", config(port));
  pi->initialize();
  pi->finalizeInitialization();
  auto* panel = new PiPathPanel(frame, pi);
  frame->Show();
  testsupport::pumpPending();
  EXPECT_TRUE(panel->status().text()->IsShown());
  EXPECT_EQ(panel->status().text()->GetLabel(), "ERROR");
  EXPECT_THAT(panel->status().text()->GetToolTipText().utf8_string(),
              ::testing::HasSubstr("pi board is unavailable: its server at 127.0.0.1:" + std::to_string(port)));

  peer = test::PythonPeer::labServers({"ioBoard:pi"}, port);
  wxToggleButton* widefield = panel->buttons()[0];
  widefield->SetValue(true);
  wxCommandEvent toggled(wxEVT_TOGGLEBUTTON, widefield->GetId());
  toggled.SetEventObject(widefield);
  widefield->GetEventHandler()->ProcessEvent(toggled);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return widefield->GetValue() && !panel->status().text()->IsShown(); }));
  // The new server starts with no record, so this is everything since it came up: a temperature
  // reading first, then the two flips of the widefield path.
  EXPECT_THAT(calls("pi"), ElementsAre("get_temperature()", "flipDownUp(int:0, int:1)", "flipDownUp(int:1, int:0)"));
}

TEST_F(IoBoardPanels, NiPathButtonChoosesItsPathOnALeftPress) {
  // Declared ahead of the board so that it outlives it, even when a failed assertion leaves the
  // test early.
  test::DataServerStandIn dataServer;
  auto ni = std::make_shared<NI6036e>("ni board", config());
  ni->initialize();
  ni->finalizeInitialization();
  calls("ni");
  auto* panel = new NiPathPanel(frame, ni);
  ASSERT_EQ(panel->buttons().size(), 2u);
  EXPECT_TRUE(panel->buttons()[0]->getIsActive()) << "the current path starts active";
  EXPECT_FALSE(panel->buttons()[1]->getIsActive());
  EXPECT_EQ(panel->buttons()[1]->GetSize(), wxSize(180, 50));
  bool painted = false;
  // Skip() passes the event on so that normal painting still happens. The handler writes to a
  // local variable, which is one reason the panel is destroyed before the test returns.
  panel->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
    painted = true;
    e.Skip();
  });
  frame->Show();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return painted; }));
  testsupport::pumpPending();
  EXPECT_TRUE(showsText(panel->buttons()[0])) << "the path's name shows on its button";

  ToggleButton* tirf = panel->buttons()[1];
  wxMouseEvent press(wxEVT_LEFT_DOWN);
  press.SetEventObject(tirf);
  tirf->GetEventHandler()->ProcessEvent(press);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return tirf->getIsActive() && !panel->buttons()[0]->getIsActive(); }));
  EXPECT_THAT(calls("ni"), ElementsAre("flipDownUp(int:0, int:0)", "flipDownUp(int:1, int:1)"));
  // The panel goes first, with any hold it has on the board, and then the test's own reference,
  // all while the data server is still there.
  panel->Destroy();
  ni.reset();
}

// Each toggle sends the state of all eight lines, not just the changed one, in line order. Since
// the record is not cleared after initialize(), the exact comparison also shows that initialising
// sends nothing.
TEST_F(IoBoardPanels, DebugWindowTogglesSendEveryLineInOrder) {
  auto pi = std::make_shared<RaspberryPi>("pi board", config());
  pi->initialize();
  auto* window = new PiDebugWindow(pi, frame);
  window->Show();
  testsupport::pumpPending();
  const auto& buttons = window->lineButtons();
  ASSERT_EQ(buttons.size(), 8u);
  EXPECT_EQ(buttons[5]->GetLabel(), "mirror A");
  // Two rows of four.
  EXPECT_EQ(buttons[4]->GetPosition().x, buttons[0]->GetPosition().x);
  EXPECT_GT(buttons[4]->GetPosition().y, buttons[3]->GetPosition().y);
  EXPECT_EQ(buttons[3]->GetPosition().y, buttons[0]->GetPosition().y);

  for (int line : {1, 5}) {
    buttons[line]->SetValue(true);
    wxCommandEvent toggled(wxEVT_TOGGLEBUTTON, buttons[line]->GetId());
    toggled.SetEventObject(buttons[line]);
    buttons[line]->GetEventHandler()->ProcessEvent(toggled);
  }
  std::vector<std::string> expected;
  for (int round : {0, 1})
    for (int line = 0; line < 8; ++line)
      expected.push_back(fmt::format("flipDownUp(int:{}, int:{})", line,
                                     line == 1 || (round == 1 && line == 5) ? 1 : 0));
  EXPECT_EQ(calls("pi"), expected);
}

}  // namespace
}  // namespace vantrel::gui
