// Starts the real program in a fresh home directory, finds its main frame on the X display,
// closes it as a window manager would, and checks the exit status and the log.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "childProcess.h"
#include "testPaths.h"
#include "xWindows.h"

namespace fs = std::filesystem;
using vantrel::testsupport::Child;
using vantrel::testsupport::launch;

namespace {

const std::string STARTUP_FAILED = "Vantrel could not start";

std::string readText(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path freshHome() {
  fs::path home = fs::temp_directory_path() / ("vantrel-home-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  return home;
}

TEST(Startup, MainFrameAppearsAndClosingItEndsWithStatusZeroAndALog) {
  fs::path home = freshHome();
  Child child = launch({vantrel::testsupport::programPath("vantrel"), "--no-config-files", "--debug"}, home);
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(vantrel::testsupport::closeWindowWhenShown("Vantrel", std::chrono::seconds(60)))
      << "the main frame never appeared";
  std::optional<int> status = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << "the program did not end after its main frame was closed";
  EXPECT_EQ(*status, 0);

  fs::path logDir = home / ".cache" / "vantrel";
  std::vector<fs::path> logs;
  if (fs::exists(logDir))
    for (auto& e : fs::directory_iterator(logDir))
      if (e.path().extension() == ".log") logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u) << "expected one log file in " << logDir;
  // The exit sequence logs each window it destroys.
  std::ifstream in(logs[0]);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Destroying"), std::string::npos) << text;
  // Start-up went through its steps in order (up to the main window: the close may come at any
  // later step, whose progress update lets it in), and the exit listed the threads it leaves
  // behind.
  size_t at = 0;
  for (const char* step : {"Initializing config...", "Initializing devices... ", "Initializing device interfaces...",
                           "Initializing user interface..."}) {
    size_t found = text.find(std::string(": ") + step, at);
    EXPECT_NE(found, std::string::npos) << "step '" << step << "' missing or out of order:\n" << text;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(text.find("Still have non-daemon threads [MainThread"), std::string::npos) << text;
  // Window positions were saved in the settings file.
  std::ifstream settings(home / ".config" / "vantrel" / "config.lit");
  std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("'WindowPositions': {"), std::string::npos) << saved;
  EXPECT_NE(saved.find("'Vantrel': ("), std::string::npos) << saved;
  // Closed as soon as it shows, the main window ends the program during start-up: the progress
  // dialog is still there, but it is never shown again and has no place to remember.
  EXPECT_EQ(saved.find("Initializing"), std::string::npos) << saved;
  fs::remove_all(home);
}

TEST(Startup, UnfitUserSettingsAreIgnoredWithAWarningNamingTheirKeys) {
  fs::path home = freshHome();
  fs::create_directories(home / ".config" / "vantrel");
  std::ofstream(home / ".config" / "vantrel" / "config.lit")
      << "{'WindowPositions': {'Vantrel': (100.5, 100), 'Camera views': (30000, -30000)},"
         "}\n";
  // At debug level the log tells when start-up is complete: the settings have been read by then.
  Child child =
      launch({vantrel::testsupport::programPath("vantrel"), "--no-config-files", "--debug"}, home, home / "err.txt");
  ASSERT_GT(child.pid, 0);
  auto complete = [&] {
    fs::path logDir = home / ".cache" / "vantrel";
    std::error_code ec;
    for (auto& e : fs::directory_iterator(logDir, ec)) {
      std::ifstream log(e.path());
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      if (text.find("initialization complete") != std::string::npos) return true;
    }
    return false;
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!complete() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(complete()) << "start-up never completed";
  ASSERT_TRUE(vantrel::testsupport::closeWindowWhenShown("Vantrel", std::chrono::seconds(60)))
      << "the main frame never appeared";
  std::optional<int> status = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  std::ifstream in(home / "err.txt");
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(err.find("'WindowPositions' entry 'Vantrel' holds (100.5, 100)"), std::string::npos) << err;
  EXPECT_NE(err.find((home / ".config" / "vantrel" / "config.lit").string()), std::string::npos) << err;
  EXPECT_EQ(err.find("Initialization failed"), std::string::npos) << err;
  // What went to standard error and output while the program ran is in the log after exit.
  std::string log;
  for (auto& e : fs::directory_iterator(home / ".cache" / "vantrel")) log += readText(e.path());
  size_t outHeading = log.find("  *** STANDARD OUTPUT FOLLOWS ***");
  size_t errHeading = log.find("  *** STANDARD ERROR FOLLOWS ***");
  ASSERT_NE(outHeading, std::string::npos) << log;
  ASSERT_NE(errHeading, std::string::npos) << log;
  size_t running = log.find("Vantrel is running from", outHeading);
  EXPECT_LT(running, errHeading) << log;
  EXPECT_NE(log.find("'WindowPositions' entry 'Vantrel' holds (100.5, 100)", errHeading), std::string::npos) << log;
  // The camera views window was put back on the screen, and its place stored from there.
  std::ifstream settings(home / ".config" / "vantrel" / "config.lit");
  std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved.find("30000"), std::string::npos) << saved;
  fs::remove_all(home);
}

TEST(Startup, BadConfigurationStopsBeforeAnyWindowNamingFileLineAndSection) {
  fs::path home = freshHome();
  fs::path conf = home / "bad.conf";
  std::ofstream(conf) << "[log]\nlevel = error\nlevel = debug\n";
  Child child = launch({vantrel::testsupport::programPath("vantrel"), "--no-config-files", "--config-file", conf.string()}, home, home / "err.txt");
  // A user who started the program from a menu sees the failure in a dialog.
  EXPECT_TRUE(vantrel::testsupport::closeWindowWhenShown(STARTUP_FAILED, std::chrono::seconds(30)));
  std::optional<int> status = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  std::ifstream in(home / "err.txt");
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(err.find(conf.string() + ", line 3, section [log]"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(home / ".cache" / "vantrel")) << "no log may be started for a bad configuration";
  fs::remove_all(home);
}

TEST(Startup, UnknownOptionExitsWithStatusTwo) {
  fs::path home = freshHome();
  Child child = launch({vantrel::testsupport::programPath("vantrel"), "--no-such-option"}, home, home / "err.txt");
  EXPECT_TRUE(vantrel::testsupport::closeWindowWhenShown(STARTUP_FAILED, std::chrono::seconds(30)));
  std::optional<int> status = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 2);
  std::ifstream in(home / "err.txt");
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(err.find("usage: vantrel"), std::string::npos) << err;
  EXPECT_NE(err.find("unrecognized arguments: --no-such-option"), std::string::npos) << err;
  fs::remove_all(home);
}

TEST(Startup, MissingFileNamedOnTheCommandLineStopsWithItsName) {
  fs::path home = freshHome();
  fs::path missing = home / "no-such-depot.conf";
  Child child = launch({vantrel::testsupport::programPath("vantrel"), "--no-config-files", "--depot-file", missing.string()},
                       home, home / "err.txt");
  EXPECT_TRUE(vantrel::testsupport::closeWindowWhenShown(STARTUP_FAILED, std::chrono::seconds(30)));
  std::optional<int> status = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  std::string err = readText(home / "err.txt");
  EXPECT_NE(err.find(missing.string() + "' given with --depot-file does not exist"), std::string::npos) << err;
  fs::remove_all(home);
}

TEST(Startup, WithoutADisplaySaysSoAndEndsWithStatusOne) {
  fs::path home = freshHome();
  Child child = launch({vantrel::testsupport::programPath("vantrel"), "--no-config-files"}, home, home / "err.txt",
                       ":9999");
  std::optional<int> status = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  std::string err = readText(home / "err.txt");
  EXPECT_NE(err.find("cannot open display ':9999'"), std::string::npos) << err;
  fs::remove_all(home);
}

}  // namespace
