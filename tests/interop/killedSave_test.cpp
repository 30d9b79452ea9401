// A Z-stack on the simulated instrument, run in a child process that is killed with SIGKILL right
// after each write it makes to its data file in turn (the reservation, the header, the rename, each
// plane and each record, the closing header). After every kill the file under the user's name is
// either the old file, untouched, or the new one, which mrcfile (permissive) and our reader open,
// and in which our reader calls incomplete exactly the planes whose record was not yet written.
//
// The child is traced (ptrace), so each kill lands at an exact step of the real program.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "experiment/simulatedInstrument.h"
#include "tests/interop/mrcPeer.h"
#include "vantrel/experiment/zStack.h"
#include "vantrel/util/datadoc.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool writesFiles(uint64_t nr) {
  switch (nr) {
    case SYS_write: case SYS_pwrite64: case SYS_writev: case SYS_pwritev: case SYS_pwritev2:
    case SYS_fallocate: case SYS_ftruncate: case SYS_fsync: case SYS_fdatasync:
      return true;
    default:
      return false;
  }
}
bool renames(uint64_t nr) { return nr == SYS_rename || nr == SYS_renameat || nr == SYS_renameat2; }

// Whether descriptor `fd` of thread `tid` is a file in `dir`.
bool inDir(pid_t tid, uint64_t fd, const std::string& dir) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(fmt::format("/proc/{}/fd/{}", tid, fd), ec);
  return !ec && target.string().rfind(dir + "/", 0) == 0;
}

// Runs a 2-camera, 2-slice, 2-repeat Z-stack saving to `file` in a traced child, and kills the child
// just after its `killAfter`-th completed change to a file in the file's directory (0: never).
// Returns the system call numbers of the changes made and whether the child was killed.
struct TracedRun {
  std::vector<uint64_t> changes;
  bool killed = false;
  bool finishedCleanly = false;
};

TracedRun runTraced(const fs::path& file, size_t killAfter) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    int code = 0;
    try {
      testsupport::SimulatedInstrument instrument;
      auto experiment = std::make_shared<ZStackExperiment>(instrument.params(2, 1, 1, file));
      if (!experiment->run()) code = 2;
      experiment->waitUntilComplete();
    } catch (...) {
      code = 3;
    }
    ::_exit(code);
  }
  TracedRun run;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) throw std::runtime_error("child did not stop");
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
  ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
  const std::string dir = file.parent_path().string();
  std::map<pid_t, std::optional<uint64_t>> counted;  // per thread: the change it is making
  for (;;) {
    const pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid != child) continue;
      run.finishedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      break;
    }
    if (!WIFSTOPPED(status)) continue;
    const int sig = WSTOPSIG(status);
    int inject = 0;
    if (sig == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      ::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info);
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        const uint64_t nr = info.entry.nr;
        counted[tid].reset();
        if (renames(nr) || (writesFiles(nr) && inDir(tid, info.entry.args[0], dir))) counted[tid] = nr;
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
        if (counted[tid] && !info.exit.is_error) {
          run.changes.push_back(*counted[tid]);
          if (run.changes.size() == killAfter) {
            ::kill(child, SIGKILL);
            run.killed = true;
          }
        }
        counted[tid].reset();
      }
    } else if (sig != SIGTRAP && sig != SIGSTOP) {
      inject = sig;  // a real signal for the program; event stops and new threads' stops are ours
    }
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, inject);
  }
  // The simulated instrument's scratch directory of a killed child stays behind.
  std::error_code ec;
  fs::remove_all(fs::temp_directory_path() / ("vantrel-instrument-" + std::to_string(child)), ec);
  return run;
}

std::string bytesOf(const fs::path& path) { return testsupport::slurp(path); }

// The image camera c (0-based) took at slice z of repeat t fills its plane with this value.
int pixelOf(int c, int t, int z) { return 1000 * (c + 1) + 2 * t + z + 1; }

TEST(KilledSave, EveryKillLeavesTheOldFileOrANewOneWhoseIncompletePlanesAreNamed) {
  testsupport::ScratchDir dir;
  const fs::path file = dir / "stack.mrc";
  // The file the user agreed to overwrite: a valid MRC file of its own.
  testsupport::runPeer(dir, {"write", file.string(), "6", "little", "1", "3", "4"});
  const std::string old = bytesOf(file);

  const TracedRun full = runTraced(file, 0);
  ASSERT_TRUE(full.finishedCleanly);
  // Reservation and header under the temporary name, the rename, 8 planes with their records, the
  // closing header.
  ASSERT_EQ(full.changes.size(), 20u);
  ASSERT_EQ(full.changes[0], uint64_t(SYS_fallocate));
  ASSERT_TRUE(renames(full.changes[2]));
  ASSERT_EQ(DataDoc(file).incompletePlanes.size(), 0u);

  for (size_t k = 1; k < full.changes.size(); ++k) {
    SCOPED_TRACE(fmt::format("killed after change {}", k));
    fs::remove(file);
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().rfind("stack.mrc.tmp-", 0) == 0) fs::remove(entry.path());
    { std::ofstream(file, std::ios::binary) << old; }

    const TracedRun run = runTraced(file, k);
    ASSERT_TRUE(run.killed);
    ASSERT_EQ(run.changes.size(), k);
    std::vector<fs::path> leftovers;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().rfind("stack.mrc.tmp-", 0) == 0) leftovers.push_back(entry.path());
    if (k < 3) {
      // Killed before the rename: the user's file is the old one, byte for byte; what was made
      // lies under the temporary name only.
      EXPECT_EQ(bytesOf(file), old);
      EXPECT_EQ(leftovers.size(), 1u);
      continue;
    }
    EXPECT_TRUE(leftovers.empty());
    // Each image is its plane then its record; the writes after the rename, taken in pairs, are
    // the images whose record is marked.
    const size_t marked = std::min<size_t>((k - 3) / 2, 8);

    json peer = testsupport::runPeer(dir, {"read", file.string()});
    ASSERT_EQ(peer["shape"], json::array({8, 3, 4}));
    ASSERT_EQ(peer["mode"], 6);
    DataDoc doc(file);
    ASSERT_EQ(doc.size, (std::array<int64_t, 5>{2, 2, 2, 3, 4}));
    std::set<std::array<int64_t, 3>> incomplete(doc.incompletePlanes.begin(), doc.incompletePlanes.end());
    EXPECT_EQ(incomplete.size(), 8 - marked);
    const auto* ours = doc.imageArray.as<uint16_t>();
    for (int t = 0; t < 2; ++t)
      for (int z = 0; z < 2; ++z)
        for (int c = 0; c < 2; ++c) {
          if (incomplete.count({c, t, z})) continue;
          const int section = (t * 2 + z) * 2 + c;  // the camera varies fastest, then Z
          for (int i = 0; i < 12; ++i) {
            ASSERT_EQ(ours[((c * 2 + t) * 2 + z) * 12 + i], pixelOf(c, t, z)) << c << t << z;
            ASSERT_EQ(peer["values"][section * 12 + i], pixelOf(c, t, z)) << c << t << z;
          }
        }
  }
}

}  // namespace
}  // namespace vantrel
