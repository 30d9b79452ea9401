// The list of threads the program would leave running at exit: named, joinable ones only.
#include "vantrel/util/threads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace vantrel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

TEST(Threads, RunningThreadsListsJoinableNamedThreadsUntilTheyEnd) {
  std::promise<void> release, detachedRelease;
  std::shared_future<void> go = release.get_future().share();
  std::shared_future<void> detachedGo = detachedRelease.get_future().share();
  std::promise<void> detachedEnded;
  std::thread worker = startThread("slow saver", [go] { go.wait(); });
  callInNewThread("background poll", [detachedGo, &detachedEnded] {
    detachedGo.wait();
    detachedEnded.set_value();
  });
  // Registration happens on the new thread: wait until it shows.
  auto listed = [](const std::string& name) {
    for (auto& t : runningThreads())
      if (t.find(name) != std::string::npos) return true;
    return false;
  };
  while (!listed("slow saver")) std::this_thread::yield();
  EXPECT_FALSE(listed("background poll")) << "detached threads are not waited for";
  EXPECT_THAT(runningThreads(), Contains(HasSubstr("running for")));

  release.set_value();
  worker.join();
  EXPECT_FALSE(listed("slow saver"));
  detachedRelease.set_value();
  detachedEnded.get_future().wait();
}

}  // namespace
}  // namespace vantrel
