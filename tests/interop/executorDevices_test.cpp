// The remote executors against Python boards (tests/interop/labServers executor.py and dsp.py):
// runs that end on the board's call back, the DSP profile as its server checks it, a user abort
// releasing a waiting run, and a board that is down or dies during a run.
#include "vantrel/devices/executorDevices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/interop/pythonPeer.h"
#include "tests/remote/dataServerStandIn.h"
#include "testSupport.h"
#include "vantrel/devices/listener.h"
#include "vantrel/experiment/actionTable.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/proxy.h"

namespace vantrel {
namespace {

using test::PythonPeer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Polls `done` until it holds or `seconds` pass.
bool waitFor(const std::function<bool()>& done, double seconds = 20) {
  // The condition is tested before the deadline, so one that already holds succeeds even with zero
  // seconds, and a slow condition, such as a remote call, can overrun the limit by its own length.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  for (const Value& v : list.asList()) out.push_back(v.asString());
  return out;
}

// Counts publications of one event.
struct Counter {
  std::string event;
  events::SubscriptionId id;
  std::atomic<int> count{0};
  explicit Counter(std::string name) : event(std::move(name)) {
    // The callback holds this object's address, so the counter must stay where it was built until
    // the destructor unsubscribes.
    id = events::subscribe(event, [this](const events::Event&) { ++count; });
  }
  ~Counter() { events::unsubscribe(event, id); }
};

// Ends a run still waiting when the test leaves early, so that a failure never hangs the test.
struct AbortOnExit {
  // Must be declared after the future it refers to, so that it is destroyed first: the destructor
  // of a future from std::async blocks until its task ends, and a task still waiting for the board
  // would keep it there.
  std::future<std::string>& run;
  ~AbortOnExit() {
    if (run.valid() && run.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      events::publish(events::USER_ABORT);
  }
};

class RemoteExecutor : public ::testing::Test {
 protected:
  template <class T>
  std::shared_ptr<T> start(const std::string& name, const std::string& uri) {
    DeviceConfigMap config;
    config.set("uri", uri);
    auto device = std::make_shared<T>(name, config);
    device->initialize();
    device->getHandlers();
    device->finalizeInitialization();
    return device;
  }
  // A lab object on a proxy of its own, for the lab_* controls.
  static remote::Proxy lab(const PythonPeer& peer, const std::string& object) { return remote::Proxy(peer.uri(object), 30); }
  // Reading the record also empties it, so tests call this and drop the result to discard start-up
  // traffic before the part they check.
  static std::vector<std::string> calls(remote::Proxy& board) { return texts(board.call("lab_calls")); }

