#pragma once
// One value log as the log viewer reads it: the delimiter and header found from the file's
// start, a time column and floating-point value columns, and the file followed as it grows.
// Lines that cannot be read (a bad time, the wrong number of cells) are skipped and counted; a
// line still being written is left for the next read; a file that is removed or replaced is
// reported as gone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/util/posixFile.h"

namespace vantrel {

class ValueLogSource {
 public:
  explicit ValueLogSource(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  // The file name without its ".log" ending.
  const std::string& label() const { return label_; }

  // Examines the file's first 4096 characters for the delimiter and a header row and names the
  // columns (the header's cells with blanks stripped, else "col0", "col1", ...; column 0 is the
  // time). Returns false, with error() set, when the file cannot be opened or read.
  bool readColumnNames();
  // Reads every complete data line. Returns false, with error() set, when the file cannot be
  // read; a file without any data line is not a failure (rows() is 0).
  bool load();
  // Reads the complete lines appended since the last read; returns how many rows were added.
  // A file that is gone or was replaced sets gone() and adds nothing.
  size_t follow();

  char delimiter() const { return delimiter_; }
  bool hasHeader() const { return hasHeader_; }
  const std::vector<std::string>& columnNames() const { return columnNames_; }
  // Seconds since the epoch of each row.
  const std::vector<double>& times() const { return times_; }
  // Value column `i` (1 for the first column after the time); NaN where a cell is empty or not
  // a number.
  const std::vector<double>& values(size_t column) const;
  size_t rows() const { return times_.size(); }
  bool loaded() const { return loaded_; }
  size_t skippedLines() const { return skipped_; }
  bool gone() const { return gone_; }
  const std::string& error() const { return error_; }

  // An ISO 8601 local date-time ("2026-12-17T14:50:01.123456", "T" or a blank between date and
  // time, fraction optional) as seconds since the epoch.
  static std::optional<double> parseIsoTime(const std::string& text);
  // The delimiter and whether the first line is a header, from the start of a file.
  struct Layout {
    char delimiter = ';';
    bool hasHeader = false;
  };
  static Layout detectLayout(const std::string& sample);

 private:
  // Splits complete lines of `text` into rows; returns the length of what was used (up to the
  // last line feed).
  size_t readLines(const std::string& text, bool skipHeader);
  void addLine(const std::string& line);

  std::filesystem::path path_;
  std::string label_;
  char delimiter_ = ';';
  bool hasHeader_ = false;
  bool named_ = false;
  std::vector<std::string> columnNames_;
  std::vector<double> times_;
  std::vector<std::vector<double>> values_;
  bool loaded_ = false;
  bool gone_ = false;
  size_t skipped_ = 0;
  std::string error_;
  // The file read, kept open so that its identity cannot pass to a new file, and where the next
  // read starts.
  PosixFile handle_;
  std::uintmax_t offset_ = 0;
};

// The files a viewer's command line names: without arguments the "*.log" files of `current`;
// a directory stands for its "*.log" files (in name order); anything else is taken as a file.
std::vector<std::filesystem::path> valueLogFilesFrom(const std::vector<std::string>& arguments,
                                                     const std::filesystem::path& current);

}  // namespace vantrel
