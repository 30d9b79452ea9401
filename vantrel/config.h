#pragma once
// The two configuration files: the program configuration (`VantrelConfig`: directories,
// logging, stage altitudes, which device files to read) and the device configuration
// (`DepotConfig`: one section per device).
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/commandLine.h"
#include "vantrel/deviceClasses.h"
#include "vantrel/util/ini.h"

namespace vantrel {

constexpr const char* PROGRAM_DIR_NAME = "vantrel";
constexpr const char* PROGRAM_CONFIG_FILE = "vantrel.conf";
constexpr const char* DEPOT_CONFIG_FILE = "depot.conf";

// "~" or "~user" at the start replaced by that home directory; left as written when the user
// is unknown.
std::string expandUser(std::string_view path);
// "$NAME" and "${NAME}" replaced by the environment variable (on Windows also "%NAME%");
// variables that are not set stay as written. Substituted text is not expanded again.
std::string expandVars(std::string_view text);
// Trimmed, then expandUser, then expandVars: the tilde goes first, so a variable holding "~"
// stays "~".
std::string expandPath(std::string_view text);

// An INI store with the accessors both configuration files offer.
class ConfigStore : public IniStore {
 public:
  using IniStore::IniStore;
  std::string getpath(const std::string& section, std::string_view key) const;
  // One path per line; blank lines dropped.
  std::vector<std::string> getpaths(const std::string& section, std::string_view key) const;
  // The registered device class named by the value; an unknown name is an error naming it.
  const DeviceClass& gettype(const std::string& section, std::string_view key) const;
};

// A device section that two files (or one file) both define.
class DuplicateSectionError : public IniError {
 public:
  DuplicateSectionError(std::string section, const std::string& message)
      : IniError(message), section(std::move(section)) {}
  std::string section;
};

// A file named on the command line that is missing, unreadable or not a file.
class ConfigFileError : public IniError {
 public:
  using IniError::IniError;
};

// Fails with a ConfigFileError naming `path` and `option` unless `path` is a readable file.
void requireReadableFile(const std::string& path, std::string_view option);

// The devices, in the order read: files in the order given, sections in file order. Each file is
// parsed by itself with its interpolation done once; the stored values are final.
class DepotConfig : public ConfigStore {
 public:
  DepotConfig() : ConfigStore(false) {}
  explicit DepotConfig(const std::string& path);
  explicit DepotConfig(const std::vector<std::string>& paths);
  // Files that cannot be read are skipped; a section already in the store is an error.
  void read(const std::vector<std::string>& paths);

  std::vector<std::string> files;  // the files actually read

 private:
  OrderedMap<std::string, std::string> sectionFile_;  // where each section came from
};

// Where configuration, logs and data live on this platform, from the current environment.
struct ConfigLocations {
  std::vector<std::string> systemDirs;  // most important first, each ending in "vantrel"
  std::string userDir;
  std::string logDir;
  std::string dataDir;

  // The file in every system directory, most important first.
  std::vector<std::string> systemFiles(std::string_view fileName) const;
  std::string userFile(std::string_view fileName) const;
};
ConfigLocations currentConfigLocations();

// The program configuration: defaults, then system, user and command-line files, then the
// command-line overrides. Values are interpolated each time they are read. Construction reads
// everything and builds `depot_config`; a bad command line throws CommandLineError first.
class VantrelConfig : public ConfigStore {
 public:
  VantrelConfig(int argc, const char* const* argv);
  // Element 0 (the program name) is ignored.
  explicit VantrelConfig(const std::vector<std::string>& args);

  const CommandLineOptions& options() const { return options_; }
  // Program configuration files actually read, in reading order.
  const std::vector<std::string>& programFiles() const { return programFiles_; }

  DepotConfig depot_config;

 private:
  void readProgramFile(const std::string& path);

  CommandLineOptions options_;
  std::vector<std::string> programFiles_;
};

}  // namespace vantrel
