/*
 * Locates the configuration files, layers them in order of precedence and hands out values as
 * paths, path lists or device classes. The VantrelConfig constructor drives everything: it stores
 * defaults, reads the program files over them and applies the command line, so the order of its
 * steps is the precedence. The list of device files is itself one of those settings, which is why
 * DepotConfig reads them last. DepotConfig does not layer: a section that turns up twice is an
 * error.
 */
#include "vantrel/config.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace vantrel {

namespace {

#if defined(_WIN32)
constexpr char SEPARATOR = '\\';
#else
constexpr char SEPARATOR = '/';
#endif

// Tells an unset variable (no value) from one set to nothing (an empty string); callers treat the
// two differently.
std::optional<std::string> environment(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Set and not empty.
std::optional<std::string> nonEmptyEnvironment(const char* name) {
  auto v = environment(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Adds a separator only where one is missing. An empty directory gives the bare name, a relative
// path, instead of one at the root.
std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/' || dir.back() == SEPARATOR) return dir + std::string(name);
  return dir + SEPARATOR + std::string(name);
}

#if !defined(_WIN32)
// A null user means the user running the process. No value comes back when the lookup fails or
// finds no entry.
std::optional<std::string> passwordHome(const char* user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no size, hence the fixed fallback.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  int rc = user ? getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found)
                : getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  // A return code of 0 with a null result means the lookup worked but there is no such user.
  if (rc != 0 || !found || !found->pw_dir) return std::nullopt;
  // Copied because pw_dir points into the local buffer.
  return std::string(found->pw_dir);
}
#endif

// $HOME when set (even empty), else the password database.
std::string homeDirectory() {
#if defined(_WIN32)
  if (auto p = nonEmptyEnvironment("USERPROFILE")) return *p;
  return environment("HOMEDRIVE").value_or("") + environment("HOMEPATH").value_or("");
#else
  if (auto h = environment("HOME")) return *h;
  return passwordHome(nullptr).value_or("");
#endif
}

// Program-set values go through interpolation when read, so a "%" of theirs must be doubled.
std::string escapePercent(std::string_view text) {
  // "50%" becomes "50%%", which interpolation turns back into "50%".
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// Builds the one-path-per-line form that getpaths() splits again, with the percent signs escaped
// for the store.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + escapePercent(lines[i]);
  return out;
}

// ASCII letters, digits and underscore, whatever the locale.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Finds the end of the name first: in "~/x" the separator is at 1 and the name is empty, meaning
// the current user; in "~user/x" it is at 5 and characters 1 to 4 are the name.
std::string expandUser(std::string_view path) {
  if (path.empty() || path[0] != '~') return std::string(path);
  size_t slash = path.find_first_of(SEPARATOR == '/' ? "/" : "/\\", 1);
  // Without a separator the whole rest is the name.
  if (slash == std::string_view::npos) slash = path.size();
  std::string home;
  if (slash == 1) {
    home = homeDirectory();
  } else {
#if defined(_WIN32)
    // Here only the current user's directory is looked up; "~name" stays as written.
    return std::string(path);
#else
    auto userHome = passwordHome(std::string(path.substr(1, slash - 1)).c_str());
    if (!userHome) return std::string(path);
    home = *userHome;
#endif
  }
  while (!home.empty() && (home.back() == '/' || home.back() == SEPARATOR)) home.pop_back();
  // The rest still begins with its separator, so the home directory had to lose its own: home "/"
  // and "~/x" give "/x", not "//x".
  std::string out = home + std::string(path.substr(slash));
  // Stripping turns a home of "/" into nothing, so a plain "~" would otherwise end up as an empty
  // path.
  return out.empty() ? std::string(1, SEPARATOR) : out;
}

// Makes one pass from left to right. Text that forms no complete reference is copied character by
// character.
std::string expandVars(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
#if defined(_WIN32)
    if (c == '%') {
      size_t close = text.find('%', i + 1);
      // "%%" encloses no name and is kept as it stands.
      if (close != std::string_view::npos && close > i + 1) {
        std::string name(text.substr(i + 1, close - i - 1));
        auto v = environment(name.c_str());
        out += v ? *v : std::string(text.substr(i, close + 1 - i));
        i = close + 1;
        continue;
      }
    }
#endif
    if (c == '$' && i + 1 < text.size()) {
      // An end of 0 means no reference was found; a real one ends at 2 or later because it
      // includes the "$" and at least one more character.
      size_t nameStart = 0, nameEnd = 0, end = 0;
      if (text[i + 1] == '{') {
        // For "${HOME}" at 0 the name runs from 2 to 6 and the reference ends at 7. Without a
        // closing brace the "$" is ordinary text.
        size_t close = text.find('}', i + 2);
        if (close != std::string_view::npos) {
          nameStart = i + 2;
          nameEnd = close;
          end = close + 1;
        }
      } else {
        size_t j = i + 1;
        while (j < text.size() && isNameChar(text[j])) ++j;
        // A "$" with no name character behind it, as in "$-", stays literal.
        if (j > i + 1) {
          nameStart = i + 1;
          nameEnd = j;
          end = j;
        }
      }
      if (end) {
        std::string name(text.substr(nameStart, nameEnd - nameStart));
        // "${}" has no name to look up and is copied unchanged.
        auto value = name.empty() ? std::nullopt : environment(name.c_str());
        out += value ? *value : std::string(text.substr(i, end - i));
        // Resumes behind the reference, past whatever was written to out.
        i = end;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// Blank text gives an empty string, which getpaths() relies on to drop blank lines.
std::string expandPath(std::string_view text) {
  constexpr std::string_view WHITESPACE = " \t\r\n\f\v";
  size_t b = text.find_first_not_of(WHITESPACE);
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(WHITESPACE);
  return expandVars(expandUser(text.substr(b, e - b + 1)));
}

void requireReadableFile(const std::string& path, std::string_view option) {
  namespace fs = std::filesystem;
  // With an error code the status query reports failure through its result instead of throwing.
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st))
    throw ConfigFileError(fmt::format("The file '{}' given with {} does not exist.", path, option));
  if (fs::is_directory(st))
    throw ConfigFileError(fmt::format("The file '{}' given with {} is a directory, not a file.", path, option));
  // Actually opening the file is the test for read access.
  std::ifstream probe(path, std::ios::binary);
  if (!probe)
    throw ConfigFileError(fmt::format("The file '{}' given with {} cannot be read: {}.", path, option, std::strerror(errno)));
}

std::string ConfigStore::getpath(const std::string& section, std::string_view key) const {
  return expandPath(get(section, key));
}

std::vector<std::string> ConfigStore::getpaths(const std::string& section, std::string_view key) const {
  std::string value = get(section, key);
  std::vector<std::string> out;
  size_t start = 0;
  // Ends because the last piece sets start to size + 1. "a\nb" has size 3: the pieces start at 0
  // and 2, then start is 4.
  while (start <= value.size()) {
    size_t end = value.find('\n', start);
    if (end == std::string::npos) end = value.size();
    std::string path = expandPath(std::string_view(value).substr(start, end - start));
    if (!path.empty()) out.push_back(std::move(path));
    start = end + 1;
  }
  return out;
}

// Returns a reference, so callers need no null check. Names that are planned but not registered
// get a message of their own.
const DeviceClass& ConfigStore::gettype(const std::string& section, std::string_view key) const {
  std::string name = get(section, key);
  const DeviceClass* found = findDeviceClass(name);
  if (!found && isPlannedDeviceClass(name))
    throw IniError(fmt::format("device class '{}' is not available in this version of Vantrel (section [{}], key '{}')",
                               name, section, iniLower(key)));
  if (!found)
    throw IniError(fmt::format("unknown device class '{}' (section [{}], key '{}')", name, section, iniLower(key)));
  return *found;
}

DepotConfig::DepotConfig(const std::string& path) : DepotConfig(std::vector<std::string>{path}) {}

DepotConfig::DepotConfig(const std::vector<std::string>& paths) : ConfigStore(false) { read(paths); }

// May be called repeatedly: sectionFile_ remembers earlier calls, so a section from any previous
// file still counts as a duplicate.
void DepotConfig::read(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // A fresh store per file keeps references between values within that file.
    IniStore file(true);
    if (!file.readFile(path)) continue;
    files.push_back(path);
    for (const std::string& section : file.sections()) {
      if (const std::string* earlier = sectionFile_.find(section))
        throw DuplicateSectionError(
            section, fmt::format("duplicate device section [{}] in {} (already read from {})", section, path, *earlier));
      // Interpolation happens here, once; a fault in it is a fault of this file.
      auto values = file.items(section);
      // The values are already complete at this point, so a fault in them leaves no half-filled
      // section behind.
      addSection(section);
      sectionFile_.set(section, path);
      for (auto& [key, value] : values) set(section, key, std::move(value));
    }
  }
}

std::vector<std::string> ConfigLocations::systemFiles(std::string_view fileName) const {
  std::vector<std::string> out;
  for (const std::string& dir : systemDirs) out.push_back(joinPath(dir, fileName));
  return out;
}

std::string ConfigLocations::userFile(std::string_view fileName) const { return joinPath(userDir, fileName); }

// Reads the environment anew on each call; nothing is cached, and no directory is created or
// checked.
ConfigLocations currentConfigLocations() {
  ConfigLocations where;
  const std::string home = homeDirectory();
#if defined(_WIN32) || defined(__CYGWIN__)
  where.systemDirs.push_back(joinPath(environment("ProgramData").value_or(""), PROGRAM_DIR_NAME));
  where.userDir = joinPath(environment("LocalAppData").value_or(""), PROGRAM_DIR_NAME);
  where.logDir = where.userDir;
  where.dataDir = "C:\\KEL_DATA";
#elif defined(__APPLE__)
  where.systemDirs.push_back(joinPath("/Library/Preferences", PROGRAM_DIR_NAME));
  where.userDir = joinPath(joinPath(home, "Library/Application Support"), PROGRAM_DIR_NAME);
  where.logDir = joinPath(joinPath(home, "Library/Logs"), PROGRAM_DIR_NAME);
  where.dataDir = joinPath(home, "KEL_DATA");
#else
  std::string dirs = environment("XDG_CONFIG_DIRS").value_or("");
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // Empty pieces are skipped: "/a::/b" yields "/a/vantrel" and "/b/vantrel". A variable that is
    // unset or yields no piece falls back to /etc/xdg below.
    if (end > start) where.systemDirs.push_back(joinPath(dirs.substr(start, end - start), PROGRAM_DIR_NAME));
    start = end + 1;
  }
  if (where.systemDirs.empty()) where.systemDirs.push_back(joinPath("/etc/xdg", PROGRAM_DIR_NAME));
  where.userDir = joinPath(nonEmptyEnvironment("XDG_CONFIG_HOME").value_or(joinPath(home, ".config")), PROGRAM_DIR_NAME);
  where.logDir = joinPath(nonEmptyEnvironment("XDG_CACHE_HOME").value_or(joinPath(home, ".cache")), PROGRAM_DIR_NAME);
  where.dataDir = joinPath(home, "KEL_DATA");
#endif
  return where;
}

// A count of zero or less gives an empty list, which the other constructor accepts.
VantrelConfig::VantrelConfig(int argc, const char* const* argv)
    : VantrelConfig(std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0))) {}

