// The event bus from Python: subscribers called from device threads while the script waits in
// the program or runs Python, failing subscribers that leave the others served, connections that
// end, and waits that time out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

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

TEST(ScriptEvents, AnImageArrivesAsAReadOnlyViewOfTheProgramsBufferThatOutlivesIt) {
  testsupport::ScratchDir dir;
  std::byte* pixels = nullptr;
  std::shared_ptr<const NdArray> image = NdArray::zeros(DType::UInt16, {3, 4}, &pixels);
  reinterpret_cast<uint16_t*>(pixels)[5] = 4321;
  const auto address = reinterpret_cast<uintptr_t>(image->data);
  std::weak_ptr<const NdArray> watch = image;
  // The camera publishes its image and lets go of it: the script's array is then its only owner.
  auto camera = events::subscribe("ready", [&](const events::Event&) {
    events::publish("new image cam", {Value(image), Value(1.0)});
    image.reset();
  });
  std::vector<bool> alive;
  auto check = events::subscribe("check", [&](const events::Event&) { alive.push_back(!watch.expired()); });
  auto r = testsupport::runScript(dir, fmt::format(R"(
import vantrel
kept = []
with vantrel.events.connect("new image cam", lambda image, stamp: kept.append(image)):
    vantrel.events.publish("ready")
image = kept[0]
print(image.shape, image.dtype, image[1, 1], image.__array_interface__["data"][0] == {})
try:
    image[0, 0] = 1
except ValueError:
    print("read-only")
vantrel.events.publish("check")
del image
kept.clear()
vantrel.events.publish("check")
)", address));
  events::unsubscribe("ready", camera);
  events::unsubscribe("check", check);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(3, 4) uint16 4321 True\nread-only\n");
  // Alive while the script holds the array, freed once it lets go.
  EXPECT_THAT(alive, ::testing::ElementsAre(true, false));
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