  test::DataServerStandIn dataServer;
};

TEST_F(RemoteExecutor, TableRunsOnTheBoardAndEndsOnItsCallBack) {
  auto peer = PythonPeer::labServers({"executor:board:triggers=2@cam1", "triggerProbe:cam1"});
  auto device = start<ExecutorDevice>("board", peer->uri("board"));
  remote::Proxy board = lab(*peer, "board");
  // Besides checking the start-up calls, this empties the record, so the exact list expected after
  // the run begins with ReadDigital.
  EXPECT_THAT(calls(board), ElementsAre("Abort()", ::testing::MatchesRegex("receiveClient\\(str:'PYRO:kel@.*'\\)")));

  // Frames the stand-in camera pushes when its line rises.
  std::atomic<int> frames{0};
  Listener camera(std::make_shared<remote::Proxy>(peer->uri("cam1"), 30), [&](const Value::List& args) {
    if (args.size() == 2 && args[0].isArray()) ++frames;
  });
  camera.connect();

  auto executor = device->executor();
  auto client = std::make_shared<DeviceHandler>("cam", "cams", true, DeviceHandler::Callbacks{}, CAMERA);
  auto trigger = executor->registerDigital(client, 2);
  ActionTable table;
  table.addAction(250, trigger, true);
  table.addAction(260, trigger, false);
  table.addAction(270, trigger, true);
  table.addAction(280, trigger, false);
  Counter executions(events::EXPERIMENT_EXECUTION);
  executor->executeTable(table, 0, 4, 2, Decimal(50));

  EXPECT_EQ(executions.count, 1);
  EXPECT_THAT(calls(board),
              ElementsAre("ReadDigital()", "ReadPosition(int:0)", "ReadPosition(int:1)", "ReadPosition(int:2)",
                          "ReadPosition(int:3)",
                          "PrepareActions(list:[(0.0, (4, [0.0, 0.0, 0.0, 0.0])), (10.0, (0, [0.0, 0.0, 0.0, 0.0])), "
                          "(20.0, (4, [0.0, 0.0, 0.0, 0.0])), (30.0, (0, [0.0, 0.0, 0.0, 0.0])), "
                          "(50.0, (0, [0.0, 0.0, 0.0, 0.0]))], int:2)",
                          "RunActions()"));
  Value runs = board.call("lab_runs");
  EXPECT_EQ(runs[0], Value(1));
  EXPECT_EQ(runs[1].size(), 10u);  // five steps, twice
  EXPECT_EQ(remote::Proxy(peer->uri("cam1"), 30).call("lab_triggers"), Value(4));
  // Frames reach the listener separately from the board's call back, so they may arrive after
  // executeTable has returned.
  EXPECT_TRUE(waitFor([&] { return frames == 4; }));
  camera.disconnect();
}

TEST_F(RemoteExecutor, LegacyDspProfileIsAcceptedByItsServer) {
  auto peer = PythonPeer::labServers({"dsp:dsp"});
  auto device = start<LegacyDSP>("dsp", peer->uri("dsp"));
  remote::Proxy dsp = lab(*peer, "dsp");
  EXPECT_EQ(dsp.call("lab_adu"), Value::list({32768, 32768, 32768, 32768}));
  calls(dsp);

  events::publish(events::PREPARE_FOR_EXPERIMENT);
  auto told = calls(dsp);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_THAT(told[0], HasSubstr("receiveClient(str:'PYRO:kel@"));
  EXPECT_EQ(told[1], "ReadDigital()");

  // Line 0 dips below its mid-scale base, line 1 rises above it.
  CompiledStateList states = {
      {Decimal(100), {1, std::vector<double>{32768, 32768, 32768, 32768}}},
      {Decimal("102.5"), {3, std::vector<double>{32000, 33000, 32768, 32768}}},
      {Decimal(110), {0, std::vector<double>{32768, 32768, 32768, 32768}}},
  };
  Counter executions(events::EXPERIMENT_EXECUTION);
  device->executor()->executorCallbacks().executeTable(states, 0, 3, 1, std::nullopt);
  EXPECT_EQ(executions.count, 1);

  auto sent = calls(dsp);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], "MoveAbsoluteADU(int:0, int:32000)");
  EXPECT_THAT(sent[1], HasSubstr("profileSet("));
  EXPECT_THAT(std::vector<std::string>(sent.begin() + 2, sent.end()),
              ElementsAre("DownloadProfile()", "InitProfile(int:1)", "trigCollect()"));
  Value profile = dsp.call("lab_profile");
  EXPECT_EQ(profile[0], Value::map({{"count", 101}, {"clock", 100.0}, {"InitDio", 0}, {"nDigital", 4},
                                     {"nAnalog", Value::list({3, 3, 1, 1})}}));
  EXPECT_EQ(profile[1], Value::list({Value::list({0, 1}), Value::list({25, 3}), Value::list({100, 0}),
                                     Value::list({101, 0})}));
  EXPECT_EQ(profile[2][0], Value::list({Value::list({0, 768}), Value::list({25, 0}), Value::list({100, 768})}));
  EXPECT_EQ(profile[2][1], Value::list({Value::list({0, 0}), Value::list({25, 232}), Value::list({100, 0})}));
  EXPECT_EQ(device->baseAnalogs()[0], 32000);
  EXPECT_EQ(dsp.call("lab_runs")[0], Value(1));
}

TEST_F(RemoteExecutor, DspServerRefusesAProfileThatBreaksItsRules) {
  auto peer = PythonPeer::labServers({"dsp:dsp"});
  remote::DeviceServer dsp(peer->uri("dsp"), 30, "dsp");
  DspProfile good = dspProfile({{0, {1, std::vector<double>{0, 0, 0, 0}}}, {1, {0, std::vector<double>{0, 0, 0, 0}}}},
                               {0, 0, 0, 0});
  // The unspoiled profile has to be accepted first; otherwise a refusal below could have a cause
  // other than the change under test.
  dsp.profileSet(good.description(), good.digitalArray(), good.analogArrays());

  struct Case {
    const char* what;
    std::function<void(Value::Map&, DspProfile&)> spoil;
    const char* message;
  } cases[] = {
      {"count", [](Value::Map& d, DspProfile&) { d.set("count", 99); }, "'count' is 99 but the largest tick is 10"},
      {"entries", [](Value::Map& d, DspProfile&) { d.set("nDigital", 5); }, "has 2 entries, the description says 5"},
      {"ticks", [](Value::Map& d, DspProfile& p) { std::swap(p.digital[0], p.digital[1]); d.set("InitDio", 0); },
       "are not ascending"},
      {"key", [](Value::Map& d, DspProfile&) { d.set("extra", 1); }, "must have the keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DspProfile p = good;
    // The description is taken before the change and the arrays after it, so swapping entries of
    // p.digital alters the array sent but not the tick count or entry counts described.
    Value::Map d = p.description();
    c.spoil(d, p);
    try {
      dsp.profileSet(d, p.digitalArray(), p.analogArrays());
      ADD_FAILURE() << "the server took a bad profile";
    } catch (const remote::RemoteError& e) {
      EXPECT_THAT(e.remoteMessage(), HasSubstr(c.message));
    }
  }
}

TEST_F(RemoteExecutor, UserAbortReleasesAWaitingRun) {
  auto peer = PythonPeer::labServers({"executor:board"});
  auto device = start<ExecutorDevice>("board", peer->uri("board"));
  remote::Proxy board = lab(*peer, "board");
  // A held board starts the run but does not call back, so the executor stays waiting until
  // something else releases it.
  board.call("lab_hold", {true});
  calls(board);
  Counter done(events::named(events::EXECUTOR_DONE, "board"));
  CompiledStateList states = {{Decimal(0), {1, std::vector<double>{0, 0, 0, 0}}},
                              {Decimal(5), {0, std::vector<double>{0, 0, 0, 0}}}};
  // executeTable blocks, so it needs a thread of its own while the test publishes the abort. An
  // exception becomes text here, and a normal return, which a user abort must give, becomes "no
  // failure".
  auto run = std::async(std::launch::async, [&] {
    return testsupport::failure(
        [&] { device->executor()->executorCallbacks().executeTable(states, 0, 2, 1, std::nullopt); });
  });
  AbortOnExit guard{run};
  // Waits until the board itself reports the run, so that the abort meets a started run and not
  // one still being prepared.
  ASSERT_TRUE(waitFor([&] { return board.call("lab_runs")[0] == Value(1); }));
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);  // held: no call back

  events::publish(events::USER_ABORT);
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(run.get(), "no failure");
  EXPECT_EQ(done.count, 1);
  EXPECT_EQ(calls(board).back(), "Abort()");
}

TEST(RemoteExecutorStart, BoardDownAtStartFailsInitialisationNamingIt) {
  // Starting a real server and letting it go gives a well-formed uri with no board behind it any
  // more. The string outlives the block because the configuration below needs it.
  std::string uri;
  {
    auto gone = PythonPeer::labServers({"executor:board"});
    uri = gone->uri("board");
  }
  resetDepot();
  std::string message = testsupport::failure([&] {
    testsupport::buildDepot("[timing board]\ntype = vantrel.devices.executorDevices.ExecutorDevice\nuri = " + uri + "\n");
  });
  resetDepot();
  EXPECT_THAT(message, HasSubstr("timing board"));
  EXPECT_THAT(message, HasSubstr(uri));
  EXPECT_THAT(message, HasSubstr("could not be reached"));
}

TEST_F(RemoteExecutor, BoardThatDiesDuringARunEndsItAndWorksAgainOnceRestarted) {
  auto peer = PythonPeer::labServers({"executor:board"});
  // Saved because the replacement server must listen on the same port: the device keeps the uri it
  // was started with.
  const int port = peer->port();
  auto device = start<ExecutorDevice>("board", peer->uri("board"));
  device->setServerCheckInterval(0.05);
  auto executor = device->executor();
  // Without the hold the board could finish the run and call back before it is killed.
  lab(*peer, "board").call("lab_hold", {true});
  CompiledStateList states = {{Decimal(0), {1, std::vector<double>{0, 0, 0, 0}}},
                              {Decimal(5), {0, std::vector<double>{0, 0, 0, 0}}}};
  auto run = std::async(std::launch::async, [&] {
    return testsupport::failure([&] { executor->executorCallbacks().executeTable(states, 0, 2, 1, std::nullopt); });
  });
  AbortOnExit guard{run};
  ASSERT_TRUE(waitFor([&] { return lab(*peer, "board").call("lab_runs")[0] == Value(1); }));
  peer->kill();

  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::string message = run.get();
  EXPECT_THAT(message, HasSubstr("board"));
  EXPECT_THAT(message, HasSubstr("was lost during the run"));
  EXPECT_EQ(device->link()->state(), DeviceLink::State::LOST);
  // Meanwhile the handlers refuse at once.
  EXPECT_THAT(testsupport::failure([&] { executor->readDigital(); }), HasSubstr("board is unavailable"));

  peer = PythonPeer::labServers({"executor:board"}, port);
  // The device connects again while handling this event, so its state can be checked straight
  // afterwards.
  events::publish(events::PREPARE_FOR_EXPERIMENT);
  EXPECT_EQ(device->link()->state(), DeviceLink::State::CONNECTED);
  Counter executions(events::EXPERIMENT_EXECUTION);
  executor->executorCallbacks().executeTable(states, 0, 2, 1, std::nullopt);
  EXPECT_EQ(executions.count, 1);
  // The new process counts its runs from zero, so the run cut short by the kill is not included.
  EXPECT_EQ(lab(*peer, "board").call("lab_runs")[0], Value(1));
}

}  // namespace
}  // namespace vantrel
