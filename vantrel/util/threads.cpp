#include "vantrel/util/threads.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <shared_mutex>
#include <typeinfo>
#include <unordered_map>

#include "vantrel/util/logger.h"

namespace vantrel {
namespace {

std::shared_mutex gDispatchMutex;
Dispatcher gDispatcher;
std::thread::id gMainThread;

std::mutex gSinkMutex;
std::function<void(const std::string&)> gSink;

std::mutex gObjectMutexesGuard;
std::unordered_map<const void*, std::unique_ptr<std::mutex>> gObjectMutexes;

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
void describe(const std::exception_ptr& ep, std::string& out, int depth) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    out += fmt::format("{}{}: {}\n", depth ? "  caused by " : "", status == 0 && name ? name : typeid(e).name(), e.what());
    std::free(name);
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      describe(std::current_exception(), out, depth + 1);
    }
  } catch (...) {
    out += "unknown failure\n";
  }
}
}  // namespace

std::string currentExceptionReport() {
  std::string out;
  if (auto ep = std::current_exception()) describe(ep, out, 0);
  return out;
}

void reportCurrentException(const std::string& context) {
  std::string what;
  try {
    throw;
  } catch (const std::exception& e) {
    what = fmt::format("{} ({})", e.what(), typeid(e).name());
  } catch (...) {
    what = "unknown failure";
  }
  std::string line = fmt::format("{}: {}", context, what);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  log::error("{}", line);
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
  return std::thread([name = std::move(name), fn = std::move(fn)]() {
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      fn();
    } catch (...) {
      reportCurrentException(fmt::format("Error in thread {}", name));
    }
  });
}

void callInNewThread(std::string name, std::function<void()> fn) { startThread(std::move(name), std::move(fn)).detach(); }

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
