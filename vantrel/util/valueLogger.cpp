/*
 * Appends time-stamped lines of values to a text file and, in the polling subclass, fetches those
 * values on a worker thread. The constructor fixes the path and writes any header; log() builds a
 * line with isoTime() and fieldText() and writes it under mutex_. The worker in run() sleeps until
 * nextPoll_, calls the source without holding pollMutex_ and passes the reading to log().
 * pollMutex_ guards period_, nextPoll_ and stop_, while gFilesMutex guards the list of paths
 * shared by all loggers.
 */
#include "vantrel/util/valueLogger.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "vantrel/util/files.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/timeText.h"

namespace vantrel {

namespace {

std::mutex gFilesMutex;
std::vector<std::filesystem::path> gFiles;

// A logger's name as part of a file name in the log directory.
std::string safeFileName(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '/' || c == '\0') c = '_';
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

}  // namespace

std::string ValueLogger::isoTime(TimePoint t) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  long long seconds = micros / 1000000, fraction = micros % 1000000;
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder: -250000
  // microseconds become second -1 and fraction 750000.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  std::string text = localTimeText(std::time_t(seconds), "%Y-%m-%dT%H:%M:%S");
  if (fraction) text += fmt::format(".{:06d}", fraction);
  return text;
}

std::string ValueLogger::fieldText(const Value& v) {
  if (v.isNone()) return "";
  if (v.isFloat()) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v.asDouble());
    return std::string(buffer, end);
  }
  if (v.isString()) return v.asString();
  return v.str();
}

ValueLogger::ValueLogger(const std::string& name, std::optional<std::vector<std::string>> keys) {
  path_ = files::getLogDir() /
          (safeFileName(name) + "_" + localTimeText(std::time(nullptr), "%Y%m%d-%H%M%S") + ".log");
  path_ = std::filesystem::absolute(path_);
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  // Looked at before the open, which would create the file. Names differ by the second, so a
  // logger of the same name made within that second appends to the same file and adds a header
  // only if nothing is there yet.
  const bool empty = !std::filesystem::exists(path_) || std::filesystem::file_size(path_) == 0;
  file_.open(path_, std::ios::app);
  if (!file_) throw std::runtime_error(fmt::format("Cannot open the value log {}", path_.string()));
  if (keys && empty) {
    std::string header = "timestamp";
    for (auto& k : *keys) header += ";" + k;
    file_ << header << '\n' << std::flush;
  }
  std::lock_guard l(gFilesMutex);
  gFiles.push_back(path_);
}

void ValueLogger::log(const std::vector<Value>& values, std::optional<TimePoint> timestamp) {
  std::string line = isoTime(timestamp.value_or(std::chrono::system_clock::now()));
  for (const Value& v : values) line += ";" + fieldText(v);
  std::lock_guard l(mutex_);
  file_ << line << '\n' << std::flush;
}

std::vector<std::filesystem::path> ValueLogger::getLogFiles() {
  std::lock_guard l(gFilesMutex);
  return gFiles;
}

PollingLogger::PollingLogger(const std::string& name, double periodSeconds, Source source,
                             std::optional<std::vector<std::string>> keys)
    : ValueLogger(name, std::move(keys)),
      source_(std::move(source)),
      period_(periodSeconds),
      nextPoll_(std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(periodSeconds))) {
  worker_ = startDaemonThread("Logger: " + name, [this] { run(); });
}

PollingLogger::~PollingLogger() {
  {
    std::lock_guard l(pollMutex_);
    // Set under the lock so that the worker cannot miss it between testing stop_ and going to
    // sleep. The join then waits out a reading in progress, since run() uses source_ and the log
    // file.
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

double PollingLogger::period() const {
  std::lock_guard l(pollMutex_);
  return period_;
}

void PollingLogger::setPeriod(double periodSeconds) {
  {
    std::lock_guard l(pollMutex_);
    // With period 60 and 20 seconds left, a new period of 10 moves the due time 50 seconds
    // earlier, into the past, so a reading is taken at once.
    nextPoll_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(periodSeconds - period_));
    period_ = periodSeconds;
  }
  wake_.notify_all();
}

void PollingLogger::run() {
  std::unique_lock l(pollMutex_);
  while (!stop_) {
    // Woken early (a new period, or the end): wait again for the time now due.
    if (wake_.wait_until(l, nextPoll_, [&] { return stop_; })) break;
    if (std::chrono::steady_clock::now() < nextPoll_) continue;
    // Counted from now and before the reading: the time the source takes is not added to the
    // period, and missed periods are not made up in a burst.
    nextPoll_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(period_));
    // Released so that a slow source does not hold up period() and setPeriod().
    l.unlock();
    try {
      std::vector<Value> reading = source_();
      if (!reading.empty()) log(reading);
    } catch (...) {
      // A reading that fails is reported and polling goes on.
      reportCurrentException("Logger " + path().filename().string());
    }
    l.lock();
  }
}

}  // namespace vantrel
