// The joystick's rules on a fake clock and timer: clicks against long presses, and the stick's
// dead zone, stage moves and mosaic zoom and drag.
#include "vantrel/gui/joystick.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::gui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Rig {
  double clock = 0;
  std::vector<std::pair<double, std::function<void()>>> timers;  // due time, job
  std::vector<std::string> done;
  JoystickLogic logic;

  Rig() : logic(actions(), [this] { return clock; }, [this](int ms, std::function<void()> job) {
    timers.emplace_back(clock + ms, std::move(job));
  }, 32767, 32767) {}

  JoystickActions actions() {
    JoystickActions a;
    a.centerCanvas = [this] { done.push_back("centre"); };
    a.changeMover = [this] { done.push_back("mover"); };
    a.takeImage = [this] { done.push_back("image"); };
    a.toggleMosaic = [this] { done.push_back("mosaic"); };
    a.videoMode = [this] { done.push_back("video"); };
    a.zoomMosaic = [this](double f) { done.push_back("zoom " + std::to_string(f).substr(0, 4)); };
    a.dragMosaic = [this](double dx, double dy) {
      done.push_back("drag " + std::to_string(dx).substr(0, 4) + " " + std::to_string(dy).substr(0, 4));
    };
    a.moveRelative = [this](const std::array<double, 3>& o) {
      done.push_back("move " + std::to_string(o[0]).substr(0, 5) + " " + std::to_string(o[1]).substr(0, 5) + " " +
                     std::to_string(o[2]).substr(0, 5));
    };
    return a;
  }
  // Moves the clock on, running the timers that fall due.
  void advance(double ms) {
    clock += ms;
    for (size_t i = 0; i < timers.size(); ++i)
      if (timers[i].second && timers[i].first <= clock) std::exchange(timers[i].second, nullptr)();
  }
  void press(int button, double ms) {
    logic.buttonDown(button);
    advance(ms);
    logic.buttonUp(button);
  }
};

TEST(Joystick, ShortPressesClickAndALongButtonTwoSwitchesVideoInstead) {
  struct Case {
    int button;
    double ms;
    std::vector<std::string> done;
  };
  for (const Case& c : {Case{0, 50, {"centre"}}, Case{1, 200, {"mover"}}, Case{2, 150, {"image"}},
                        Case{3, 10, {"mosaic"}}, Case{2, 300, {"video"}}, Case{0, 300, {}}, Case{1, 201, {}}}) {
    SCOPED_TRACE(testing::Message() << "button " << c.button << " held " << c.ms << " ms");
    Rig rig;
    rig.press(c.button, c.ms);
    rig.advance(1000);  // a timer left over from the press must not act late
    EXPECT_EQ(rig.done, c.done);
  }
}

TEST(Joystick, AQuickSecondPressIsNotTakenForTheFirstOneHeld) {
  Rig rig;
  rig.press(2, 100);
  rig.advance(50);
  rig.logic.buttonDown(2);  // the first press's timer falls due during this one
  rig.advance(60);
  rig.logic.buttonUp(2);
  rig.advance(500);
  EXPECT_THAT(rig.done, ElementsAre("image", "image"));
}

TEST(Joystick, TheStickMovesTheStageOrTheMosaicOutsideItsDeadZone) {
  Rig rig;
  const int c = 32767;
  rig.logic.moved(c + 250, c, 0);  // inside the dead zone, Z centred
  EXPECT_THAT(rig.done, IsEmpty());
  rig.logic.moved(c + 250, c - 100, 400);
  rig.logic.moved(c, c, -400);
  EXPECT_THAT(rig.done, ElementsAre("zoom 0.99", "zoom 1.01"));
  rig.done.clear();

  rig.logic.moved(c + 1000, c - 500, 0);
  rig.logic.buttonDown(0);
  rig.logic.moved(c + 1000, c - 500, 0);
  rig.advance(500);  // held, not clicked
  rig.logic.buttonUp(0);
  rig.logic.buttonDown(1);
  rig.logic.moved(c + 1000, c - 500, 0);
  EXPECT_THAT(rig.done, ElementsAre("drag 10.0 -5.0", "move -10.0 5.000 0.000", "move 0.000 0.000 5.000"));
}

TEST(Joystick, ButtonValuesNameButtonsAsThisPlatformReportsThem) {
  EXPECT_TRUE(buttonValueMeans(2, 2));
  EXPECT_FALSE(buttonValueMeans(4, 2));
  EXPECT_FALSE(buttonValueMeans(3, 2));
}

}  // namespace
}  // namespace vantrel::gui
