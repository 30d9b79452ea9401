/*
 * Turns joystick events into stage, imager and mosaic actions. Joystick binds the toolkit's events
 * to a window and passes button numbers and stick positions to JoystickLogic, which tells clicks
 * from long presses and picks the action for a movement. The actions lead to the shared
 * joystickHooks(), looked up at the moment of use. On macOS the constructor only stores the
 * window, so no events are bound there.
 */
#include "vantrel/gui/joystick.h"

#include <wx/joystick.h>
#include <wx/app.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <chrono>
#include <cstdlib>

#include "vantrel/interfaces/imager.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {
constexpr int POLL_MS = 50;
constexpr int BUTTONS = 4;
// Stick units to micrometres of stage motion, and to pixels of mosaic drag.
constexpr double STAGE_SCALE = 0.01;
constexpr double DRAG_SCALE = 0.01;

// Calling an empty std::function throws, so unset actions are skipped here.
void run(const std::function<void()>& action) {
  if (action) action();
}

// Runs `job` once on the GUI thread after `ms` milliseconds.
void runLater(int ms, std::function<void()> job) {
  // The timer has to outlive this function, so it is on the heap and owns its handler. Deletion is
  // put off with CallAfter because the handler is still running inside the timer.
  auto* timer = new wxTimer();
  timer->Bind(wxEVT_TIMER, [timer, job = std::move(job)](wxTimerEvent&) {
    job();
    wxTheApp->CallAfter([timer] { delete timer; });
  });
  timer->StartOnce(ms);
}
}  // namespace

JoystickActions& joystickHooks() {
  // Built on the first call and shared from then on; a change made through the returned reference
  // affects every later lookup.
  static JoystickActions hooks = [] {
    JoystickActions a;
    a.changeMover = [] {
      if (stageMover::exists()) stageMover::get().changeMover();
    };
    a.takeImage = [] {
      if (imager::exists()) imager::get().takeImage(false);
    };
    a.videoMode = [] {
      if (imager::exists()) imager::get().videoMode();
    };
    a.moveRelative = [](const std::array<double, 3>& offset) {
      // The stick sends a stream of events: never wait for the stage.
      if (stageMover::exists()) stageMover::get().moveRelative({offset[0], offset[1], offset[2]}, false);
    };
    return a;
  }();
  return hooks;
}

bool buttonValueMeans(int value, int n) {
#if defined(__WXMSW__)
  // Several buttons can match one value: 5 is binary 101 and means buttons 0 and 2.
  return (value >> n) & 1;
#elif defined(__linux__)
  return value == n;
#else
  return value == n + 1;
#endif
}

JoystickLogic::JoystickLogic(JoystickActions actions, Clock now, Timer later, int centreX, int centreY)
    : actions_(std::move(actions)), now_(std::move(now)), later_(std::move(later)), centreX_(centreX), centreY_(centreY) {}

bool JoystickLogic::isHeld(int button) const { return held_.count(button) > 0; }

// A repeated down event for a held button is ignored, so the press keeps its first start time and
// serial.
void JoystickLogic::buttonDown(int button) {
  if (isHeld(button)) return;
  const long serial = ++serial_;
  held_[button] = {now_(), serial};
  if (button != 2) return;
  // Held past a click, button 2 switches video mode instead of taking an image.
  std::weak_ptr<bool> token = alive_;
  // The serial ties the timer to its own press. With presses at 0 and 150 ms and a release at 50,
  // the first timer finds button 2 held at 200 ms but with a newer serial, and does nothing.
  later_(CLICKMS, [this, token, serial] {
    auto live = token.lock();
    if (!live || !*live) return;
    auto it = held_.find(2);
    if (it != held_.end() && it->second.serial == serial) run(actions_.videoMode);
  });
}

// A release without a recorded press is ignored. With CLICKMS at 200, a press of 150 ms is a click
// and one of 350 ms is not. The entry is erased first, so the button no longer counts as held
// while its action runs.
void JoystickLogic::buttonUp(int button) {
  auto it = held_.find(button);
  if (it == held_.end()) return;
  const double pressed = now_() - it->second.at;
  held_.erase(it);
  if (pressed <= CLICKMS) click(button);
}

void JoystickLogic::click(int button) {
  switch (button) {
    case 0: run(actions_.centerCanvas); break;
    case 1: run(actions_.changeMover); break;
    case 2: run(actions_.takeImage); break;
    case 3: run(actions_.toggleMosaic); break;
    default: break;
  }
}

