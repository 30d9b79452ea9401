/*
 * Checks the event bus and the thread helpers that run jobs on the main thread, under a lock or in
 * a new thread. Publishing calls the persistent subscribers first and then the one-shot ones, and
 * the waiting functions build on the latter: they register a one-shot subscriber, run an action
 * and hand back the event's arguments. Bus, clock, dispatcher and failure sink are shared by the
 * whole process, so tests that change them put them back. Tests with a second thread first make
 * sure that it has subscribed or queued its job, since an event published too early would be lost.
 */
#include "vantrel/events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "vantrel/util/clock.h"
#include "vantrel/util/threads.h"

using namespace vantrel;
using namespace vantrel::events;
using ::testing::ElementsAre;

namespace {

class EventBusTest : public ::testing::Test {
 protected:
  void SetUp() override { resetBus(); }
  void TearDown() override {
    resetBus();
    // Removes the manual clock that the time-out test installs; later tests would otherwise wait
    // on a clock that nobody advances.
    setClock(nullptr);
  }
};

TEST_F(EventBusTest, DeliversInOrderAndSurvivesAFailingSubscriber) {
  std::vector<std::string> calls;
  subscribe("ev", [&](const Event& e) { calls.push_back("a" + e.args[0].str()); });
  // Stands between the two recording subscribers, so "c7" in the list proves that delivery went on
  // after the exception.
  subscribe("ev", [&](const Event&) { throw std::runtime_error("boom"); });
  subscribe("ev", [&](const Event& e) { calls.push_back("c" + e.args[0].str()); });
  testing::internal::CaptureStderr();
  publish("ev", {7});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(calls, ElementsAre("a7", "c7"));
  // The report names the failing subscriber by the source file in which it was subscribed.
  EXPECT_THAT(err, ::testing::HasSubstr("Error in subscribed func events_test."));
  EXPECT_THAT(err, ::testing::HasSubstr("boom"));
}

TEST_F(EventBusTest, OneShotSubscribersRunNewestFirstOnceAfterPersistentOnes) {
  std::vector<std::string> calls;
  oneShotSubscribe("ev", [&](const Event&) { calls.push_back("A"); });
  oneShotSubscribe("ev", [&](const Event&) { calls.push_back("B"); });
  subscribe("ev", [&](const Event&) { calls.push_back("P"); });
  publish("ev");
  publish("ev");
  // The first publication gives P, then B and A, the newer one-shot first; the second finds only P
  // left.
  EXPECT_THAT(calls, ElementsAre("P", "B", "A", "P"));
  EXPECT_EQ(oneShotCount("ev"), 0u);
}

TEST_F(EventBusTest, OneShotAddedDuringDeliveryRunsInTheSamePublication) {
  int late = 0;
  // The inner subscriber is added while the outer one is being called. It still gets this
  // publication, so delivery cannot work from a list of one-shots copied beforehand.
  oneShotSubscribe("ev", [&](const Event&) { oneShotSubscribe("ev", [&](const Event&) { ++late; }); });
  publish("ev");
  EXPECT_EQ(late, 1);
}

TEST_F(EventBusTest, SelfUnsubscribeDoesNotSkipOthersAndUnsubscribeRemovesOneSubscription) {
  int a = 0, b = 0;
  // Declared before the subscription because the callback captures it by reference and reads the
  // id only when the event arrives.
  SubscriptionId self = 0;
  self = subscribe("ev", [&](const Event&) {
    ++a;
    unsubscribe("ev", self);
  });
  auto fn = [&](const Event&) { ++b; };
  SubscriptionId b1 = subscribe("ev", fn);
  subscribe("ev", fn);
  publish("ev");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);  // the same callable subscribed twice is called twice
  unsubscribe("ev", b1);
  unsubscribe("ev", 987654);  // not subscribed: nothing happens
  publish("ev");
  EXPECT_EQ(a, 1);
  // Two calls from the first publication and one from the second, after b1 was removed.
  EXPECT_EQ(b, 3);
}