VantrelConfig::VantrelConfig(const std::vector<std::string>& args) : ConfigStore(true) {
  // The command line is checked before anything is read.
  options_ = parseCommandLine(args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end()));
  // --no-config-files stands for both switches. Files named with --config-file are read
  // regardless.
  const bool noSystem = options_.noSystemConfigFiles || options_.noConfigFiles;
  const bool noUser = options_.noUserConfigFiles || options_.noConfigFiles;
  const ConfigLocations where = currentConfigLocations();

  set("global", "config-dir", escapePercent(where.userDir));
  set("global", "data-dir", escapePercent(where.dataDir));
  set("log", "level", "error");
  set("log", "dir", escapePercent(where.logDir));
  set("log", "filename-template", "%%Y%%m%%d_%%a-%%H%%M.log");
  set("stage", "dishAltitude", "7570");
  set("stage", "slideAltitude", "7370");
  set("stage", "slideTouchdownAltitude", "7900");

  if (!noSystem) {
    // Least important first, so that the most important one is read last and wins.
    std::vector<std::string> system = where.systemFiles(PROGRAM_CONFIG_FILE);
    // For directories "/a:/b" this reads the file below /b first and the one below /a second.
    for (auto it = system.rbegin(); it != system.rend(); ++it) readProgramFile(*it);
  }
  if (!noUser) readProgramFile(where.userFile(PROGRAM_CONFIG_FILE));
  // Files the user names must be there: skipping one would start the program on another
  // instrument without a word. Default locations stay optional.
  for (const std::string& path : options_.depotFiles) requireReadableFile(path, "--depot-file");
  // Read in the order given, after the default locations, so the last file named has the final say
  // among files.
  for (const std::string& path : options_.configFiles) {
    requireReadableFile(path, "--config-file");
    readProgramFile(path);
  }

  // Device files from the command line replace a configured list instead of extending it; the
  // default list is used only when neither exists.
  if (!options_.depotFiles.empty()) {
    set("global", "depot-files", joinLines(options_.depotFiles));
  } else if (!hasOption("global", "depot-files")) {
    // Not reversed like the program files: sections of device files never override each other, so
    // the order affects only the sequence of devices. With both switches set the list is empty and
    // no device file is read.
    std::vector<std::string> depots;
    if (!noSystem) depots = where.systemFiles(DEPOT_CONFIG_FILE);
    if (!noUser) depots.push_back(where.userFile(DEPOT_CONFIG_FILE));
    set("global", "depot-files", joinLines(depots));
  }
  // Comes after all files so that none of them can undo --debug.
  if (options_.debug) set("log", "level", "debug");

  // Must be last, since any program file may have changed the list. getpaths() expands "~" and
  // variables in the names.
  depot_config.read(getpaths("global", "depot-files"));
}

// Records a file only if it was read; a default location without a file is passed over silently.
void VantrelConfig::readProgramFile(const std::string& path) {
  if (readFile(path)) programFiles_.push_back(path);
}

}  // namespace vantrel
