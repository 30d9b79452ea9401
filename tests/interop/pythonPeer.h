#pragma once
// Runs tests/interop/remotePeer.py (the Python remote-object library as a real peer) as a child
// process: no shell, stdout read through a pipe, killed when the object goes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

#include "testPaths.h"

namespace vantrel::test {

class PythonPeer {
 public:
  // Debian's interpreter, which has the python3-pyro4 and python3-numpy packages.
  static std::string python() {
    const char* chosen = std::getenv("VANTREL_PYTHON");
    return chosen && *chosen ? chosen : "/usr/bin/python3";
  }
  static std::string script() { return testsupport::sourcePath("tests/interop/remotePeer.py"); }

  // Test device servers (tests/interop/labServers/serve.py): one daemon serving an object per
  // "KIND:NAME[:OPTIONS]" item, on `port` (0: a free one). uri(NAME) reaches each.
  static std::unique_ptr<PythonPeer> labServers(const std::vector<std::string>& objects, int port = 0) {
    std::vector<std::string> args;
    if (port) args = {"--port", std::to_string(port)};
    args.insert(args.end(), objects.begin(), objects.end());
    return std::make_unique<PythonPeer>(args, true, testsupport::sourcePath("tests/interop/labServers/serve.py"));
  }

  // Starts `remotePeer.py args...`; when `waitForPort`, waits for its "PORT <n>" line.
  explicit PythonPeer(const std::vector<std::string>& args, bool waitForPort = true,
                      const std::string& scriptPath = script()) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> argv = {python(), "-u", scriptPath};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (rc != 0) {
      ::close(out_);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    if (waitForPort) {
      std::string line = readLine(60);
      if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the Python peer did not start: " + line);
      port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
    }
  }
  ~PythonPeer() {
    kill(SIGTERM);
    if (out_ >= 0) ::close(out_);
  }
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;

  uint16_t port() const { return port_; }
  std::string uri(const std::string& object = "device") const {
    return "PYRO:" + object + "@127.0.0.1:" + std::to_string(port_);
  }

  // The next line of the peer's output; throws when it ends or stays silent for `seconds`.
  std::string readLine(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("the Python peer said nothing in time");
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("the Python peer ended: " + buffer_);
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Ends the peer and reaps it.
  void kill(int signal = SIGKILL) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  uint16_t port_ = 0;
  std::string buffer_;
};

}  // namespace vantrel::test

