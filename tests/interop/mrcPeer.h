#pragma once
// Runs mrcPeer.py, the independent MRC reader and writer (Python's mrcfile), as a child process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testPaths.h"
#include "tests/util/mrcTestArrays.h"

extern char** environ;

namespace vantrel::testsupport {

// Debian's interpreter carries python3-mrcfile; a python3 earlier on PATH may not.
inline std::string pythonProgram() {
  if (const char* chosen = std::getenv("VANTREL_PYTHON")) return chosen;
  if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  return "python3";
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ostringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

// Runs mrcPeer.py with `args` (output files in `dir`) and returns the JSON it prints.
inline nlohmann::json runPeer(const ScratchDir& dir, std::vector<std::string> args) {
  const std::string out = (dir / "peer.out").string(), err = (dir / "peer.err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), {pythonProgram(), testsupport::sourcePath("tests/interop/mrcPeer.py")});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(fmt::format("cannot start {}: {}", argv[0], std::strerror(rc)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("mrcPeer.py failed:\n" + slurp(err));
  return nlohmann::json::parse(slurp(out));
}

}  // namespace vantrel::testsupport