TEST_F(EventBusTest, ExecuteAndWaitForReturnsSingleValueOrList) {
  // The event is published inside the action, so the waiter must already be subscribed when the
  // action runs. A single argument comes back bare, several come back as a list.
  Value one = executeAndWaitFor("single", [] { publish("single", {42}); });
  EXPECT_EQ(one, Value(42));
  Value pair = executeAndWaitFor("new image cam", [] { publish("new image cam", {"img", 1.5}); });
  EXPECT_EQ(pair, Value::list({"img", 1.5}));

  // An action that fails leaves no waiter behind to swallow the next event of that name.
  EXPECT_THROW(executeAndWaitFor("done", [] { throw std::runtime_error("board refused"); }), std::runtime_error);
  EXPECT_EQ(oneShotCount("done"), 0u);
  EXPECT_EQ(executeAndWaitFor("done", [] { publish("done", {7}); }), Value(7));
}

TEST_F(EventBusTest, WaiterOnAnotherThreadReceivesPublication) {
  // Fulfilled from within the action, which runs after the waiter has subscribed.
  std::promise<void> subscribed;
  auto waiter = std::async(std::launch::async, [&] {
    return executeAndWaitFor("stage stopped", [&] { subscribed.set_value(); });
  });
  // Without this wait the event could be published before anyone listens, and waiter.get() would
  // block for good.
  subscribed.get_future().wait();
  publish("stage stopped", {"mover"});
  EXPECT_EQ(waiter.get(), Value("mover"));
}

TEST_F(EventBusTest, UserAbortReleasesEveryWaiterBeforeOtherReceivers) {
  std::atomic<int> ready{0};
  std::vector<std::future<Value>> waiters;
  for (const char* name : {"stage stopped", "new image A", "experiment execution"})
    waiters.push_back(std::async(std::launch::async, [&, name] {
      // The count goes up inside the action, so reaching 3 means that all three waiters are
      // registered.
      return executeAndWaitFor(name, [&] { ++ready; });
    }));
  while (ready < 3) std::this_thread::yield();
  // Another abort receiver sees no remaining waiter: the bus released them first.
  size_t remainingSeenByReceiver = 99;
  subscribe(USER_ABORT, [&](const Event&) { remainingSeenByReceiver = oneShotCount("stage stopped"); });
  publish(USER_ABORT);
  // An aborted waiter returns normally with an empty list; callers see no exception.
  for (auto& w : waiters) EXPECT_EQ(w.get(), Value(Value::List{}));
  // The start value of 99 would remain if the receiver had not been called, so 0 shows both that
  // it ran and that the waiter was gone.
  EXPECT_EQ(remainingSeenByReceiver, 0u);
}

TEST_F(EventBusTest, WaitWithTimeoutReturnsAtOnceWhenActionPublishes) {
  Value v = executeAndWaitForOrTimeout("done", [] { publish("done", {1, 2}); }, 5.0);
  EXPECT_EQ(v, Value::list({1, 2}));
  EXPECT_EQ(oneShotCount("done"), 0u);
}

TEST_F(EventBusTest, WaitWithTimeoutFailsAfterLimitAndLeavesNoSubscriber) {
  auto manual = std::make_shared<ManualClock>();
  // Installed before the waiter starts, so that its limit is measured on the manual clock from the
  // beginning.
  setClock(manual);
  auto waiter = std::async(std::launch::async, [] {
    return executeAndWaitForOrTimeout("never", [] {}, 2.0, "move stage");
  });
  while (oneShotCount("never") == 0) std::this_thread::yield();
  manual->advanceSeconds(1.0);
  // One of the two seconds has passed, so the waiter must still be blocked; the 20 ms are real
  // time in which a wrong early return would show.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  // Brings the total to 2.5 s, past the limit of 2.
  manual->advanceSeconds(1.5);
  try {
    waiter.get();
    FAIL() << "expected a time-out";
  } catch (const EventTimeout& e) {
    EXPECT_STREQ(e.what(), "Event timeout: never, move stage");
  }
  EXPECT_EQ(oneShotCount("never"), 0u);
}

