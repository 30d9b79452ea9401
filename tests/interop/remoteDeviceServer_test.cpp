// The typed operations of device servers, and the callback connections to them, against a Python
// device server on the real remote-object library (tests/interop/remotePeer.py "serve-lab"):
// what each operation delivers as Python sees it, and how Python's results are read.
#include "vantrel/remote/deviceServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

#include "tests/interop/pythonPeer.h"
#include "tests/remote/dataServerStandIn.h"
#include "vantrel/devices/connection.h"
#include "vantrel/devices/listener.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/proxy.h"

namespace vantrel::remote {
namespace {

using test::PythonPeer;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// The shape's product must equal the number of values, because the copy length comes from the
// values and the allocation from the shape. Shape {2, 2} with four values copies 16 bytes; shape
// {0, 2} takes an empty list and copies none.
std::shared_ptr<const NdArray> uint32Table(std::vector<int64_t> shape, std::vector<uint32_t> values) {
  std::byte* data = nullptr;
  auto a = NdArray::zeros(DType::UInt32, std::move(shape), &data);
  std::memcpy(data, values.data(), values.size() * sizeof(uint32_t));
  return a;
}

// One Python process serves the whole suite, while each test gets its own DeviceServer on it.
// State changed on the server therefore outlasts a test; the record of calls is emptied in SetUp
// so that a test can compare it exactly.
class PythonLabServer : public ::testing::Test {
 protected:
  // Dropping the peer sends it SIGTERM and waits for it, so the process is gone before the suite
  // ends.
  static void TearDownTestSuite() { peer().reset(); }
  // Returned by reference so that SetUp can fill the pointer and TearDownTestSuite can empty it.
  static std::unique_ptr<PythonPeer>& peer() {
    static std::unique_ptr<PythonPeer> p;
    return p;
  }
  // The first test starts the process and waits for its port line. If that throws, the pointer
  // stays null and the next test tries again.
  void SetUp() override {
    if (!peer()) peer() = std::make_unique<PythonPeer>(std::vector<std::string>{"serve-lab"});
    lab = std::make_unique<DeviceServer>(peer()->uri("lab"), 30, "lab");
    calls();
  }
  // What the server recorded since the last reading, as Python saw the arguments.
  std::vector<std::string> calls() {
    // The reply is kept in a named variable because a range-for over the list of a temporary would
    // not keep that temporary alive.
    std::vector<std::string> out;
    Value lines = lab->proxy().call("calls");
    for (const Value& line : lines.asList()) out.push_back(line.asString());
    return out;
  }
  std::unique_ptr<DeviceServer> lab;
};

TEST_F(PythonLabServer, SettingsFamily) {
  Settings all = lab->getAllSettings();
  std::vector<std::string> names;
  for (const auto& [name, value] : all) names.push_back(name);
  // ElementsAre compares positions too, so the server's order of settings must survive the
  // conversion.
  EXPECT_THAT(names, ElementsAre("exposure", "gain", "name", "readout mode", "cooled"));
  EXPECT_EQ(all.at("exposure"), Value(0.1));
  EXPECT_EQ(all.at("cooled"), Value(true));
  EXPECT_EQ(lab->getSetting("name"), Value("cam"));

  auto descriptions = lab->describeSettings();
  ASSERT_EQ(descriptions.size(), 5u);
  EXPECT_EQ(descriptions[3].first, "readout mode");
  const SettingDescription& mode = descriptions[3].second;
  EXPECT_EQ(mode.type, "enum");
  auto choices = mode.choices();
  ASSERT_EQ(choices.size(), 2u);
  // A choice pairs the value to send with its label, here 1 with "slow CH1".
  EXPECT_EQ(choices[1], (std::pair<Value, std::string>{1, "slow CH1"}));
  EXPECT_TRUE(descriptions[2].second.readonly);
  SettingDescription gain = lab->describeSetting("gain");
  EXPECT_EQ(gain.type, "int");
  // For an int setting, values holds the pair (0, 10) and choices() is empty; the enum above is
  // the one with choices.
  EXPECT_EQ(gain.values, Value::tuple({0, 10}));
  EXPECT_FALSE(gain.readonly);
  EXPECT_TRUE(gain.choices().empty());
  // FAIL records and returns without throwing, so the catch below sees the server's error and not
  // the test's own.
  try {
    lab->describeSetting("nosuch");
    FAIL() << "an unknown setting was described";
  } catch (const RemoteError& e) {
    EXPECT_EQ(e.remoteClass(), "builtins.KeyError");
  }

  lab->setSetting("gain", 5);
  Settings changes;
  changes.set("gain", 7);
  changes.set("cooled", false);
  lab->updateSettings(changes);
  EXPECT_EQ(lab->getSetting("gain"), Value(7));
  // Each asynchronous call is finished before the next step, because the order of the calls is
  // checked at the end.
  lab->setSettingAsync("readout mode", 0).value();
  EXPECT_FALSE(lab->getIsEnabled());
  EXPECT_TRUE(lab->enableAsync().wait(30));
  EXPECT_TRUE(lab->getIsEnabled());  // numpy's bool
  lab->disable();
  lab->makeSafe();
  EXPECT_FALSE(lab->getIsEnabled());
  EXPECT_TRUE(lab->getIsOn());  // the int 1
  // The six changing calls are all that is recorded: the reads and descriptions made above leave
  // no entry. The dict keeps the order in which the changes were set.
  EXPECT_THAT(calls(), ElementsAre("set_setting(str:'gain', int:5)", "update_settings(dict:{'gain': 7, 'cooled': False})",
                                   "set_setting(str:'readout mode', int:0)", "enable()", "disable()", "make_safe()"));
}

// Each case runs one operation and compares it with the text Python recorded, which gives the type
// as well as the value of each argument. An int sent where a float is expected would therefore
// fail.
TEST_F(PythonLabServer, OperationsArriveWithTheServersArgumentsAndTypes) {
  // It shares the proxy of lab, so calls() also reads what this object sends.
  SoftCameraServer soft(lab->sharedProxy());
  // One table has a single row and three have none, which checks that an array without elements
  // still arrives with its type and its two dimensions.
  std::array<std::shared_ptr<const NdArray>, 4> analog = {uint32Table({1, 2}, {0, 5}), uint32Table({0, 2}, {}),
                                                         uint32Table({0, 2}, {}), uint32Table({0, 2}, {})};
  // The expected text also shows what is not sent: receiveClient(std::nullopt, 5) arrives as a
  // lone None, without the 5.
  struct Case {
    std::function<void()> run;
    std::string python;
  } cases[] = {
      {[&] { lab->receiveClient("PYRO:kel@127.0.0.1:7701"); }, "receiveClient(str:'PYRO:kel@127.0.0.1:7701')"},
      {[&] { lab->receiveClient(std::nullopt, 5); }, "receiveClient(NoneType:None)"},
      {[&] { lab->setPowerMw(15.5); }, "set_power_mw(float:15.5)"},
      {[&] { lab->setExposureTime(0.02); }, "set_exposure_time(float:0.02)"},
      {[&] { lab->setTransform(true, false, true); }, "set_transform(tuple:(True, False, True))"},
      {[&] { lab->softTrigger(); }, "soft_trigger()"},
      {[&] { lab->abort(); }, "Abort()"},
      {[&] { lab->writeDigital(5); }, "WriteDigital(int:5)"},
      {[&] { lab->moveAbsolute(2, 10.5); }, "MoveAbsolute(int:2, float:10.5)"},
      {[&] {
         // Each action is a time with a tuple of arguments. An empty Value inside the tuple
         // reaches Python as None.
         lab->prepareActions({{0.0, Value::tuple({1, Value::list({0.0, 5.5})})}, {12.5, Value::tuple({0, Value()})}}, 3);
       },
       "PrepareActions(list:[(0.0, (1, [0.0, 5.5])), (12.5, (0, None))], int:3)"},
      {[&] { lab->runActions(); }, "RunActions()"},
      {[&] { lab->moveAbsoluteAdu(1, 32768); }, "MoveAbsoluteADU(int:1, int:32768)"},
      {[&] {
         // The map arrives as a dict in the order of insertion, and the four analog tables arrive
         // as four separate arguments, not as one sequence.
         Value::Map description;
         description.set("count", 25);
         description.set("clock", 100.0);
         lab->profileSet(description, uint32Table({2, 2}, {0, 1, 25, 0}), analog);
       },
       "profileSet(dict:{'count': 25, 'clock': 100.0}, ndarray:<u4:(2, 2):True:[0, 1, 25, 0], "
       "ndarray:<u4:(1, 2):True:[0, 5], ndarray:<u4:(0, 2):True:[], ndarray:<u4:(0, 2):True:[], "
       "ndarray:<u4:(0, 2):True:[])"},
      {[&] { lab->downloadProfile(); }, "DownloadProfile()"},
      {[&] { lab->initProfile(4); }, "InitProfile(int:4)"},
      {[&] { lab->trigCollect(); }, "trigCollect()"},
      {[&] { soft.enableCamera(); }, "enableCamera()"},
      {[&] { soft.setExposureTime(Value(Decimal("100.25"))); }, "setExposureTime(Decimal:Decimal('100.25'))"},
      {[&] { soft.setImageSize(Value::tuple({256, 256})); }, "setImageSize(tuple:(256, 256))"},
      {[&] { soft.softTrigger(); }, "softTrigger()"},
      {[&] { soft.disableCamera(); }, "disableCamera()"},
  };
  // The record is read after each case, so an operation that makes a second call fails under its
  // own expectation.
  for (const auto& c : cases) {
    c.run();
    EXPECT_THAT(calls(), ElementsAre(c.python));
  }
}

TEST_F(PythonLabServer, ResultsAreReadAsServersSendThem) {
  EXPECT_EQ(lab->getPowerMw(), 12.5);      // numpy float64
  EXPECT_EQ(lab->getMaxPowerMw(), 100.0);  // an int
  EXPECT_EQ(lab->getSetPowerMw(), 20.0);
  EXPECT_EQ(lab->getExposureTime(), 0.05);
  // 0.125 is a power of two, so widening it from 32 to 64 bits is exact and plain equality works.
  EXPECT_EQ(lab->getCycleTime(), 0.125);  // numpy float32
  EXPECT_EQ(lab->getTriggerType(), 3);    // numpy int64
  EXPECT_EQ(lab->readDigital(), 10);
  EXPECT_EQ(lab->readPosition(2), 3.0);
  // The third field has no fixed type: nothing, a number and a text must each come through
  // unchanged.
  EXPECT_THAT(lab->getFilters(), ElementsAre(FilterEntry{1, "GFP", Value()}, FilterEntry{2, "RFP", 600},
                                             FilterEntry{3, "Cy5", "far red"}));
  // Named tuples, then plain tuples in the same field order.
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain tuples" : "named tuples");
    // The mode stays set on the server, so both reads below use it.
    lab->proxy().call("use_plain_records", {plain});
    EXPECT_EQ(lab->getRoi(), (Roi{0, 16, 512, 256}));
    EXPECT_EQ(lab->getBinning(), (Binning{3, 2}));
  }
  SoftCameraServer soft(lab->sharedProxy());
  // With true the value stays the text the server sent; with false it is a number.
  EXPECT_EQ(soft.getExposureTime(true), Value("100.25"));
  EXPECT_EQ(soft.getExposureTime(false), Value(100.25));
  EXPECT_EQ(soft.getImageSize(), Value::tuple({512, 512}));
  EXPECT_EQ(soft.getImageSizes(), Value::list({Value::tuple({512, 512}), Value::tuple({256, 256})}));
  EXPECT_EQ(soft.getTimeBetweenExposures(false), Value(120.5));
  EXPECT_TRUE(calls().empty());  // nothing read changed anything
}

// ---- callbacks from the Python server through the data server ----

struct Received {
  // Guards calls, since callbacks may come in on another thread than the test's.
  std::mutex mutex;
  std::vector<Value::List> calls;
  // The callback holds a pointer to this object, so the object must outlive the listener or
  // connection that uses it.
  std::function<void(const Value::List&)> callback() {
    return [this](const Value::List& args) {
      std::lock_guard lock(mutex);
      calls.push_back(args);
    };
  }
};

TEST_F(PythonLabServer, ListenerAndConnectionReceiveThePythonServersCalls) {
  test::DataServerStandIn dataServer;
  Received received;
  Listener listener(lab->sharedProxy(), received.callback());
  listener.connect();
  auto told = calls();
  ASSERT_EQ(told.size(), 1u);
  // The port is chosen at run time, so the pattern accepts a number there.
  EXPECT_THAT(told[0], MatchesRegex("receiveClient\\(str:'PYRO:kel@127\\.0\\.0\\.1:[0-9]+'\\)"));
  // send answers True while a client is registered and False once None has been received.
  EXPECT_EQ(lab->proxy().call("send", {"image", 1.5}), Value(true));
  listener.disconnect();
  EXPECT_THAT(calls(), ElementsAre("receiveClient(NoneType:None)"));
  EXPECT_EQ(lab->proxy().call("send", {"late"}), Value(false));

  // Unlike the listener, a connection is given a name, host and port and reaches the same object
  // by itself.
  Connection connection("lab", "127.0.0.1", peer()->port());
  connection.connect(received.callback());
  EXPECT_TRUE(connection.getIsConnected());
  EXPECT_EQ(connection.proxy()->call("send", {"dsp done"}), Value(true));
  connection.disconnect();
  EXPECT_FALSE(connection.getIsConnected());
  EXPECT_EQ(dataServer.served(), 0u);

  std::lock_guard lock(received.mutex);
  // Two calls and not three: "late" was sent after the listener had withdrawn, so it must not show
  // up.
  ASSERT_EQ(received.calls.size(), 2u);
  EXPECT_EQ(received.calls[0], (Value::List{"image", 1.5}));
  EXPECT_EQ(received.calls[1], (Value::List{"dsp done"}));
}

}  // namespace
}  // namespace vantrel::remote