void JoystickLogic::moved(int x, int y, int z) {
  const int dx = x - centreX_, dy = y - centreY_;
  // Zoom works only while both stick axes are in the dead zone. The comparison is strict, so an
  // offset of exactly 300 already counts as movement.
  if (std::abs(dx) < THRESHOLD && std::abs(dy) < THRESHOLD) {
    if (!actions_.zoomMosaic) return;
    if (z > THRESHOLD)
      actions_.zoomMosaic(0.99);
    else if (z < -THRESHOLD)
      actions_.zoomMosaic(1.01);
    return;
  }
  // Button 0 wins when both are held. An offset of dx = 500 moves the stage by -0.01 * 500 = -5
  // micrometres, once per event.
  if (isHeld(0)) {
    if (actions_.moveRelative) actions_.moveRelative({-STAGE_SCALE * dx, -STAGE_SCALE * dy, 0});
  } else if (isHeld(1)) {
    if (actions_.moveRelative) actions_.moveRelative({0, 0, -STAGE_SCALE * dy});
  } else if (actions_.dragMosaic) {
    actions_.dragMosaic(DRAG_SCALE * dx, DRAG_SCALE * dy);
  }
}

Joystick::Joystick(wxWindow* window) : window_(window) {
#if !defined(__WXOSX__)
  stick_ = std::make_unique<wxJoystick>(wxJOYSTICK1);
  if (!stick_->IsOk()) {
    stick_.reset();
    return;
  }
  // Actions are read when they happen: the mosaic may set its hooks after this joystick exists.
  JoystickActions forwarded;
  forwarded.centerCanvas = [] { run(joystickHooks().centerCanvas); };
  forwarded.changeMover = [] { run(joystickHooks().changeMover); };
  forwarded.takeImage = [] { run(joystickHooks().takeImage); };
  forwarded.toggleMosaic = [] { run(joystickHooks().toggleMosaic); };
  forwarded.videoMode = [] { run(joystickHooks().videoMode); };
  // JoystickLogic sees this wrapper as set even when the hook is not, so the hook must be tested
  // here.
  forwarded.zoomMosaic = [](double f) {
    if (joystickHooks().zoomMosaic) joystickHooks().zoomMosaic(f);
  };
  forwarded.dragMosaic = [](double dx, double dy) {
    if (joystickHooks().dragMosaic) joystickHooks().dragMosaic(dx, dy);
  };
  forwarded.moveRelative = [](const std::array<double, 3>& o) {
    if (joystickHooks().moveRelative) joystickHooks().moveRelative(o);
  };
  // A steady clock keeps press durations right when the system time is changed.
  auto clock = [] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  // The midpoint of each axis range is taken as the rest position: 0 to 65535 gives 32767.
  logic_ = std::make_unique<JoystickLogic>(
      forwarded, clock, runLater, (stick_->GetXMin() + stick_->GetXMax()) / 2, (stick_->GetYMin() + stick_->GetYMax()) / 2);
  stick_->SetCapture(window_, POLL_MS);
  window_->Bind(wxEVT_JOY_BUTTON_DOWN, &Joystick::onEvent, this);
  window_->Bind(wxEVT_JOY_BUTTON_UP, &Joystick::onEvent, this);
  window_->Bind(wxEVT_JOY_MOVE, &Joystick::onEvent, this);
  window_->Bind(wxEVT_JOY_ZMOVE, &Joystick::onEvent, this);
#endif
}

// Without a stick nothing was captured or bound. Otherwise the window must still exist here, as
// its handlers point to this object.
Joystick::~Joystick() {
  if (!stick_) return;
  stick_->ReleaseCapture();
  window_->Unbind(wxEVT_JOY_BUTTON_DOWN, &Joystick::onEvent, this);
  window_->Unbind(wxEVT_JOY_BUTTON_UP, &Joystick::onEvent, this);
  window_->Unbind(wxEVT_JOY_MOVE, &Joystick::onEvent, this);
  window_->Unbind(wxEVT_JOY_ZMOVE, &Joystick::onEvent, this);
}

void Joystick::onEvent(wxJoystickEvent& event) {
  if (!logic_) return;
  if (event.IsButton()) {
    // There is no break after a match, since a bit mask can name several buttons.
    for (int n = 0; n < BUTTONS; ++n) {
      if (!buttonValueMeans(event.GetButtonChange(), n)) continue;
      if (event.ButtonDown())
        logic_->buttonDown(n);
      else
        logic_->buttonUp(n);
    }
    return;
  }
  wxPoint p = event.GetPosition();
  logic_->moved(p.x, p.y, event.GetZPosition());
}

}  // namespace vantrel::gui
