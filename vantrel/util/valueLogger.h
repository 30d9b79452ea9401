#pragma once
// Slowly changing readings (stage and board temperatures) written to a delimited text file in
// the log directory, one file per logger and run: a header of keys, then one line per reading
// with its ISO 8601 time stamp, fields separated by ";", each line flushed at once. A
// PollingLogger reads its source itself at a fixed period on a thread of its own.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/util/value.h"

namespace vantrel {

class ValueLogger {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Creates "<name>_<%Y%m%d-%H%M%S>.log" in the log directory (characters that would lead out of
  // it become "_"), opened for appending; the header is written when there are keys and the file
  // is empty. Fails when the file cannot be opened.
  explicit ValueLogger(const std::string& name, std::optional<std::vector<std::string>> keys = std::nullopt);
  virtual ~ValueLogger() = default;
  ValueLogger(const ValueLogger&) = delete;
  ValueLogger& operator=(const ValueLogger&) = delete;

  // One data line; without a time stamp, now. Absent values are written as empty fields.
  void log(const std::vector<Value>& values, std::optional<TimePoint> timestamp = std::nullopt);
  void log(const Value& value, std::optional<TimePoint> timestamp = std::nullopt) {
    log(std::vector<Value>{value}, timestamp);
  }

  const std::filesystem::path& path() const { return path_; }
  // Every file opened during this run, as absolute paths.
  static std::vector<std::filesystem::path> getLogFiles();

  // "2026-12-17T14:50:01.123456" in local time; the fraction left out when it is zero.
  static std::string isoTime(TimePoint t);
  // One value as written: the shortest text that reads back exactly for numbers.
  static std::string fieldText(const Value& v);

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  std::ofstream file_;
};

class PollingLogger : public ValueLogger {
 public:
  // A reading; an empty one (nothing could be read) writes no line.
  using Source = std::function<std::vector<Value>()>;
  // The first reading is taken one period after construction. The thread ends with the logger.
  PollingLogger(const std::string& name, double periodSeconds, Source source,
                std::optional<std::vector<std::string>> keys = std::nullopt);
  ~PollingLogger() override;

  // Moves the next reading by the change of the period and wakes the worker.
  void setPeriod(double periodSeconds);
  double period() const;

 private:
  void run();

  Source source_;
  mutable std::mutex pollMutex_;
  std::condition_variable wake_;
  double period_;
  std::chrono::steady_clock::time_point nextPoll_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace vantrel
