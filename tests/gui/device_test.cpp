// The handler's on/off button: its clicks, the "device status" events it follows and its lamp.
#include "vantrel/gui/device.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "guiWait.h"
#include "vantrel/events.h"
#include "vantrel/gui/toggleButton.h"
#include "vantrel/handlers/lightSource.h"

using namespace vantrel;
using namespace vantrel::gui;
using vantrel::testsupport::pumpPending;
using vantrel::testsupport::pumpUntil;

namespace {

// Samples one pixel, (8, 8), of the bitmap and returns it as plain RGB, so the tests can compare a
// lamp with an exact colour. The bitmap has to be at least 9 pixels wide and high for that pixel
// to exist.
wxColour lampOf(wxToggleButton* button) {
  wxImage image = button->GetBitmap().ConvertToImage();
  return wxColour(image.GetRed(8, 8), image.GetGreen(8, 8), image.GetBlue(8, 8));
}

// A light without hardware, whose flags are what the callbacks read and write. The callbacks
// capture this, so the object must stay where it was built for as long as the handler may call
// them. The flags are atomic because a callback may run on another thread than the test that reads
// them.
struct FakeLight {
  std::atomic<bool> on{false};
  std::atomic<bool> refuse{false};
  std::shared_ptr<LightHandler> handler;
  explicit FakeLight(const std::string& name) {
    LightHandler::Callbacks cb;
    cb.setEnabled = [this](const std::string&, bool enable) {
      // The refusal is tested before anything is stored, so it applies to switching on and off
      // alike and leaves on at its last value.
      if (refuse) throw std::runtime_error("interlock open");
      on = enable;
      return enable;
    };
    cb.setExposureTime = [](const std::string&, const Decimal&) {};
    cb.getExposureTime = [](const std::string&) { return Decimal(10); };
    handler = LightHandler::create(name, name, cb, 488, Decimal(10));
  }
};

// Records this handler's "device status" states, from whatever thread publishes them.
struct StatusLog {
  std::mutex mutex;
  std::vector<int> states;
  // Kept because the destructor needs it to end this very subscription.
  events::SubscriptionId id;
  HandlerPtr handler;
  explicit StatusLog(HandlerPtr h) : handler(std::move(h)) {
    id = events::subscribe(events::DEVICE_STATUS, [this](const events::Event& e) {
      // An event carries the handler first and the state second. Events of other handlers are
      // dropped before the lock is taken.
      if (handlerFromValue(e.args[0]) != handler) return;
      std::lock_guard l(mutex);
      states.push_back(int(e.args[1].asInt()));
    });
  }
  // The callback captured this, so the subscription ends here, in the destructor body, while the
  // mutex and the vector still exist.
  ~StatusLog() { events::unsubscribe(events::DEVICE_STATUS, id); }
  // Returns a copy made under the lock, so a test can compare it while events are still being
  // recorded.
  std::vector<int> get() {
    std::lock_guard l(mutex);
    return states;
  }
};

// Gives each test its own visible frame. The tests create their buttons as children of it, so
// destroying the frame in TearDown takes any remaining ones along.
class EnableButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "enable button test", wxPoint(50, 50), wxSize(300, 200));
    frame->Show();
  }
  void TearDown() override {
    frame->Destroy();
    // wxWidgets defers the deletion of a top-level window, so pending work is pumped before the
    // next test starts.
    pumpPending();
  }
  wxFrame* frame;
};

