#include "vantrel/util/userConfig.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>
#include <stdexcept>

#include "vantrel/util/format.h"
#include "vantrel/util/literal.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/mrcHeader.h"
#include "vantrel/util/replacementFile.h"

namespace vantrel::userConfig {

namespace fs = std::filesystem;

namespace {

std::mutex gMutex;
fs::path gPath;
Value gStore{Value::Map{}};

std::string errnoText(int err) { return std::strerror(err); }

// Reads the whole file; returns false with `error` set when it cannot.
bool readFile(const fs::path& path, std::string& content, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    error = "it is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open it: " + errnoText(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    error = "cannot read it: " + errnoText(errno);
    return false;
  }
  content = buffer.str();
  return true;
}

// Parses the file's content into the store; returns false with `error` set when it is not one
// literal map with text keys.
bool parseStore(const std::string& content, Value& store, std::string& error) {
  if (!isValidUtf8(content)) {
    error = "the file is not UTF-8 text";
    return false;
  }
  Value v;
  try {
    v = parseLiteral(content);
  } catch (const LiteralSyntaxError& e) {
    error = e.what();
    return false;
  }
  if (!v.isMap()) {
    error = fmt::format("the file holds a {}, not a map", Value::kindName(v.kind()));
    return false;
  }
  for (const auto& [key, value] : v.asMap()) {
    if (!key.isString()) {
      error = fmt::format("the key {} is not a text", key.repr());
      return false;
    }
  }
  store = std::move(v);
  return true;
}

// Renames a damaged settings file aside so that the user's data is kept for inspection and the
// next write starts a fresh file. An existing aside copy is never replaced.
void moveAside(const fs::path& path) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string base = path.filename().string() + ".corrupt-" + stamp;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path target = path.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      log::warning("kept the damaged user config file as '{}'", target.string());
      return;
    }
    int err = errno;
    if (err == EEXIST) continue;
    if (err == EINVAL || err == ENOSYS) {
      // File system without RENAME_NOREPLACE: check, then rename.
      std::error_code ec;
      if (fs::exists(target, ec)) continue;
      fs::rename(path, target, ec);
      if (!ec) {
        log::warning("kept the damaged user config file as '{}'", target.string());
        return;
      }
      err = ec.value();
    }
    log::error("cannot move the damaged user config file '{}' aside: {}", path.string(), errnoText(err));
    return;
  }
  log::error("cannot move the damaged user config file '{}' aside: too many earlier copies", path.string());
}

void loadLocked(const fs::path& path) {
  gStore = Value(Value::Map{});
  std::error_code ec;
  fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return;
  std::string content, error;
  Value store;
  if (readFile(path, content, error) && parseStore(content, store, error)) {
    gStore = std::move(store);
    return;
  }
  log::error("invalid or corrupted user config file '{}': {}", path.string(), error);
  moveAside(path);
}

[[noreturn]] void writeFailed(const fs::path& path, const std::string& why) {
  throw std::runtime_error(fmt::format("cannot write user config file '{}': {}", path.string(), why));
}

// Writes the whole store beside the settings file, flushes it to disk and renames it over the old
// file, so that a crash leaves either the old or the new file, never a part of one.
void writeLocked() {
  std::string text = writeLiteral(gStore) + "\n";
  fs::path dir = gPath.parent_path();
  std::error_code ec;
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) writeFailed(gPath, "cannot create the directory: " + ec.message());
  }
  try {
    ReplacementFile replacement(gPath);
    replacement.file().writeAll(std::as_bytes(std::span(text)));
    replacement.sync();
    replacement.commit(true);
    replacement.release().close();
  } catch (const MrcError& e) {
    writeFailed(gPath, e.problem());
  }
}

void requireInitialized() {
  if (gPath.empty()) throw std::logic_error("user settings are used before userConfig::initialize");
}

}  // namespace

void initialize(const fs::path& configDir) {
  std::lock_guard lock(gMutex);
  gPath = configDir / FILE_NAME;
  loadLocked(gPath);
}

Value getValue(const std::string& key, const Value& defaultValue) {
  std::lock_guard lock(gMutex);
  requireInitialized();
  if (const Value* found = gStore.get(Value(key))) return *found;
  if (!isWritableLiteral(defaultValue)) throw NonWritableData();
  gStore.mutableMap().set(Value(key), defaultValue);
  writeLocked();
  return defaultValue;
}

void setValue(const std::string& key, const Value& value) {
  std::lock_guard lock(gMutex);
  requireInitialized();
  if (!isWritableLiteral(value)) throw NonWritableData();
  gStore.mutableMap().set(Value(key), value);
  writeLocked();
}

std::string warnUnfit(const std::string& key, const Value& value, const std::string& expected,
                      const std::string& entry) {
  std::string where = entry.empty() ? fmt::format("'{}'", key) : fmt::format("'{}' entry '{}'", key, entry);
  std::string message = fmt::format("user config file '{}': {} holds {}, not {}; ignored", filePath().string(), where,
                                    value.repr(), expected);
  log::warning("{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  return message;
}

fs::path filePath() {
  std::lock_guard lock(gMutex);
  return gPath;
}

void reset() {
  std::lock_guard lock(gMutex);
  gPath.clear();
  gStore = Value(Value::Map{});
}

}  // namespace vantrel::userConfig
