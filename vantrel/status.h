#pragma once
// The device status report: whether the hosts of the configured remote devices answer a ping
// and accept a TCP connection on the device's port. Finding the addresses and laying out the
// report are kept apart from the probing, which is passed in.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/util/ini.h"

namespace vantrel::status {

constexpr std::chrono::milliseconds CONNECT_TIMEOUT{3000};

struct Target {
  std::string device;
  std::string host;
  std::string port;
};

// The devices that have an address, in section order, and a note for every section skipped.
struct Survey {
  std::vector<Target> targets;
  std::vector<std::string> notes;
};
Survey surveyDevices(const IniStore& depot);

struct HostPort {
  std::string host;
  std::string port;  // decimal digits, possibly none
};
// "[anything@]host:[digits]...": the longest prefix ending in "@", the host up to the last
// colon, the digits after it. Nothing when there is no such colon.
std::optional<HostPort> splitUri(std::string_view uri);

struct Row {
  std::string device;
  std::string host;
  std::string hostStatus;  // "up" or "down"
  std::string portStatus;  // "open" or "closed"
};
// Three line ends, header, underline, the rows sorted by device, two line ends, the notes.
std::string formatReport(std::vector<Row> rows, const std::vector<std::string>& notes);

struct Probes {
  std::function<bool(const std::string& host)> ping;
  std::function<bool(const std::string& host, const std::string& port)> connect;
};
// pingHost and tcpPortOpen.
Probes systemProbes();

// Runs the system's ping once ("-c 1"), the host a separate argument, no shell, its output
// discarded; true on exit status 0. A host starting with "-" would be read as an option by ping
// and is refused (false) without running anything.
bool pingHost(const std::string& host);
// Whether a TCP connection to host:port succeeds within `timeout`. A port that is not a number
// from 1 to 65535 is closed.
bool tcpPortOpen(const std::string& host, const std::string& port,
                 std::chrono::milliseconds timeout = CONNECT_TIMEOUT);

// The whole report for the device sections of `depot`: each distinct host pinged once, each
// device's port tried. Hosts that ping would take for an option are reported down with a note.
std::string buildReport(const IniStore& depot, const Probes& probes);

}  // namespace vantrel::status
