/*
 * Checks the two ways into a full queue: one push evicts the oldest item, the other blocks its
 * thread until a pop or a close.
 */
#include "vantrel/util/boundedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vantrel;

TEST(BoundedQueue, ANonWaitingPushDropsTheOldestWhenFull) {
  BoundedQueue<int> q(3);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(q.pushDroppingOldest(i).has_value());
  // The queue holds 0, 1, 2; pushing 3 hands back the evicted 0 and leaves 1, 2, 3.
  EXPECT_EQ(q.pushDroppingOldest(3), std::optional<int>(0));
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.droppedCount(), 1u);
  EXPECT_EQ(q.tryPop(), std::optional<int>(1));
}

TEST(BoundedQueue, AWaitingProducerResumesWhenTheConsumerMakesRoomAndIsReleasedByClose) {
  BoundedQueue<int> q(2);
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    for (int i = 0; i < 5; ++i) {
      if (!q.pushWaiting(i)) return;
      ++pushed;
    }
  });
  // Nothing is taken yet: the producer cannot get past the second item.
  while (pushed < 2) std::this_thread::yield();
  EXPECT_EQ(q.size(), 2u);
  EXPECT_LT(pushed.load(), 3);
  // Taking 0 lets item 2 in, which fills the queue again, so the push of 3 blocks.
  EXPECT_EQ(q.tryPop(), std::optional<int>(0));
  while (pushed < 3) std::this_thread::yield();
  EXPECT_EQ(q.highWater(), 2u);
  q.close();  // the producer, waiting with a full queue, gives up
  producer.join();
  EXPECT_EQ(pushed.load(), 3);
  EXPECT_FALSE(q.pushWaiting(9));
}