TEST_F(EventBusTest, ClearWithPatternMatchesStartOfName) {
  int aborted = 0;
  for (const char* name : {"new image A", "new image B", "stage stopped"})
    oneShotSubscribe(name, [](const Event&) {}, [&] { ++aborted; });
  // Each one-shot subscriber whose event name starts with the text is removed and its abort
  // callback, the third argument above, is called.
  clearOneShotSubscribers("new image");
  EXPECT_EQ(aborted, 2);
  EXPECT_EQ(oneShotCount("new image A"), 0u);
  EXPECT_EQ(oneShotCount("new image B"), 0u);
  EXPECT_EQ(oneShotCount("stage stopped"), 1u);
}

TEST(EventNames, PatternsAreCompletedWithName) {
  EXPECT_EQ(named(NEW_IMAGE, "Camera 1"), "new image Camera 1");
  EXPECT_EQ(named(EXECUTOR_DONE, "dsp"), "executor done dsp");
}

TEST(ThreadHelpers, CallInMainThreadRunsAtOnceOnGuiThreadAndQueuesFromWorkers) {
  std::vector<std::function<void()>> queue;
  std::mutex qm;
  // No thread is named here, so the calling thread counts as the main one.
  setMainThreadDispatcher([&](std::function<void()> job) {
    std::lock_guard l(qm);
    queue.push_back(std::move(job));
  });
  int ranHere = 0;
  callInMainThread([&] { ++ranHere; });
  EXPECT_EQ(ranHere, 1);
  std::atomic<int> ranLater{0};
  // Joining first makes the next check meaningful: the worker has finished, yet its job has only
  // been queued.
  std::thread([&] { callInMainThread([&] { ++ranLater; }); }).join();
  EXPECT_EQ(ranLater, 0);
  ASSERT_EQ(queue.size(), 1u);
  queue[0]();
  EXPECT_EQ(ranLater, 1);
  // The dispatcher refers to the local queue and mutex and must be gone before they are destroyed.
  clearMainThreadDispatcher();
}

TEST(ThreadHelpers, CallInMainThreadAndWaitPassesFailureBack) {
  std::thread::id gui = std::this_thread::get_id();
  std::vector<std::function<void()>> queue;
  std::mutex qm;
  std::condition_variable cv;
  setMainThreadDispatcher([&](std::function<void()> job) {
    std::lock_guard l(qm);
    queue.push_back(std::move(job));
    cv.notify_all();
  }, gui);
  // The worker blocks until its job has run, so this thread has to take the job from the queue
  // before it asks for the result.
  auto worker = std::async(std::launch::async, [] {
    callInMainThreadAndWait([] { throw std::runtime_error("refused"); });
  });
  {
    std::unique_lock l(qm);
    // The predicate covers a job queued before the wait begins, whose notification would otherwise
    // be missed.
    cv.wait(l, [&] { return !queue.empty(); });
  }
  queue[0]();
  // The exception is thrown by the job on this thread, passed to the waiting call in the worker
  // and from there through the future.
  EXPECT_THROW(worker.get(), std::runtime_error);
  clearMainThreadDispatcher();
}

TEST(ThreadHelpers, LockedSerialisesPerObject) {
  int counter = 0;
  int object = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // The counter is a plain int: 4 * 10000 increments add up to 40000 only if the lock keeps
      // them apart. The object's address selects the mutex, its value plays no part.
      for (int i = 0; i < 10000; ++i) locked(&object, [&] { ++counter; });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(&objectMutex(&object), &objectMutex(&object));
}

TEST(ThreadHelpers, NewThreadFailureIsReportedNotFatal) {
  std::promise<std::string> report;
  setFailureSink([&](const std::string& text) { report.set_value(text); });
  testing::internal::CaptureStderr();
  callInNewThread("failing", [] { throw std::runtime_error("worker failed"); });
  // Blocks until the sink has been called, so the thread has already failed when the text is
  // checked.
  std::string text = report.get_future().get();
  testing::internal::GetCapturedStderr();
  // The sink refers to the local promise, so it is taken out before the test ends.
  setFailureSink(nullptr);
  EXPECT_THAT(text, ::testing::HasSubstr("Error in thread failing: worker failed"));
}

}  // namespace
