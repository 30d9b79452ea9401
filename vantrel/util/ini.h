#pragma once
// INI files as the configuration files are written: "[section]" headers (names case-sensitive),
// "key = value" or "key: value" (keys case-insensitive, kept in lower case), full-line "#" and
// ";" comments, values continued on lines indented deeper than their key, a "DEFAULT" section
// whose keys every section sees, and "%%" / "%(name)s" interpolation.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/util/orderedMap.h"

namespace vantrel {

class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fault in the text of a file, with where it is.
class IniParseError : public IniError {
 public:
  IniParseError(std::string source, int line, std::string section, const std::string& problem);
  const std::string& source() const { return source_; }
  int line() const { return line_; }
  // Empty when the fault lies before the first section header.
  const std::string& section() const { return section_; }

 private:
  std::string source_;
  int line_;
  std::string section_;
};

// A "%" that is neither "%%" nor a resolvable "%(name)s".
class IniInterpolationError : public IniError {
 public:
  using IniError::IniError;
};

// No such section, or no such key in it.
class IniMissingError : public IniError {
 public:
  using IniError::IniError;
};

// A value that is not the integer, number or boolean asked for.
class IniValueError : public IniError {
 public:
  using IniError::IniError;
};

// One stored value and where it came from (line 0 when it was set by the program).
struct IniValue {
  std::string text;
  std::string source;
  int line = 0;
};

using IniSection = OrderedMap<std::string, IniValue>;

// Sections in the order they were first seen. Reading several files into one store merges them:
// a later file adds sections and overrides keys; only within one file is a repeat an error.
class IniStore {
 public:
  static constexpr const char* DEFAULT_SECTION = "DEFAULT";
  // Limit on nested "%(name)s" references, as deep as any sane file goes.
  static constexpr int MAX_INTERPOLATION_DEPTH = 10;

  // With `interpolate`, values are interpolated each time they are read; without, they are
  // returned exactly as stored.
  explicit IniStore(bool interpolate = true) : interpolate_(interpolate) {}
  virtual ~IniStore() = default;

  // Parses `text` (named `source` in error messages) and merges it into the store. Nothing is
  // merged when the text has an error.
  void readString(std::string_view text, const std::string& source = "<string>");
  // Reads one file; false (store unchanged) when it cannot be opened or is not a file.
  bool readFile(const std::filesystem::path& path);

  bool interpolates() const { return interpolate_; }

  // Section names in order, "DEFAULT" excluded.
  std::vector<std::string> sections() const;
  bool hasSection(const std::string& section) const;
  // Fails if the section exists or is named "DEFAULT".
  void addSection(const std::string& section);
  // Keys of the section, its own first, then those of "DEFAULT" it does not have.
  std::vector<std::string> options(const std::string& section) const;
  // True when the section (or "DEFAULT") has the key; false for a missing section.
  bool hasOption(const std::string& section, std::string_view key) const;
  // Creates the section when missing; "DEFAULT" sets a default.
  void set(const std::string& section, std::string_view key, std::string value);
  bool removeOption(const std::string& section, std::string_view key);
  const IniSection& defaults() const { return defaults_; }

  // The stored text, never interpolated; nothing when missing.
  std::optional<std::string> getRaw(const std::string& section, std::string_view key) const;
  std::string get(const std::string& section, std::string_view key) const;
  std::string get(const std::string& section, std::string_view key, const std::string& fallback) const;
  // Every key of the section with "DEFAULT" merged in (default keys first, as a dict update
  // would order them), values as `get` returns them.
  std::vector<std::pair<std::string, std::string>> items(const std::string& section) const;

  long long getint(const std::string& section, std::string_view key) const;
  long long getint(const std::string& section, std::string_view key, long long fallback) const;
  double getfloat(const std::string& section, std::string_view key) const;
  double getfloat(const std::string& section, std::string_view key, double fallback) const;
  // "1", "yes", "true", "on" and "0", "no", "false", "off", in any case.
  bool getboolean(const std::string& section, std::string_view key) const;
  bool getboolean(const std::string& section, std::string_view key, bool fallback) const;

 private:
  const IniValue* lookup(const std::string& section, const std::string& lowerKey) const;
  const IniValue& require(const std::string& section, std::string_view key, std::string& lowerKey) const;
  std::string resolve(const std::string& section, const std::string& key, const IniValue& value) const;
  void expand(const std::string& section, const std::string& key, const IniValue& origin,
              std::string_view rest, std::string& out, std::vector<std::string>& chain) const;

  bool interpolate_;
  IniSection defaults_;
  OrderedMap<std::string, IniSection> sections_;
};

// Conversions shared by the typed getters.
long long parseIniInt(std::string_view text);
double parseIniFloat(std::string_view text);
bool parseIniBoolean(std::string_view text);

std::string iniLower(std::string_view text);

}  // namespace vantrel
