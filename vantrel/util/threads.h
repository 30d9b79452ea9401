#pragma once
// Thread helpers: run on a new detached thread, run on the GUI thread, serialise per object.
// Core code never names the toolkit: the GUI installs a dispatcher that queues work on its
// thread, and tests install their own.
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel {

// Writes "<context>: <failure>" for the exception in flight to standard error and the log.
// Call only from inside a catch block.
void reportCurrentException(const std::string& context);
// The message of the exception in flight ("unknown failure" for non-standard ones).
std::string currentExceptionMessage();
// The messages of the exception in flight and of every nested cause, joined by ": ": what a
// user is shown.
std::string currentExceptionText();
// The full report of the exception in flight: its message, then every nested cause on a line of
// its own. Messages only: a user reads these, and the kinds of C++ exceptions mean nothing to one.
std::string currentExceptionReport();
// Also receives every report (the logging window shows them; tests wait for them).
void setFailureSink(std::function<void(const std::string&)> sink);

// Starts a thread named `name` running `fn`; failures are reported, never fatal.
std::thread startThread(std::string name, std::function<void()> fn);
// The same, detached: the process never waits for these threads at exit.
void callInNewThread(std::string name, std::function<void()> fn);
// A joinable thread that, like a detached one, is not among those the exit lists: its owner
// ends it, and the process need not wait for it.
std::thread startDaemonThread(std::string name, std::function<void()> fn);

// The threads that the process would have to wait for: the GUI thread (when a dispatcher names
// one) and every thread from startThread still running, each with its name, system thread id
// and running time. Detached threads are not listed.
std::vector<std::string> runningThreads();

// The GUI thread's dispatcher: queues a job to run later on the GUI thread.
using Dispatcher = std::function<void(std::function<void()>)>;
void setMainThreadDispatcher(Dispatcher post, std::thread::id mainThread = std::this_thread::get_id());
void clearMainThreadDispatcher();
bool isMainThread();

// Runs `fn` at once when called on the GUI thread, else queues it there and returns at once.
// With no dispatcher installed (headless use), runs at once on the calling thread.
void callInMainThread(std::function<void()> fn);

// Runs `fn` on the GUI thread and waits for it, passing back its failure if it throws.
void callInMainThreadAndWait(std::function<void()> fn);

// One mutex per object, created on first use and never removed. Not re-entrant: a locked call
// must not call another locked call on the same object.
std::mutex& objectMutex(const void* object);

template <class F>
decltype(auto) locked(const void* object, F&& fn) {
  std::lock_guard lock(objectMutex(object));
  return std::forward<F>(fn)();
}

}  // namespace vantrel
