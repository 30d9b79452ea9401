#include "vantrel/util/threads.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <shared_mutex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "vantrel/util/logger.h"

namespace vantrel {
namespace {

std::shared_mutex gDispatchMutex;
Dispatcher gDispatcher;
std::thread::id gMainThread;

std::mutex gSinkMutex;
std::function<void(const std::string&)> gSink;

// Threads started through startThread that are still running, by id; detached ones are marked.
struct RunningThread {
  std::string name;
  long nativeId = 0;
  bool detached = false;
  std::chrono::steady_clock::time_point started;
};
// Never destroyed: a detached thread may start or end while the process exits, after the
// static destructors have run.
std::mutex& gRunningMutex = *new std::mutex;
std::unordered_map<std::thread::id, RunningThread>& gRunning = *new std::unordered_map<std::thread::id, RunningThread>;

std::thread startNamed(std::string name, std::function<void()> fn, bool detached) {
  auto startedAt = std::chrono::steady_clock::now();
  return std::thread([name = std::move(name), fn = std::move(fn), detached, startedAt]() {
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    {
      std::lock_guard l(gRunningMutex);
      gRunning[std::this_thread::get_id()] = {name, long(::syscall(SYS_gettid)), detached, startedAt};
    }
    try {
      fn();
    } catch (...) {
      reportCurrentException(fmt::format("Error in thread {}", name));
    }
    std::lock_guard l(gRunningMutex);
    gRunning.erase(std::this_thread::get_id());
  });
}

std::mutex& gObjectMutexesGuard = *new std::mutex;
std::unordered_map<const void*, std::unique_ptr<std::mutex>>& gObjectMutexes =
    *new std::unordered_map<const void*, std::unique_ptr<std::mutex>>;

}  // namespace

std::string currentExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

namespace {
// The message of each exception in the nested chain, outermost first.
void chain(const std::exception_ptr& ep, std::vector<std::string>& out) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    out.emplace_back(e.what());
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      chain(std::current_exception(), out);
    }
  } catch (...) {
    out.emplace_back("unknown failure");
  }
}

std::vector<std::string> currentChain() {
  std::vector<std::string> messages;
  if (auto ep = std::current_exception()) chain(ep, messages);
  return messages;
}
}  // namespace

std::string currentExceptionText() {
  std::string out;
  for (const std::string& m : currentChain()) out += (out.empty() ? "" : ": ") + m;
  return out;
}

std::string currentExceptionReport() {
  std::string out;
  bool first = true;
  for (const std::string& m : currentChain()) {
    out += fmt::format("{}{}\n", first ? "" : "  caused by: ", m);
    first = false;
  }
  return out;
}

void reportCurrentException(const std::string& context) {
  std::string what;
  try {
    throw;
  } catch (const std::exception& e) {
    what = currentExceptionText();
  } catch (...) {
    what = "unknown failure";
  }
  std::string line = fmt::format("{}: {}", context, what);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (!log::standardErrorLogged()) log::error("{}", line);
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard l(gSinkMutex);
    sink = gSink;
  }
  if (sink) sink(line);
}

void setFailureSink(std::function<void(const std::string&)> sink) {
  std::lock_guard l(gSinkMutex);
  gSink = std::move(sink);
}

std::thread startThread(std::string name, std::function<void()> fn) {
  return startNamed(std::move(name), std::move(fn), false);
}

std::thread startDaemonThread(std::string name, std::function<void()> fn) {
  return startNamed(std::move(name), std::move(fn), true);
}

void callInNewThread(std::string name, std::function<void()> fn) {
  startNamed(std::move(name), std::move(fn), true).detach();
}

std::vector<std::string> runningThreads() {
  std::vector<std::string> out;
  const auto now = std::chrono::steady_clock::now();
  std::thread::id mainThread;
  {
    std::shared_lock l(gDispatchMutex);
    mainThread = gMainThread;
  }
  if (mainThread != std::thread::id())
    out.push_back(fmt::format("MainThread (the GUI thread{})",
                              mainThread == std::this_thread::get_id() ? ", this one" : ""));
  std::lock_guard l(gRunningMutex);
  for (auto& [id, t] : gRunning)
    if (!t.detached)
      out.push_back(fmt::format("{} (thread {}, running for {:.1f} s)", t.name, t.nativeId,
                                std::chrono::duration<double>(now - t.started).count()));
  return out;
}

void setMainThreadDispatcher(Dispatcher post, std::thread::id mainThread) {
  std::unique_lock l(gDispatchMutex);
  gDispatcher = std::move(post);
  gMainThread = mainThread;
}

void clearMainThreadDispatcher() {
  std::unique_lock l(gDispatchMutex);
  gDispatcher = nullptr;
  gMainThread = {};
}

bool isMainThread() {
  std::shared_lock l(gDispatchMutex);
  return !gDispatcher || std::this_thread::get_id() == gMainThread;
}

void callInMainThread(std::function<void()> fn) {
  Dispatcher post;
  {
    std::shared_lock l(gDispatchMutex);
    if (gDispatcher && std::this_thread::get_id() != gMainThread) post = gDispatcher;
  }
  if (!post) {
    fn();
    return;
  }
  post([fn = std::move(fn)]() {
    try {
      fn();
    } catch (...) {
      reportCurrentException("Error in call on the GUI thread");
    }
  });
}

void callInMainThreadAndWait(std::function<void()> fn) {
  if (isMainThread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  Dispatcher post;
  {
    std::shared_lock l(gDispatchMutex);
    post = gDispatcher;
  }
  if (!post) {
    fn();
    return;
  }
  post([fn = std::move(fn), done]() {
    try {
      fn();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  result.get();
}

std::mutex& objectMutex(const void* object) {
  std::lock_guard l(gObjectMutexesGuard);
  auto& slot = gObjectMutexes[object];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace vantrel