// Goes the whole way from a real mouse click through the light's callback and the published states
// to the lamp, then repeats the last part with a device that refuses.
TEST_F(EnableButtonTest, ClickTogglesTheLightThroughEnablingAndTheLampFollows) {
  FakeLight light("click laser");
  StatusLog log(light.handler);
  auto* button = new EnableButton(frame, light.handler);
  button->SetSize(10, 10, 200, 40);
  pumpPending();
  EXPECT_EQ(lampOf(button), wxColour(0, 32, 0)) << "a new button shows the off lamp";

  // Under a window manager the frame is placed only after it is mapped: move the pointer until
  // it is over the button where it is now, then click.
  wxUIActionSimulator sim;
  ASSERT_TRUE(pumpUntil([&] {
    if (!frame->IsShownOnScreen()) return false;
    // The button was sized 200 by 40, so (100, 20) is its centre. The position is converted anew
    // on each attempt because the frame may still be moving.
    sim.MouseMove(button->ClientToScreen(wxPoint(100, 20)));
    pumpPending();
    wxPoint pointer;
    return wxFindWindowAtPointer(pointer) == button;
  })) << "the pointer never reached the button";
  sim.MouseClick();
  ASSERT_TRUE(pumpUntil([&] { return button->state() == STATES::enabled; })) << "the lamp never reached on";
  // The comparison is exact: one enabling and then one enabled, with nothing before or between
  // them.
  EXPECT_EQ(log.get(), (std::vector<int>{STATES::enabling, STATES::enabled}));
  EXPECT_TRUE(light.on);
  EXPECT_EQ(lampOf(button), wxColour(0, 255, 0));
  EXPECT_TRUE(button->GetValue());
  EXPECT_TRUE(button->IsEnabled());

  // A refusing device ends in the error lamp, and the button stays usable.
  light.refuse = true;
  // The light is switched from code this time, so no click has touched the button and its new
  // state can only come from the events.
  light.handler->toggleState();
  ASSERT_TRUE(pumpUntil([&] { return button->state() == STATES::error; }));
  EXPECT_EQ(lampOf(button), wxColour(255, 0, 0));
  EXPECT_FALSE(button->GetValue());
  EXPECT_TRUE(button->IsEnabled());
}

// Sets states directly on the button first, which takes effect without pumping, and only then
// through published events, which do need it.
TEST_F(EnableButtonTest, StatesFlagsAndManagedControls) {
  FakeLight light("state laser");
  FakeLight other("other laser");
  auto* button = new EnableButton(frame, light.handler);
  auto* managed = new wxTextCtrl(frame, wxID_ANY, "", wxPoint(0, 60));
  // A managed control follows the button's state: below it is usable in the enabled state and
  // greyed out while enabling and when disabled.
  button->manageStateOf(managed);

  button->setState(Value(STATES::enabling));
  EXPECT_FALSE(button->IsEnabled()) << "no clicks while enabling";
  EXPECT_FALSE(managed->IsEnabled());
  EXPECT_EQ(lampOf(button), wxColour(255, 165, 0));

  button->setState(Value(true));  // a published flag counts as enabled
  EXPECT_EQ(button->state(), STATES::enabled);
  EXPECT_TRUE(managed->IsEnabled());
  EXPECT_TRUE(button->IsEnabled());

  button->setState(Value(STATES::constant));  // no lamp: nothing changes
  EXPECT_EQ(button->state(), STATES::enabled);
  EXPECT_EQ(lampOf(button), wxColour(0, 255, 0));

  // Events for another handler are ignored; events from a worker thread arrive queued.
  events::publish(events::DEVICE_STATUS, {other.handler->asValue(), STATES::error});
  // The join makes sure that the event has been published before the next line reads the state, so
  // an unchanged state shows that delivery is waiting. The flag false stands for disabled.
  std::thread([&] { events::publish(events::DEVICE_STATUS, {light.handler->asValue(), false}); }).join();
  EXPECT_EQ(button->state(), STATES::enabled) << "delivery must wait for the GUI thread";
  ASSERT_TRUE(pumpUntil([&] { return button->state() == STATES::disabled; }));
  EXPECT_FALSE(managed->IsEnabled());
  EXPECT_EQ(lampOf(button), wxColour(0, 32, 0));
}

