#include "vantrel/util/files.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vantrel::files {
namespace {
std::mutex gMutex;
std::filesystem::path gSaveDir;
std::filesystem::path gLogDir;
}  // namespace

std::string loginName() {
  // The same order as the usual look-up of the user's name: environment first, then the
  // password database of the effective user.
  for (const char* var : {"LOGNAME", "USER", "LNAME", "USERNAME"})
    if (const char* v = std::getenv(var); v && *v) return v;
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  return "user";
}

void initialize(const std::filesystem::path& dataDir, const std::filesystem::path& logDir) {
  std::filesystem::path saveDir = dataDir / loginName();
  if (!std::filesystem::exists(saveDir)) {
    std::printf("Making %s\n", saveDir.c_str());
    std::fflush(stdout);
    std::filesystem::create_directories(saveDir);
  }
  std::lock_guard l(gMutex);
  gSaveDir = saveDir;
  gLogDir = logDir;
}

std::filesystem::path getUserSaveDir() {
  std::lock_guard l(gMutex);
  return gSaveDir;
}

std::filesystem::path getLogDir() {
  std::lock_guard l(gMutex);
  return gLogDir;
}

}  // namespace vantrel::files
