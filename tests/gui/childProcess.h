#pragma once
// Starts programs of the build as separate processes, in a home directory of the test's own, and
// waits for their exit status.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testsupport {

struct Child {
  pid_t pid = -1;
  // Waits for the exit status, at most `limit`; kills the child on time-out.
  std::optional<int> wait(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
};

// `display`, when given, replaces the test's own DISPLAY.
inline Child launch(const std::vector<std::string>& args, const std::filesystem::path& home, const std::filesystem::path& errors = {},
             std::optional<std::string> display = std::nullopt) {
  std::vector<std::string> env = {"HOME=" + home.string(), "LOGNAME=tester"};
  for (const char* keep : {"DISPLAY", "PATH", "XAUTHORITY", "LP_NUM_THREADS"})
    if (const char* v = std::getenv(keep); v && !(display && std::string(keep) == "DISPLAY"))
      env.push_back(std::string(keep) + "=" + v);
  if (display) env.push_back("DISPLAY=" + *display);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Child c;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!errors.empty()) posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return c;
}

}  // namespace vantrel::testsupport
