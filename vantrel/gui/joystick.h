#pragma once
// The joystick: button clicks and long presses, the stick moving the stage or the mosaic view.
// JoystickLogic holds the rules and is driven by plain calls (and a clock and timer of the
// caller's choice); Joystick feeds it the toolkit's events from the first joystick.
#include <wx/event.h>

#include <array>
#include <functional>
#include <map>
#include <memory>

class wxJoystick;
class wxJoystickEvent;
class wxWindow;

namespace vantrel::gui {

// The longest press that counts as a click, and the delay before a long press acts.
constexpr int CLICKMS = 200;
// The stick's dead zone around its centre, and the Z axis threshold.
constexpr int THRESHOLD = 300;

// What the joystick does; unset actions do nothing (the mosaic ones until the mosaic exists).
struct JoystickActions {
  std::function<void()> centerCanvas;
  std::function<void()> changeMover;
  std::function<void()> takeImage;
  std::function<void()> toggleMosaic;
  std::function<void()> videoMode;
  std::function<void(double factor)> zoomMosaic;
  std::function<void(double dx, double dy)> dragMosaic;
  std::function<void(const std::array<double, 3>& offset)> moveRelative;
};
// The actions every joystick uses: stage and imager ones set, mosaic ones for the mosaic to set.
JoystickActions& joystickHooks();

// Whether a button value the toolkit reports means button n on this platform: a bit mask on
// Windows, the button's number on Linux, the number plus one elsewhere.
bool buttonValueMeans(int value, int n);

class JoystickLogic {
 public:
  using Clock = std::function<double()>;                              // milliseconds
  using Timer = std::function<void(int ms, std::function<void()>)>;  // runs the job later, once
  JoystickLogic(JoystickActions actions, Clock now, Timer later, int centreX, int centreY);

  void buttonDown(int button);
  void buttonUp(int button);
  void moved(int x, int y, int z);
  bool isHeld(int button) const;

 private:
  void click(int button);

  JoystickActions actions_;
  Clock now_;
  Timer later_;
  int centreX_, centreY_;
  // Per held button: when it went down, and a number telling one press from the next.
  struct Press {
    double at = 0;
    long serial = 0;
  };
  std::map<int, Press> held_;
  long serial_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~JoystickLogic() { *alive_ = false; }
};

// Binds the first joystick to `window`, polled every 50 ms; does nothing without a joystick.
class Joystick : public wxEvtHandler {
 public:
  explicit Joystick(wxWindow* window);
  ~Joystick() override;
  bool present() const { return logic_ != nullptr; }

 private:
  void onEvent(wxJoystickEvent& event);

  wxWindow* window_;
  std::unique_ptr<wxJoystick> stick_;
  std::unique_ptr<JoystickLogic> logic_;
};

}  // namespace vantrel::gui
