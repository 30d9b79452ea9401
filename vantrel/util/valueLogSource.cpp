/*
 * Turns a delimited text log into a column of times and columns of doubles that can be topped up
 * as the file grows. load() settles the layout from a sample, reads the whole text and passes its
 * complete lines through readLines() to addLine(), which parses and stores one row. follow() then
 * uses the kept handle and offset_ to read just what came after. times_ and the vectors in values_
 * stay equally long, since a line is stored whole or not at all. Once gone() is true, only a
 * successful load() makes follow() work again.
 */
#include "vantrel/util/valueLogSource.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace vantrel {
namespace {

constexpr size_t SAMPLE_SIZE = 4096;
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// The order decides ties in detectLayout(): rows like "2026-12-17T14:50:01;1,5" hold one semicolon
// and one comma each, and the semicolon wins because it is tried first.
constexpr std::array<char, 4> DELIMITERS = {';', ',', '\t', '|'};

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Gives at least one cell, so callers may take [0] unchecked: an empty line yields one empty cell,
// and "a;;b" yields "a", "" and "b". Quotes have no special meaning.
std::vector<std::string> split(const std::string& line, char delimiter) {
  std::vector<std::string> cells;
  size_t start = 0;
  while (true) {
    size_t end = line.find(delimiter, start);
    cells.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return cells;
    start = end + 1;
  }
}

// The whole cell must be a number, whatever the locale: "1.5" passes, while "1,5", "3 V" and a
// value too large for a double give NaN.
double number(const std::string& cell) {
  std::string text = trimmed(cell);
  if (text.empty()) return NOT_A_NUMBER;
  const char* begin = text.data();
  if (*begin == '+') ++begin;
  double v = NOT_A_NUMBER;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return NOT_A_NUMBER;
  return v;
}

// Digits of `text` from `pos`, exactly `count` of them.
std::optional<int> digits(const std::string& text, size_t pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// The start of an hour in local time, cached: a log's rows mostly share their hour, and the
// time-zone lookup is the slow part of reading a large file.
double hourStart(int year, int month, int day, int hour) {
  thread_local int cached[4] = {-1, -1, -1, -1};
  thread_local double cachedStart = 0;
  if (cached[0] == year && cached[1] == month && cached[2] == day && cached[3] == hour) return cachedStart;
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  // A negative value has mktime work out from the date whether daylight saving time applies; 0
  // would force standard time.
  t.tm_isdst = -1;
  std::time_t s = std::mktime(&t);
  cached[0] = year, cached[1] = month, cached[2] = day, cached[3] = hour;
  cachedStart = double(s);
  return cachedStart;
}

}  // namespace

ValueLogSource::ValueLogSource(const std::filesystem::path& path) : path_(std::filesystem::absolute(path)) {
  label_ = path_.filename().string();
  if (label_.size() > 4 && label_.compare(label_.size() - 4, 4, ".log") == 0) label_.resize(label_.size() - 4);
}

// Fields sit at fixed positions, so the length test has to come before the characters are indexed.
// After the seconds only a point with digits may follow; a zone suffix such as "Z" is refused.
std::optional<double> ValueLogSource::parseIsoTime(const std::string& raw) {
  std::string text = trimmed(raw);
  // 2026-12-17T14:50:01[.123456]
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Second 60 admits a leap second; the sum at the end carries it into the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  double fraction = 0;
  if (text.size() > 19) {
    if (text[19] != '.' || text.size() == 20) return std::nullopt;
    double scale = 0.1;
    for (size_t i = 20; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      fraction += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  return hourStart(*year, *month, *day, *hour) + *minute * 60 + *second + fraction;
}

ValueLogSource::Layout ValueLogSource::detectLayout(const std::string& sample) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < sample.size() && lines.size() < 50) {
    size_t end = sample.find('\n', start);
    // The sample's last line may be cut short: used only when it is the only one.
    if (end == std::string::npos && !lines.empty()) break;
    std::string line = sample.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!trimmed(line).empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  Layout layout;
  if (lines.empty()) return layout;
  // The delimiter found the same number of times (at least once) on every line; failing that,
  // the one found most often on the first line.
  bool found = false;
  // For "time,a;b" above rows like "2026-12-17T14:50:01,3" the semicolon fails (1 against 0) and
  // the comma passes (1 and 1).
  for (char d : DELIMITERS) {
    auto count = std::count(lines[0].begin(), lines[0].end(), d);
    if (count == 0) continue;
    bool same = std::all_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return std::count(l.begin(), l.end(), d) == count; });
    if (same) {
      layout.delimiter = d;
      found = true;
      break;
    }
  }
  if (!found) {
    // The strict comparison below leaves a tie to the earlier delimiter; with none on the line,
    // the default of Layout stays.
    long best = 0;
    for (char d : DELIMITERS)
      if (long count = std::count(lines[0].begin(), lines[0].end(), d); count > best) {
        best = count;
        layout.delimiter = d;
      }
  }
  // A data line starts with its time; a header does not.
  layout.hasHeader = !parseIsoTime(split(lines[0], layout.delimiter)[0]).has_value();
  return layout;
}

