/*
 * Turns each message into one finished line and writes it under gMutex to the file that makeLogger
 * installed, or to standard error while there is none. The mutex guards gFile and gPath; the level
 * and the standard-error flag are atomics, so enabled can turn a message down without locking.
 * write does not test the level itself: the at template in the header asks enabled first. shutdown
 * drops only the file, so the path and level stay as they were.
 */
#include "vantrel/util/logger.h"

#include <fmt/chrono.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace vantrel::log {
namespace {

std::mutex gMutex;
std::FILE* gFile = nullptr;
std::filesystem::path gPath;
std::atomic<int> gLevel{static_cast<int>(Level::ERROR)};

std::string sourceName(const char* file) {
  // The file name without directory or extension.
  std::filesystem::path p(file);
  return p.stem().string();
}

// localtime_r fills a tm owned by the caller; the static one behind std::localtime could be
// overwritten by another thread.
std::tm localTime(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

}  // namespace

Level parseLevel(const std::string& name) {
  if (name == "critical") return Level::CRITICAL;
  if (name == "error") return Level::ERROR;
  if (name == "warning") return Level::WARNING;
  if (name == "info") return Level::INFO;
  if (name == "debug") return Level::DEBUG;
  throw std::runtime_error(fmt::format("Unknown log level '{}': use critical, error, warning, info or debug", name));
}

const char* levelName(Level level) {
  switch (level) {
    case Level::DEBUG: return "DEBUG";
    case Level::INFO: return "INFO";
    case Level::WARNING: return "WARNING";
    case Level::ERROR: return "ERROR";
    case Level::CRITICAL: return "CRITICAL";
  }
  return "?";
}

std::filesystem::path makeLogger(const std::string& name, const std::filesystem::path& dir,
                                 const std::string& filenameTemplate) {
  // An unknown level throws here, before any directory or file is made. The later failures also
  // come before the swap below, so the previous log stays in use.
  Level level = parseLevel(name);
  std::filesystem::create_directories(dir);
  std::tm now = localTime(std::time(nullptr));
  char buf[512];
  size_t n = std::strftime(buf, sizeof buf, filenameTemplate.c_str(), &now);
  // strftime also returns 0 when the name does not fit in buf, whose contents are then
  // unspecified.
  if (n == 0) throw std::runtime_error(fmt::format("Log file name template '{}' gives an empty name", filenameTemplate));
  std::filesystem::path path = dir / std::string(buf, n);
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) throw std::runtime_error(fmt::format("Cannot open log file '{}'", path.string()));
  std::lock_guard lock(gMutex);
  if (gFile) std::fclose(gFile);
  gFile = f;
  gPath = path;
  gLevel = static_cast<int>(level);
  return path;
}

std::filesystem::path currentLogFile() {
  std::lock_guard lock(gMutex);
  return gPath;
}

bool fileOpen() {
  std::lock_guard lock(gMutex);
  return gFile != nullptr;
}

namespace {
std::atomic<bool> gStandardErrorLogged{false};
}

void setStandardErrorLogged(bool logged) { gStandardErrorLogged = logged; }
bool standardErrorLogged() { return gStandardErrorLogged; }

Level currentLevel() { return static_cast<Level>(gLevel.load()); }

bool enabled(Level level) { return static_cast<int>(level) >= gLevel.load(); }

void write(Level level, const SourceLocation& where, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm = localTime(secs);
  std::string line = fmt::format("{:%Y-%m-%d %H:%M:%S},{:03d} {:<8} {:>10}:{:>4}  {}\n", tm, ms, levelName(level),
                                 sourceName(where.file_name()), where.line(), message);
  // The line was built before locking, so the lock covers just the output and lines from two
  // threads cannot mix.
  std::lock_guard lock(gMutex);
  std::FILE* out = gFile ? gFile : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void shutdown() {
  std::lock_guard lock(gMutex);
  if (gFile) std::fclose(gFile);
  // Without this reset, write would use a closed file and a second shutdown would close it twice.
  gFile = nullptr;
}

}  // namespace vantrel::log
