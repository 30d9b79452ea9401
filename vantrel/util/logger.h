#pragma once
// The process-wide log: one file per run, lines "date time,ms LEVEL     source:line  message".
// Safe to call from any thread. Before makeLogger runs, messages at error level and above go to
// standard error so that nothing is lost during start-up.
#include <fmt/format.h>

#include <filesystem>
#include "vantrel/util/sourceLocation.h"
#include <string>
#include <string_view>

namespace vantrel::log {

enum class Level { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// A format string that remembers where it was written, for the source:line column.
struct Site {
  std::string_view format;
  SourceLocation location;
  template <class S>
  Site(const S& s, SourceLocation l = SourceLocation::current()) : format(s), location(l) {}
};

// "critical", "error", "warning", "info", "debug"; anything else throws naming it.
Level parseLevel(const std::string& name);
const char* levelName(Level level);

// Creates `dir` if missing, opens (for appending) the file named by formatting the local start
// time with `filenameTemplate` (strftime codes), and installs `level`. Returns the file's path.
std::filesystem::path makeLogger(const std::string& levelName, const std::filesystem::path& dir,
                                 const std::string& filenameTemplate);
// The path of the current log file, empty before makeLogger.
std::filesystem::path currentLogFile();
// Whether messages go to the log file (false before makeLogger and after shutdown).
bool fileOpen();
// Whether what is written to standard error reaches the log anyway (the logging window captures
// it): reporters that write to both then leave the log to the capture, so no line is logged twice.
void setStandardErrorLogged(bool logged);
bool standardErrorLogged();
Level currentLevel();
bool enabled(Level level);

void write(Level level, const SourceLocation& where, std::string_view message);
// Flushes and closes the file (exit path); later messages go to standard error.
void shutdown();

template <class... Args>
void at(Level level, Site site, Args&&... args) {
  if (!enabled(level)) return;
  if constexpr (sizeof...(Args) == 0)
    write(level, site.location, site.format);
  else
    write(level, site.location, fmt::vformat(site.format, fmt::make_format_args(args...)));
}
template <class... Args> void debug(Site s, Args&&... a) { at(Level::DEBUG, s, a...); }
template <class... Args> void info(Site s, Args&&... a) { at(Level::INFO, s, a...); }
template <class... Args> void warning(Site s, Args&&... a) { at(Level::WARNING, s, a...); }
template <class... Args> void error(Site s, Args&&... a) { at(Level::ERROR, s, a...); }
template <class... Args> void critical(Site s, Args&&... a) { at(Level::CRITICAL, s, a...); }

}  // namespace vantrel::log
