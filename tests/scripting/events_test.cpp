// The event bus from Python: subscribers called from device threads while the script waits in
// the program or runs Python, failing subscribers that leave the others served, connections that
// end, and waits that time out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "experiment/simulatedInstrument.h"
#include "scripting/scriptRun.h"
#include "vantrel/events.h"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
using testsupport::runScript;

// Publishes "tick" from its own thread, as a device does, until it is stopped.
class TickingDevice {
 public:
  TickingDevice()
      : thread_([this] {
          while (!stop_) {
            events::publish("tick", {Value(++count_)});
            std::this_thread::yield();
          }
        }) {}
  ~TickingDevice() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

TEST(ScriptEvents, DeviceThreadCallsPythonWhileTheScriptWaitsInTheProgramOrRunsPython) {
  testsupport::ScratchDir dir;
  TickingDevice device;
  // The subscriber answers from the device thread; the script waits in C++ for that answer,
  // then spins in Python until the subscriber has run twice more.
  auto r = runScript(dir, R"(
import threading, vantrel
seen = []
def onTick(n):
    seen.append(threading.get_ident())
    if len(seen) == 3:
        vantrel.events.publish("ticked", len(seen))
connection = vantrel.events.connect("tick", onTick)
assert vantrel.events.wait("ticked", timeout=60) == 3
start = len(seen)
while len(seen) < start + 2:
    pass
connection.disconnect()
assert threading.get_ident() not in seen
print("served", len(seen) >= 5)
)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "served True\n");
}

TEST(ScriptEvents, StageCallbacksFromTheMoverWhileTheScriptWaitsForTheMove) {
  testsupport::SimulatedInstrument instrument;
  testsupport::ScratchDir dir;
  auto r = runScript(dir, R"(
import vantrel
positions = []
with vantrel.events.connect(vantrel.events.STAGE_POSITION, lambda axis, p: positions.append((axis, p))):
    stage = vantrel.stage()
    z = stage.getPosition()[2]
    stage.goToZ(z + 5, wait=True)
    print(round(stage.getPosition()[2] - z, 3))
count = len(positions)
stage.goToZ(z, wait=True)
print(any(axis == 2 for axis, p in positions), len(positions) == count)
)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "5.0\nTrue True\n");
}

TEST(ScriptEvents, AFailingSubscriberPrintsItsTracebackAndTheOthersAreStillCalled) {
  testsupport::ScratchDir dir;
  auto r = runScript(dir, R"(
import vantrel
calls = []
def broken(value):
    raise ValueError("broken subscriber")
def exits(value):
    raise SystemExit(5)
first = vantrel.events.connect("news", broken)
second = vantrel.events.connect("news", exits)
third = vantrel.events.connect("news", lambda value, **named: calls.append((value, named)))
vantrel.events.publish("news", 1.5, source="script")
vantrel.events.publish("news", [1, (2, "x")])
print(calls)
)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[(1.5, {'source': 'script'}), ([1, (2, 'x')], {})]\n");
  EXPECT_THAT(r.err, HasSubstr("Exception in the subscriber to 'news'"));
  EXPECT_THAT(r.err, HasSubstr("ValueError: broken subscriber"));
  EXPECT_THAT(r.err, HasSubstr("SystemExit: 5"));
}

TEST(ScriptEvents, ConnectionsEndAndWaitsTimeOut) {
  testsupport::ScratchDir dir;
  auto r = runScript(dir, R"(
import vantrel
calls = []
with vantrel.events.connect("ping", calls.append) as c:
    vantrel.events.publish("ping", 1)
    assert c.connected
vantrel.events.publish("ping", 2)
assert not c.connected
c.disconnect()
try:
    vantrel.events.wait("ping", timeout=0.01)
except TimeoutError as e:
    print(e)
print(calls)
)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Event timeout: ping\n[1]\n");
  EXPECT_EQ(events::subscriberCount("ping"), 0u);
}

}  // namespace
}  // namespace vantrel
