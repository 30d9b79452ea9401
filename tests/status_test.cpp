/*
 * Tests the device status report in stages, from configuration text to the finished program. A
 * survey turns the depot's sections into targets to probe and notes on what was skipped;
 * buildReport probes the targets and lays the results out as a table followed by the notes. The
 * probes are passed in as callbacks, so the ping and connect rules are tested with recording fakes
 * and then with the real probes on 127.0.0.1. The last test starts vantrel-status as a child
 * process and checks its exit status and both output streams.
 */
#include "testPaths.h"
#include "vantrel/status.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "vantrel/commandLine.h"
#include "vantrel/config.h"

// POSIX leaves this declaration to the program. It is handed to the spawned child, which so
// inherits the test's environment.
extern char** environ;

namespace vantrel::status {
namespace {

using ::testing::ElementsAre;
using ::testing::FieldsAre;
namespace fs = std::filesystem;

// Parses configuration text held in the test, so the survey and report tests need no file on disk.
IniStore depotOf(const std::string& text) {
  IniStore store(false);
  store.readString(text, "depot.conf");
  return store;
}

// A TCP socket on 127.0.0.1 with an ephemeral port: listening ("open") or only bound, which
// refuses connections ("closed").
class LoopbackSocket {
 public:
  // Failures are recorded with EXPECT because the ASSERT macros return from the function, which a
  // constructor does not allow.
  explicit LoopbackSocket(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so tests running side by side do not collide.
    address.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Without listen() the port stays reserved but refuses connections, and no other process can
    // start listening on it in the meantime.
    if (listening) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    }
    // getsockname reads back the port the kernel chose. The length goes in as the buffer size and
    // comes out as the size used.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = std::to_string(ntohs(address.sin_port));
  }
  // Closing gives the port up, so the object must outlive every probe of its port.
  ~LoopbackSocket() { ::close(fd_); }
  const std::string& port() const { return port_; }

