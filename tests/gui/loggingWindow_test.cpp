// The logging window under the real toolkit: a driver's line on standard error reaches its area
// and, at exit, the log; status lights set from worker threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <thread>

#include "gui/guiWait.h"
#include "vantrel/events.h"
#include "vantrel/gui/loggingWindow.h"
#include "vantrel/gui/statusLightsWindow.h"
#include "vantrel/gui/toggleButton.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace fs = std::filesystem;
using namespace vantrel;
using ::testing::HasSubstr;

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LoggingWindow, ADriverLineOnStandardErrorShowsInItsAreaAndReachesTheLogAtExit) {
  fs::path dir = fs::temp_directory_path() / ("vantrel-loggingwindow-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::path file = log::makeLogger("debug", dir, "run.log");
  auto* window = new gui::LoggingWindow(nullptr);
  window->Show();
  // A driver thread writes its trouble in two pieces; the second piece is still unread when the
  // exit copy starts.
  std::thread([] {
    std::fputs("camera driver: ", stderr);
    std::fflush(stderr);
    std::fputs("link lost\n", stdout);
  }).join();
  wxTextCtrl* errArea = window->area(StreamTarget::ERR);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return errArea->GetValue().Contains("camera driver: "); }));
  std::thread([] { ::write(2, "retrying\n", 9); }).join();
  // A reported failure goes to standard error and so into the log, once.
  try {
    throw std::runtime_error("link down");
  } catch (...) {
    reportCurrentException("camera worker");
  }
  window->WriteToLogger();
  testsupport::pumpPending();
  EXPECT_EQ(errArea->GetValue(), "camera driver: retrying\ncamera worker: link down\n");
  EXPECT_THAT(window->area(StreamTarget::OUT)->GetValue().utf8_string(), HasSubstr("link lost\n"));
  window->Destroy();
  testsupport::pumpPending();
  log::shutdown();
  std::string log = readAll(file);
  size_t heading = log.find("  *** STANDARD ERROR FOLLOWS ***");
  ASSERT_NE(heading, std::string::npos) << log;
  EXPECT_NE(log.find("camera driver: retrying", heading), std::string::npos) << log;
  EXPECT_THAT(log, ::testing::ContainsRegex("ERROR .*  camera driver: retrying\n"));
  const std::string report = "camera worker: link down\n";
  const size_t first = log.find(report);
  ASSERT_LT(first, heading) << log;
  EXPECT_EQ(log.find(report, first + 1), log.find(report, heading)) << "logged twice before the exit copy:\n" << log;
  fs::remove_all(dir);
}

TEST(StatusLightsWindow, LightsFromWorkerThreadsAreMadeOnDemandAndShowTheirTextAndColour) {
  auto* window = gui::statusLightsWindow::makeWindow(nullptr);
  ASSERT_TRUE(window->light("image count"));
  ASSERT_TRUE(window->light("device waiting"));
  std::thread([] {
    events::publish(events::UPDATE_STATUS_LIGHT,
                    {Value("stage vertical position"), Value("Stage DOWN"), Value::tuple({255, 0, 0})});
    events::publish(events::UPDATE_STATUS_LIGHT, {Value("image count"), Value("Camera 1: 3/10\n")});
    // An existing light is not made again.
    events::publish("new status light", {Value("device waiting"), Value("ignored")});
  }).join();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return window->lightCount() == 3; }));
  testsupport::pumpPending();
  gui::ToggleButton* stage = window->light("stage vertical position");
  EXPECT_EQ(stage->GetPosition().x, 340);
  EXPECT_EQ(window->GetClientSize(), wxSize(510, 100));
  EXPECT_EQ(stage->GetSize(), wxSize(170, 100));
  EXPECT_EQ(stage->GetBackgroundColour(), wxColour(255, 0, 0));
  EXPECT_TRUE(stage->GetLabel().Contains("Stage DOWN"));
  // Without a colour the light keeps its colour and takes the text.
  gui::ToggleButton* count = window->light("image count");
  EXPECT_TRUE(count->GetLabel().Contains("Camera 1: 3/10"));
  EXPECT_EQ(count->GetBackgroundColour(), gui::INACTIVE_COLOR);
  EXPECT_FALSE(window->light("device waiting")->GetLabel().Contains("ignored"));
  window->Destroy();
  testsupport::pumpPending();
  // Publications after the window went reach nobody.
  events::publish(events::UPDATE_STATUS_LIGHT, {Value("device waiting"), Value("late"), Value::tuple({1, 2, 3})});
  testsupport::pumpPending();
}

}  // namespace
