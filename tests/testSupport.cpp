/*
 * Gives tests a quietly built depot and small helpers for errors and waiting. buildDepot first
 * makes sure a server class is registered, then passes the configuration through a temporary file
 * named after the process, with standard output sent to /dev/null only while the depot
 * initializes.
 */
#include "testSupport.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "vantrel/config.h"
#include "vantrel/depot.h"
#include "vantrel/deviceClasses.h"

namespace vantrel::testsupport {

void ensureServerClass() {
  if (findDeviceClass(SERVER_CLASS)) return;
  registerDeviceClass({SERVER_CLASS, [](const std::string& name, DeviceConfigMap config) {
                         return std::make_shared<Device>(name, std::move(config));
                       }});
}

std::string processLoopbackAddress() {
  // Every address of 127/8 is this machine; one per process keeps the data servers of tests run
  // in parallel from binding the same ports (7701, 7702, ...).
  auto pid = static_cast<unsigned>(getpid());
  return std::to_string(127) + "." + std::to_string(1 + ((pid >> 16) & 127)) + "." + std::to_string((pid >> 8) & 255) +
         "." + std::to_string(pid & 255);
}

void buildDepot(const std::string& depotText) {
  ensureServerClass();
  auto path = std::filesystem::temp_directory_path() / ("vantrel-depot-" + std::to_string(getpid()) + ".conf");
  std::string text = depotText;
  if (text.find("[server]") == std::string::npos)
    text = "[server]\nipaddress = " + processLoopbackAddress() + "\n" + text;
  // The unnamed stream closes at the end of this statement, so the text is on disk before
  // DepotConfig opens the path.
  std::ofstream(path) << text;
  DepotConfig config(path.string());
  std::filesystem::remove(path);
  // The depot announces where the program runs from; keep test output clean.
  std::fflush(stdout);
  // The swap is made on descriptor 1 itself, so it silences whatever writes there; the copy is
  // what restores it.
  int saved = dup(1);
  std::FILE* devnull = std::fopen("/dev/null", "w");
  dup2(fileno(devnull), 1);
  try {
    depot().initialize(config);
  } catch (...) {
    // Flushed while 1 is still /dev/null, or buffered text would appear after the restore.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::fclose(devnull);
    throw;
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(devnull);
}

std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    std::string out = e.what();
    try {
      // Does nothing when `e` carries no nested exception; only one level of nesting is added.
      std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
      out += std::string(" / ") + cause.what();
    }
    return out;
  }
  return "no failure";
}

bool waitFor(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the clock, so `done` runs at least once even with zero seconds.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace vantrel::testsupport