TEST_F(EnableButtonTest, DestroyedButtonIgnoresLaterEvents) {
  FakeLight light("short laser");
  auto* button = new EnableButton(frame, light.handler);
  // Counted after the button was built, so its own subscription is included and the number must
  // fall once it is gone.
  size_t subscribed = events::subscriberCount(events::DEVICE_STATUS);
  events::publish(events::DEVICE_STATUS, {light.handler->asValue(), STATES::enabled});  // queued
  // Destroyed with an event still waiting, so the pump below meets an event whose receiver no
  // longer exists.
  button->Destroy();
  pumpPending();
  EXPECT_LT(events::subscriberCount(events::DEVICE_STATUS), subscribed);
  events::publish(events::DEVICE_STATUS, {light.handler->asValue(), STATES::disabled});
  pumpPending();  // a crash here would mean the dead button was touched
}

TEST(Widgets, MenuCallsBackWithPositionAndText) {
  std::vector<std::pair<int, std::string>> chosen;
  // An empty label makes a separator that still takes up a position, so "b" is item 2 and not item
  // 1.
  Menu menu({"a", "", "b"}, [&](int i, const std::string& t) { chosen.emplace_back(i, t); });
  ASSERT_EQ(menu.GetMenuItemCount(), 3u);
  EXPECT_TRUE(menu.FindItemByPosition(1)->IsSeparator());
  // The event id is the item's position: 2 comes back to the callback together with the text "b".
  wxCommandEvent e(wxEVT_MENU, 2);
  menu.ProcessEvent(e);
  EXPECT_EQ(chosen, (std::vector<std::pair<int, std::string>>{{2, "b"}}));
}

TEST(Widgets, OptionButtonsSelectAndRunTheirCallback) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "options");
  auto* options = new OptionButtons(frame, "Paths");
  options->openOptions();
  EXPECT_FALSE(options->toolWindow()->IsShown()) << "no options: nothing opens";
  int ran = 0;
  // The first option has no callback and padded text, the second counts its calls.
  options->setOptions({{"  one ", nullptr}, {"two", [&] { ++ran; }}});
  options->setOption("one");  // trimmed labels match
  EXPECT_TRUE(options->optionButtons()[0]->GetValue());
  options->setOption("unknown");
  EXPECT_EQ(options->mainLabel(), "unknown");
  EXPECT_TRUE(options->optionButtons()[0]->GetValue()) << "an unknown name changes only the label";
  options->openOptions();
  EXPECT_TRUE(options->toolWindow()->IsShown());
  // Choosing by index does everything at once: it runs the callback, closes the tool window,
  // changes the main label and moves the pressed state from the first button to the second.
  options->chooseOption(1);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(options->toolWindow()->IsShown());
  EXPECT_EQ(options->mainLabel(), "two");
  EXPECT_FALSE(options->optionButtons()[0]->GetValue());
  EXPECT_TRUE(options->optionButtons()[1]->GetValue());
  frame->Destroy();
  pumpPending();
}

TEST(Widgets, ToggleButtonRunsActionsButUpdateStateDoesNot) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "toggle");
  int activations = 0;
  ToggleButton::Options o;
  // Returns its count as std::any, which activate() hands back to the caller, hence the cast to
  // int below.
  o.activateAction = [&] { return std::any(++activations); };
  o.activeLabel = "ON";
  auto* toggle = new ToggleButton(frame, "Light", o);
  EXPECT_EQ(toggle->GetLabel(), "Light");  // 48 px at 12 pt: no padding
  EXPECT_EQ(std::any_cast<int>(toggle->activate("extra")), 1);
  EXPECT_EQ(toggle->GetLabel(), "ON\nextra");
  EXPECT_EQ(toggle->GetBackgroundColour(), ACTIVE_COLOR);
  // Going off and on again through updateState() changes the look only: the count stays at 1, and
  // the "extra" line given to activate() is gone from the label.
  toggle->updateState(false);
  toggle->updateState(true);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(toggle->GetLabel(), "ON");
  frame->Destroy();
  pumpPending();
}

}  // namespace
