// One position loop per stage, and no move left without a loop to report its end.
#include <gtest/gtest.h>

#include "vantrel/devices/loopGate.h"

namespace vantrel {
namespace {

TEST(LoopGate, ARequestWhileTheLoopRunsKeepsItGoingOnceMore) {
  LoopGate gate;
  EXPECT_TRUE(gate.enter());
  EXPECT_FALSE(gate.enter()) << "a second loop is not started";
  EXPECT_FALSE(gate.enter());
  EXPECT_FALSE(gate.finish()) << "the requests made while running keep it going once";
  EXPECT_TRUE(gate.finish());
  EXPECT_TRUE(gate.enter()) << "ended: the next request starts a loop";
  gate.abandon();
  EXPECT_TRUE(gate.enter()) << "a failed loop does not block the next";
}

}  // namespace
}  // namespace vantrel
