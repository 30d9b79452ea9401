/*
 * Builds a text report on which configured devices can be reached. buildReport drives it:
 * surveyDevices turns the ini sections into targets and notes, the two probes test each target,
 * and formatReport lays out the rows. Ports stay text until portNumber checks them, once in the
 * survey and again in tcpPortOpen, which can also be called directly. The probes answer failures
 * with false rather than an exception, so a dead device costs a "down" or "closed" and the survey
 * goes on.
 */
#include "vantrel/status.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>

#include "vantrel/util/format.h"

extern char** environ;

namespace vantrel::status {

namespace {

// Sections that are not remote devices.
bool isIgnored(const std::string& section) { return iniLower(section) == "server"; }

#if defined(_WIN32)
constexpr const char* PING_COUNT_OPTION = "-n";
#else
constexpr const char* PING_COUNT_OPTION = "-c";
#endif

// The whole text has to be the number: "80a" stops at the "a" and is refused, "70000" is out of
// range, and a value too large for int fails through ec. Leading zeros are accepted, so "0080"
// gives 80.
std::optional<int> portNumber(const std::string& port) {
  int value = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || value < 1 || value > 65535)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<HostPort> splitUri(std::string_view uri) {
  // Nothing of the pattern spans a line end.
  std::string_view line = uri.substr(0, uri.find('\n'));
  // In "PYRO:laser@host:7766" the last colon is the one before 7766 and the "@" before it starts
  // the host, giving "host" and "7766". For "PYRO:laser@host" the last colon follows "PYRO", the
  // "@" lies after it and is not found, so the result is "PYRO" with no digits.
  size_t colon = line.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // The longest prefix ending in "@" that still leaves the colon after it.
  size_t at = line.rfind('@', colon);
  size_t hostStart = at == std::string_view::npos ? 0 : at + 1;
  std::string_view after = line.substr(colon + 1);
  size_t digits = 0;
  while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
  return HostPort{std::string(line.substr(hostStart, colon - hostStart)), std::string(after.substr(0, digits))};
}

Survey surveyDevices(const IniStore& depot) {
  Survey survey;
  for (const std::string& section : depot.sections()) {
    if (isIgnored(section)) {
      survey.notes.push_back(fmt::format("skipped {}:  in ingore list", section));
      continue;
    }
    const bool hasUri = depot.hasOption(section, "uri");
    if (!hasUri && !depot.hasOption(section, "ipaddress")) {
      survey.notes.push_back(fmt::format("skipped {}:  no host or uri", section));
      continue;
    }
    // A device whose port cannot be a port is noted, not shown as a closed port.
    auto addIfPortValid = [&](Target target) {
      if (portNumber(target.port))
        survey.targets.push_back(std::move(target));
      else
        survey.notes.push_back(fmt::format("skipped {}:  invalid port {}", section, reprText(target.port)));
    };
    // A uri takes precedence over ipaddress and port. If it is unusable the section is skipped
    // with a note; the other two options are not tried instead.
    if (hasUri) {
      auto address = splitUri(depot.get(section, "uri"));
      // Without digits after the colon the pattern only matched by taking a scheme ("PYRO" of
      // "PYRO:laser@host") for the host.
      if (!address || address->port.empty()) {
        survey.notes.push_back(fmt::format("skipped {}:  invalid uri; missing port?", section));
        continue;
      }
      addIfPortValid(Target{section, address->host, address->port});
      continue;
    }
    if (!depot.hasOption(section, "port")) {
      survey.notes.push_back(fmt::format("skipped {}:  IP with no port", section));
      continue;
    }
    addIfPortValid(Target{section, depot.get(section, "ipaddress"), depot.get(section, "port")});
  }
  return survey;
}

std::string formatReport(std::vector<Row> rows, const std::vector<std::string>& notes) {
  std::string out = "\n\n\n";
  auto line = [&out](std::string_view device, std::string_view host, std::string_view hostStatus,
                     std::string_view portStatus) {
    // The widths are minimums: a device name longer than 20 characters is printed in full and
    // pushes the rest of its line to the right.
    out += fmt::format("{:<20}  {:>16}  {:<8}  {:<6}\n", device, host, hostStatus, portStatus);
  };
  line("DEVICE", "HOSTNAME", "STATUS", "PORT");
  line("======", "========", "======", "======");
  // The stable sort keeps rows with the same device name in the order they were given.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.device < b.device; });
  for (const Row& r : rows) line(r.device, r.host, r.hostStatus, r.portStatus);
  out += "\n\n";
  for (const std::string& note : notes) out += note + "\n";
  return out;
}

bool pingHost(const std::string& host) {
  if (host.empty() || host.front() == '-') return false;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // argv needs writable char pointers, so the arguments live in local strings that outlast the
  // spawn call.
  std::string program = "ping", count = PING_COUNT_OPTION, one = "1", target = host;
  char* argv[] = {program.data(), count.data(), one.data(), target.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno, and finds "ping" through PATH.
  int rc = posix_spawnp(&pid, "ping", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // The wait also reaps the child, so no zombie is left. A signal arriving meanwhile gives EINTR
  // and the wait is repeated.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Tries the resolved addresses in turn until one connects. The sockets are non-blocking, so the
// wait happens in poll, where it can be limited.
bool tcpPortOpen(const std::string& host, const std::string& port, std::chrono::milliseconds timeout) {
  auto number = portNumber(port);
  if (!number) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* addresses = nullptr;
  // The port is passed as the parsed number, not the original text, to match AI_NUMERICSERV, which
  // rules out service names.
  if (getaddrinfo(host.c_str(), fmt::format("{}", *number).c_str(), &hints, &addresses) != 0) return false;

  // One deadline covers all addresses and starts after name resolution, whose time is not counted.
  // With 3000 ms, a first address that uses up 2900 leaves 100 for the next.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool open = false;
  for (addrinfo* a = addresses; a && !open; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      open = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      for (;;) {
        // The remaining time is worked out anew on every pass, so a poll restarted after EINTR
        // does not extend the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          int error = 0;
          socklen_t length = sizeof error;
          // poll also reports a socket whose connection failed, so SO_ERROR has to be read: 0
          // means connected, anything else is the reason for the failure.
          open = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        break;
      }
    }
    close(fd);
  }
  freeaddrinfo(addresses);
  return open;
}

Probes systemProbes() {
  // The lambda supplies the default timeout: a default argument is not part of a function's type,
  // so tcpPortOpen itself does not fit the two-argument probe.
  return Probes{pingHost, [](const std::string& host, const std::string& port) { return tcpPortOpen(host, port); }};
}

std::string buildReport(const IniStore& depot, const Probes& probes) {
  Survey survey = surveyDevices(depot);
  std::vector<std::string> notes = survey.notes;
  std::map<std::string, bool> hostUp;
  std::vector<Row> rows;
  for (const Target& t : survey.targets) {
    auto known = hostUp.find(t.host);
    if (known == hostUp.end()) {
      bool up = false;
      if (!t.host.empty() && t.host.front() == '-')
        notes.push_back(fmt::format("not pinged {}:  host name begins with '-'", t.host));
      else
        up = probes.ping(t.host);
      // The result is stored for refused hosts too, so their note appears once however many
      // devices share the host.
      known = hostUp.emplace(t.host, up).first;
    }
    // The port is tried even when the ping failed, since a host may ignore pings and still accept
    // connections. Two devices on one host thus cost one ping and two connects.
    bool open = probes.connect(t.host, t.port);
    rows.push_back(Row{t.device, t.host, known->second ? "up" : "down", open ? "open" : "closed"});
  }
  return formatReport(std::move(rows), notes);
}

}  // namespace vantrel::status