bool ValueLogSource::readColumnNames() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    error_ = std::strerror(errno);
    return false;
  }
  std::string sample(SAMPLE_SIZE, '\0');
  in.read(sample.data(), SAMPLE_SIZE);
  // A file shorter than the sample sets the stream's end and fail flags, which is normal here;
  // hence the cut to what arrived and the test of bad() alone.
  sample.resize(size_t(in.gcount()));
  if (in.bad()) {
    error_ = "read error";
    return false;
  }
  Layout layout = detectLayout(sample);
  delimiter_ = layout.delimiter;
  hasHeader_ = layout.hasHeader;
  columnNames_.clear();
  size_t lineEnd = sample.find('\n');
  std::string first = sample.substr(0, lineEnd);
  if (trimmed(first).empty()) {
    named_ = true;  // an empty file: no columns yet
    return true;
  }
  std::vector<std::string> cells = split(first, delimiter_);
  for (size_t i = 0; i < cells.size(); ++i)
    columnNames_.push_back(hasHeader_ ? trimmed(cells[i]) : "col" + std::to_string(i));
  named_ = true;
  return true;
}

const std::vector<double>& ValueLogSource::values(size_t column) const {
  // The check also keeps column - 1 from wrapping. load() replaces these vectors, also when
  // follow() calls it, so a returned reference should not be kept across either.
  if (column == 0 || column > values_.size()) throw std::out_of_range("no value column " + std::to_string(column));
  return values_[column - 1];
}

void ValueLogSource::addLine(const std::string& raw) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (trimmed(line).empty()) return;
  std::vector<std::string> cells = split(line, delimiter_);
  std::optional<double> t = parseIsoTime(cells[0]);
  // Checked before anything is stored: the equal cell count keeps i - 1 within values_ below and
  // every column as long as times_. Blank lines were dropped above and do not count as skipped.
  if (!t || cells.size() != columnNames_.size()) {
    ++skipped_;
    return;
  }
  times_.push_back(*t);
  for (size_t i = 1; i < cells.size(); ++i) values_[i - 1].push_back(number(cells[i]));
}

// The result is relative to `text`: "ab\ncd" gives 3, and text without a line feed gives 0. With
// skipHeader the first non-blank line is dropped, along with blank ones before it.
size_t ValueLogSource::readLines(const std::string& text, bool skipHeader) {
  size_t start = 0;
  bool header = skipHeader;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) return start;  // the rest is a line still being written
    std::string line = text.substr(start, end - start);
    if (header) {
      if (!trimmed(line).empty()) header = false;
    } else {
      addLine(line);
    }
    start = end + 1;
  }
}

namespace {
// The whole of `file` from `offset`.
std::string readFrom(const PosixFile& file, std::uintmax_t offset) {
  std::string text;
  std::byte buffer[65536];
  while (true) {
    size_t n = file.readAt(offset + text.size(), buffer);
    if (n == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer), n);
  }
}
}  // namespace

bool ValueLogSource::load() {
  if (!named_ && !readColumnNames()) return false;
  std::string text;
  try {
    PosixFile file(path_, O_RDONLY);
    text = readFrom(file, 0);
    // Taken over only once the text has been read, so a failure up to here leaves the earlier rows
    // and handle as they were.
    handle_ = std::move(file);
  } catch (const std::exception& e) {
    error_ = e.what();
    return false;
  }
  if (columnNames_.empty()) {
    // Empty when first looked at: named now, if it has grown since.
    if (!text.empty() && !readColumnNames()) return false;
  }
  times_.clear();
  // One vector per value column: three names give two. The test for no names keeps 0 - 1 from
  // wrapping to a huge count.
  values_.assign(columnNames_.empty() ? 0 : columnNames_.size() - 1, {});
  skipped_ = 0;
  offset_ = columnNames_.empty() ? 0 : readLines(text, hasHeader_);
  gone_ = false;
  loaded_ = true;
  return true;
}

size_t ValueLogSource::follow() {
  if (!loaded_ || gone_) return 0;
  // `named` is whatever the path leads to now, `held` the file being read. A differing inode or
  // device means it was replaced, and a size below offset_ means it was cut short.
  struct stat named {}, held {};
  if (::stat(path_.c_str(), &named) != 0 || ::fstat(handle_.fd(), &held) != 0 || named.st_ino != held.st_ino ||
      named.st_dev != held.st_dev || std::uintmax_t(held.st_size) < offset_) {
    gone_ = true;
    handle_.close();
    return 0;
  }
  if (std::uintmax_t(held.st_size) == offset_) return 0;
  if (columnNames_.empty()) {
    // Nothing was readable before: start again from the top.
    load();
    return rows();
  }
  std::string text;
  try {
    // offset_ stands at the start of any unfinished line, so that line is read again in full: a
    // cell "1.2" completed later by "5\n" is stored as 1.25, not as two pieces.
    text = readFrom(handle_, offset_);
  } catch (const std::exception&) {
    gone_ = true;
    return 0;
  }
  const size_t before = rows();
  // A header is skipped only at the top of the file.
  offset_ += readLines(text, hasHeader_ && offset_ == 0);
  return rows() - before;
}

namespace {
// A directory that cannot be opened gives an empty list through `ec`. Directory order is
// unspecified, hence the sort.
std::vector<std::filesystem::path> logsIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().extension() == ".log" && !entry.is_directory(ec)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

std::vector<std::filesystem::path> valueLogFilesFrom(const std::vector<std::string>& arguments,
                                                     const std::filesystem::path& current) {
  if (arguments.empty()) return logsIn(current);
  std::vector<std::filesystem::path> out;
  for (const std::string& a : arguments) {
    // Arguments keep their order and repeats. A path that does not exist counts as a file, so the
    // failure shows when it is loaded.
    std::filesystem::path p = std::filesystem::path(a).is_absolute() ? std::filesystem::path(a) : current / a;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      for (auto& f : logsIn(p)) out.push_back(f);
    } else {
      out.push_back(p);
    }
  }
  return out;
}

}  // namespace vantrel