 private:
  int fd_ = -1;
  std::string port_;
};

TEST(StatusSurvey, NotesSkippedSectionsAndFindsAddresses) {
  // Each section isolates one rule. "both" shows that a uri wins over ipaddress and port. "noport"
  // has no colon at all, while in "schemeonly" the colon after PYRO matches but no digits follow;
  // both end in the same note. The last four carry ports that are too large, not a number,
  // negative and zero.
  Survey survey = surveyDevices(depotOf(
      "[server]\nuri = PYRO:server@10.0.0.9:7000\n"
      "[Server]\nipaddress = 10.0.0.9\nport = 7001\n"
      "[objectives]\ntype = x\n"
      "[noport]\nuri = PYRO-object-at-host\n"
      "[bareip]\nipaddress = 10.0.0.1\n"
      "[ipdevice]\nipaddress = 10.0.0.2\nport = 7002\n"
      "[pyro]\nuri = PYRO:camera@10.0.0.3:8000\n"
      "[both]\nuri = PYRO:x@uri-host:1\nipaddress = ip-host\nport = 2\n"
      "[schemeonly]\nuri = PYRO:laser@somehost\n"
      "[bigport]\nuri = PYRO:laser@somehost:99999\n"
      "[wordport]\nipaddress = 10.0.0.4\nport = eighty\n"
      "[negport]\nipaddress = 10.0.0.4\nport = -1\n"
      "[zeroport]\nipaddress = 10.0.0.4\nport = 0\n"));
  // Notes follow the order of the sections and are compared whole, so a change in wording or
  // spacing shows up here.
  EXPECT_THAT(survey.notes, ElementsAre("skipped server:  in ingore list", "skipped Server:  in ingore list",
                                        "skipped objectives:  no host or uri",
                                        "skipped noport:  invalid uri; missing port?",
                                        "skipped bareip:  IP with no port",
                                        "skipped schemeonly:  invalid uri; missing port?",
                                        "skipped bigport:  invalid port '99999'",
                                        "skipped wordport:  invalid port 'eighty'",
                                        "skipped negport:  invalid port '-1'",
                                        "skipped zeroport:  invalid port '0'"));
  EXPECT_THAT(survey.targets, ElementsAre(FieldsAre("ipdevice", "10.0.0.2", "7002"),
                                          FieldsAre("pyro", "10.0.0.3", "8000"), FieldsAre("both", "uri-host", "1")));
}

TEST(StatusSurvey, UriPattern) {
  // No value means the text did not match at all, while an empty port means that a colon was found
  // without digits after it. For "PYRO:obj@host", the part after "@" has no colon, so the match
  // falls back to the start: the host is "PYRO", and the port is empty because "o" is not a digit.
  const std::pair<const char*, std::optional<HostPort>> cases[] = {
      {"PYRO:obj@host:8000", HostPort{"host", "8000"}},
      {"a@b@host:1", HostPort{"host", "1"}},  // the longest prefix ending in "@"
      {"h:1:2", HostPort{"h:1", "2"}},          // the host runs to the last colon
      {"host:12ab", HostPort{"host", "12"}},
      {"x@y:z@w", HostPort{"y", ""}},  // no colon after the last "@", so a shorter prefix
      {"PYRO:obj@host", HostPort{"PYRO", ""}},
      {"host", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [uri, expected] : cases) {
    auto got = splitUri(uri);
    // This has to be an ASSERT: once both sides agree on having a value, expected can be
    // dereferenced whenever got can.
    ASSERT_EQ(got.has_value(), expected.has_value()) << uri;
    if (got) {
      EXPECT_EQ(got->host, expected->host) << uri;
      EXPECT_EQ(got->port, expected->port) << uri;
    }
  }
}

TEST(StatusReport, Layout) {
  // The rows go in as zeta, then a-very-long-device-name, and come out sorted by device, while the
  // notes keep their order. A long name is printed whole and pushes the rest of its row to the
  // right. "open" is padded to the width of "closed", so trailing spaces count in the comparison.
  std::string report = formatReport(
      {{"zeta", "10.0.0.1", "up", "open"}, {"a-very-long-device-name", "host", "down", "closed"}},
      {"skipped server:  in ingore list", "skipped bareip:  IP with no port"});
  EXPECT_EQ(report,
            "\n\n\n"
            "DEVICE                        HOSTNAME  STATUS    PORT  \n"
            "======                        ========  ======    ======\n"
            "a-very-long-device-name              host  down      closed\n"
            "zeta                          10.0.0.1  up        open  \n"
            "\n\n"
            "skipped server:  in ingore list\n"
            "skipped bareip:  IP with no port\n");
}

TEST(StatusReport, PingsEachHostOnceAndRefusesOptionLikeHosts) {
  std::map<std::string, int> pings;
  std::vector<std::string> connects;
  Probes probes{[&](const std::string& host) {
                  ++pings[host];
                  return host == "10.0.0.1";
                },
                [&](const std::string& host, const std::string& port) {
                  connects.push_back(host + ":" + port);
                  return port == "1";
                }};
  std::string report = buildReport(depotOf("[b]\nipaddress = 10.0.0.1\nport = 1\n"
                                           "[a]\nuri = PYRO:a@10.0.0.1:2\n"
                                           "[c]\nipaddress = -oEvil\nport = 3\n"
                                           "[d]\nipaddress = 10.0.0.4\n"),
                                   probes);
  // Devices a and b share a host, so one ping serves both rows. The host beginning with "-" never
  // reaches the ping probe, and d has no port and so is no target.
  EXPECT_THAT(pings, ElementsAre(std::pair<const std::string, int>("10.0.0.1", 1)));
  // Ports are tried once per device in the order of the sections, b before a, although the table
  // is sorted. The host that was not pinged still has its port tried; its row says down, and its
  // note follows those of the survey.
  EXPECT_THAT(connects, ElementsAre("10.0.0.1:1", "10.0.0.1:2", "-oEvil:3"));
  EXPECT_EQ(report,
            "\n\n\n"
            "DEVICE                        HOSTNAME  STATUS    PORT  \n"
            "======                        ========  ======    ======\n"
            "a                             10.0.0.1  up        closed\n"
            "b                             10.0.0.1  up        open  \n"
            "c                               -oEvil  down      closed\n"
            "\n\n"
            "skipped d:  IP with no port\n"
            "not pinged -oEvil:  host name begins with '-'\n");
}

TEST(StatusProbes, LoopbackPingAndPorts) {
  // Both sockets stay open to the end of the test because the report below probes their ports
  // again.
  LoopbackSocket listening(true), refusing(false);
  EXPECT_TRUE(pingHost("127.0.0.1"));
  EXPECT_FALSE(pingHost("-c"));
  EXPECT_TRUE(tcpPortOpen("127.0.0.1", listening.port()));
  EXPECT_FALSE(tcpPortOpen("127.0.0.1", refusing.port()));
  // The host is reachable, so the port text alone must cause the refusal: empty, zero, above
  // 65535, a service name, and digits followed by a letter.
  for (const char* port : {"", "0", "70000", "http", "80x"}) EXPECT_FALSE(tcpPortOpen("127.0.0.1", port)) << port;

  std::string report = buildReport(depotOf("[open]\nipaddress = 127.0.0.1\nport = " + listening.port() +
                                           "\n[closed]\nuri = PYRO:x@127.0.0.1:" + refusing.port() + "\n"),
                                   systemProbes());
  EXPECT_EQ(report,
            "\n\n\n"
            "DEVICE                        HOSTNAME  STATUS    PORT  \n"
            "======                        ========  ======    ======\n"
            "closed                       127.0.0.1  up        closed\n"
            "open                         127.0.0.1  up        open  \n"
            "\n\n");
}

// Runs the vantrel-status program with `args`; returns exit status, standard output and error.
struct ProgramRun {
  // The value is -1 if the program could not be started or was ended by a signal, otherwise its
  // exit status.
  int status;
  std::string out, err;
};
ProgramRun runStatusProgram(const std::vector<std::string>& args, const fs::path& dir) {
  // The names are fixed and the files are truncated on opening, so each run in a directory
  // replaces the output of the one before. The texts are copied into the result before the next
  // run.
  const std::string outPath = (dir / "out.txt").string(), errPath = (dir / "err.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string program = testsupport::programPath("vantrel-status");
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, which must stay unchanged until the spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, "", "spawn failed"};
  int status = 0;
  // The output is complete once the child has ended, so the files are read after this wait.
  waitpid(pid, &status, 0);
  auto slurp = [](const std::string& p) {
    std::ostringstream s;
    // Inserting an empty file sets the stream's fail bit, but str() still returns an empty string,
    // which is the right answer for a silent program.
    s << std::ifstream(p).rdbuf();
    return s.str();
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outPath), slurp(errPath)};
}

TEST(StatusProgram, ReportsFromTheCommandLineConfiguration) {
  std::string pattern = (fs::temp_directory_path() / "vantrel-status-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs the string's writable buffer, and the path
  // may be taken from pattern only afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  LoopbackSocket listening(true);
  const std::string depot = (dir / "depot.conf").string();
  // The temporary stream is closed at the end of the statement, so the child finds the complete
  // file.
  std::ofstream(depot) << "[server]\nipaddress = 127.0.0.1\n[scope]\nipaddress = 127.0.0.1\nport = "
                       << listening.port() << "\n";

  ProgramRun ok = runStatusProgram({"--no-config", "--depot-file", depot}, dir);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out,
            "\n\n\n"
            "DEVICE                        HOSTNAME  STATUS    PORT  \n"
            "======                        ========  ======    ======\n"
            "scope                        127.0.0.1  up        open  \n"
            "\n\n"
            "skipped server:  in ingore list\n");

  // Nothing to check: the notes as ever, and a failure status with the reason.
  const std::string empty = (dir / "empty.conf").string();
  // One section is ignored by name and the other has no port, so no target is left and the program
  // has to fail.
  std::ofstream(empty) << "[server]\nipaddress = 127.0.0.1\n[laser]\nuri = PYRO:laser@somehost\n";
  ProgramRun none = runStatusProgram({"--no-config", "--depot-file", empty}, dir);
  EXPECT_EQ(none.status, 1);
  // The notes still go to standard output; the reason for the failure goes to standard error and
  // names the depot file.
  EXPECT_THAT(none.out, ::testing::EndsWith("skipped server:  in ingore list\nskipped laser:  invalid uri; missing port?\n"));
  EXPECT_THAT(none.err, ::testing::HasSubstr("nothing to check"));
  EXPECT_THAT(none.err, ::testing::HasSubstr(empty));

  // A depot file named on the command line must exist.
  ProgramRun missing = runStatusProgram({"--no-config", "--depot-file", (dir / "nowhere.conf").string()}, dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, ::testing::HasSubstr("nowhere.conf' given with --depot-file does not exist"));

  // A usage error has its own status, 2, apart from the 1 of a failed check, and leaves standard
  // output empty.
  ProgramRun bad = runStatusProgram({"--bogus"}, dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  // The expected usage text comes from the same library function, so rewording it does not break
  // this test. The error line names vantrel, although vantrel-status is the program run.
  EXPECT_EQ(bad.err, commandLineUsage() + "vantrel: error: unrecognized arguments: --bogus\n");

  ProgramRun help = runStatusProgram({"-h"}, dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, commandLineHelp());
  // The directory also holds the captured output, so it goes last. Failed EXPECTs above do not
  // return, so the removal is still reached after them.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel::status
