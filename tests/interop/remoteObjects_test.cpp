// Our proxy and daemon against the real Python remote-object library (Pyro4, pickle serializer),
// run as a child process on 127.0.0.1 by tests/interop/pythonPeer.h. The device server is tried
// with the library's default pickle protocol (5) and with protocol 2, as some deployments set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "tests/interop/pythonPeer.h"
#include "vantrel/remote/daemon.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/pickledObject.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/format.h"

namespace vantrel::remote {
namespace {

using test::PythonPeer;
using ::testing::HasSubstr;

// ---- arrays made here and described the way remotePeer.py describes them ----

template <class T>
Value makeArray(DType dtype, std::vector<int64_t> shape, const std::vector<T>& values, bool bigEndian = false) {
  // The shape is not checked against the values, so a caller must list as many as the product of
  // the shape and choose a T as wide as dtype. An empty shape has product 1, which is why the
  // zero-dimensional case passes one value.
  std::byte* data = nullptr;
  auto a = NdArray::zeros(dtype, std::move(shape), &data);
  a->bigEndian = bigEndian;
  for (size_t i = 0; i < values.size(); ++i) {
    // Copied into a local first because vector<bool> hands out proxies, which have no address for
    // memcpy to read from.
    T v = values[i];
    std::memcpy(data + i * sizeof(T), &v, sizeof(T));
    // Byte reversal assumes a little-endian host: int32 -2 is FE FF FF FF in memory and becomes FF
    // FF FF FE.
    if (bigEndian) std::reverse(data + i * sizeof(T), data + (i + 1) * sizeof(T));
  }
  return Value(std::shared_ptr<const NdArray>(a));
}

// Reads an array back as native values in the order its buffer holds them, undoing big-endian
// storage one element at a time. T must have the width of the array's dtype, since nothing here
// checks it. Going through memcpy means the buffer needs no particular alignment.
template <class T>
std::vector<T> elements(const NdArray& a) {
  std::vector<T> out(a.count());
  for (size_t i = 0; i < out.size(); ++i) {
    std::byte b[sizeof(T)];
    std::memcpy(b, a.data + i * sizeof(T), sizeof(T));
    if (a.bigEndian) std::reverse(b, b + sizeof(T));
    std::memcpy(&out[i], b, sizeof(T));
  }
  return out;
}

// Pixel i is (7i + 3) mod 65536, so pixel 9361 is 65530 and pixel 9362 wraps to 1. As 7 is odd, no
// value repeats within 65536 consecutive pixels, so shifted or swapped rows show up unless they
// lie a multiple of 65536 pixels apart. The frames pushed by the Python side are compared with
// this byte for byte, so both formulas must change together.
std::vector<uint16_t> testFrame(int64_t rows, int64_t columns) {
  std::vector<uint16_t> px(static_cast<size_t>(rows * columns));
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint16_t>((i * 7 + 3) % 65536);
  return px;
}

// ---- one Python device server per pickle protocol, shared by the tests ----

class PythonDeviceServer : public ::testing::TestWithParam<int> {
 protected:
  // gtest runs this once for the whole instantiated suite, not once per parameter, so the servers
  // of both protocols live until the last test is done and are then ended here rather than during
  // static destruction.
  static void TearDownTestSuite() { peers().clear(); }
  static std::map<int, std::unique_ptr<PythonPeer>>& peers() {
    static std::map<int, std::unique_ptr<PythonPeer>> p;
    return p;
  }
  // Starts the server for the current protocol when a test first asks for it and reuses it
  // afterwards. State that a test leaves in the server is therefore seen by later tests with the
  // same protocol.
  PythonPeer& peer() {
    auto& p = peers()[GetParam()];
    if (!p) p = std::make_unique<PythonPeer>(std::vector<std::string>{"serve", std::to_string(GetParam())});
    return *p;
  }
  Proxy proxy(double timeout = 30) { return Proxy(peer().uri(), timeout); }
};

// The generated name becomes the test's suffix, as in OurValuesArriveAsThePythonTypes/protocol2.
// gtest accepts only letters, digits and underscores in it.
INSTANTIATE_TEST_SUITE_P(PickleProtocol, PythonDeviceServer, ::testing::Values(5, 2),
                         [](const auto& info) { return "protocol" + std::to_string(info.param); });

// Sends the whole table as positional arguments of a single call and compares the description that
// comes back for each, then has the same arguments echoed to show that nothing changes on the
// round trip.
TEST_P(PythonDeviceServer, OurValuesArriveAsThePythonTypes) {
  // A set is expressed as a global plus its call arguments, builtins.set([1, 2, 3]), so args is a
  // tuple holding one list.
  auto set = std::make_shared<PickledObject>();
  set->module = "builtins";
  set->name = "set";
  set->args = Value::tuple({Value::list({1, 2, 3})});
  // The order of the rows matters: the echo below picks args[5], the Decimal 1.50, and args[16],
  // the 4 by 3 uint16 array, by position. The expected texts use Python's own formatting, so the
  // float 0.1f is listed as 0.10000000149011612, its exact neighbour once widened to double.
  struct Case {
    Value value;
    std::string python;
  } cases[] = {
      {Value(), "NoneType:None"},
      {true, "bool:True"},
      {42, "int:42"},
      {INT64_MIN, "int:-9223372036854775808"},
      {Value(Decimal(mpz_class("18446744073709551616"), 0)), "int:18446744073709551616"},
      {Value(Decimal("1.50")), "Decimal:Decimal('1.50')"},
      {0.1, "float:0.1"},
      {-0.0, "float:-0.0"},
      {std::numeric_limits<double>::infinity(), "float:inf"},
      {"héllo ✓", "str:'héllo ✓'"},
      {Value(Bytes{std::string("\x00\xff", 2)}), "bytes:b'\\x00\\xff'"},
      {Value::tuple({1, "two", 3.0}), "tuple:(1, 'two', 3.0)"},
      {Value::list({1, Value::list({2})}), "list:[1, [2]]"},
      {Value::map({{"a", Value::tuple({1, 2})}, {3, Value()}}), "dict:{'a': (1, 2), 3: None}"},
      {makeObjectValue(set), "set:{1, 2, 3}"},
      {makeException("builtins.RuntimeError", "as a value"), "builtins.RuntimeError:('as a value',):{}"},
      {makeArray<uint16_t>(DType::UInt16, {4, 3}, {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 11000}),
       "ndarray:<u2:(4, 3):True:[0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 11000]"},
      {makeArray<uint8_t>(DType::UInt8, {1, 3}, {0, 128, 255}), "ndarray:|u1:(1, 3):True:[0, 128, 255]"},
      {makeArray<int16_t>(DType::Int16, {2}, {-5, 300}), "ndarray:<i2:(2,):True:[-5, 300]"},
      // numpy turns arrays it receives in the other byte order into native ones
      {makeArray<int32_t>(DType::Int32, {3}, {1, -2, 3}, true), "ndarray:<i4:(3,):True:[1, -2, 3]"},
      {makeArray<uint32_t>(DType::UInt32, {3, 2}, {0, 1, 100, 3, 4000000000u, 7}),
       "ndarray:<u4:(3, 2):True:[0, 1, 100, 3, 4000000000, 7]"},
      {makeArray<int64_t>(DType::Int64, {2, 1, 2}, {INT64_MIN, -1, 0, INT64_MAX}),
       "ndarray:<i8:(2, 1, 2):True:[-9223372036854775808, -1, 0, 9223372036854775807]"},
      {makeArray<uint64_t>(DType::UInt64, {1}, {UINT64_MAX}), "ndarray:<u8:(1,):True:[18446744073709551615]"},
      {makeArray<float>(DType::Float32, {2, 2}, {1.5f, -2.25f, 3.0f, 0.1f}),
       "ndarray:<f4:(2, 2):True:[1.5, -2.25, 3.0, 0.10000000149011612]"},
      {makeArray<double>(DType::Float64, {}, {5.0}), "ndarray:<f8:():True:[5.0]"},
      {makeArray<bool>(DType::Bool, {3}, {true, false, true}), "ndarray:|b1:(3,):True:[True, False, True]"},
      {makeArray<uint16_t>(DType::UInt16, {0, 3}, {}), "ndarray:<u2:(0, 3):True:[]"},
  };
  Proxy device = proxy();
  Value::List args;
  for (const auto& c : cases) args.push_back(c.value);
  Value described = device.call("describe", args);
  // Fatal on a mismatch, because the loop below indexes described by the position of each case.
  ASSERT_EQ(described.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(described[i].asString(), cases[i].python) << i;

  // And back again unchanged.
  Value echoed = device.call("echo", args, {{Value("key"), Value::list({args[5], args[16]})}});
  // The echo answers with a pair: item 0 holds the positional arguments, item 1 the keyword
  // arguments as a map.
  for (size_t i = 0; i < args.size(); ++i) {
    // This array returns in native byte order, so only its elements are compared, each side read
    // in its own order. The int32_t is right because the table has a single big-endian row; one of
    // another type would need its own element type here.
    if (args[i].isArray() && args[i].asArray()->bigEndian) {
      EXPECT_EQ(elements<int32_t>(*echoed[0][i].asArray()), elements<int32_t>(*args[i].asArray()));
      continue;
    }
    EXPECT_TRUE(sameValue(echoed[0][i], args[i])) << i << " " << echoed[0][i].repr();
  }
  EXPECT_TRUE(sameValue(*echoed[1].get(Value("key")), Value::list({args[5], args[16]})));
}

TEST_P(PythonDeviceServer, PythonValuesArriveAsValues) {
  Proxy device = proxy();
  Value plain = device.call("make", {"plain"});
  // The integers straddle pickle's encodings: 255 is the last one-byte value, 256 takes two bytes,
  // 65536 takes four, and 2^31 no longer fits a signed 32-bit integer. INT64_MIN still arrives as
  // an integer, while 2^64 and -2^70 are beyond int64 and arrive as Decimal. The string of 300 is
  // too long for a one-byte length.
  Value expected = Value::tuple({Value(), true, false, 0, 255, 256, 65536, -1, int64_t{1} << 31, INT64_MIN,
                                 Value(Decimal(mpz_class("18446744073709551616"), 0)),
                                 Value(Decimal(mpz_class("-1180591620717411303424"), 0)), 1.5,
                                 std::numeric_limits<double>::infinity(), -0.0, "héllo ✓", std::string(300, 'x'),
                                 Value(Bytes{std::string("\x00\xff", 2)}), Value(Bytes{"ab"}), Value::tuple({}),
                                 Value::tuple({1}), Value::list({1, Value::list({2})}),
                                 Value::map({{"a", Value::tuple({1, 2})}, {3, Value()}})});
  EXPECT_TRUE(sameValue(plain, expected)) << plain.repr();

  Value scalars = device.call("make", {"scalars"});
  // The last scalar is above INT64_MAX, so it too is expected as a Decimal although it would fit
  // an unsigned 64-bit integer.
  EXPECT_TRUE(sameValue(scalars, Value::tuple({0.5, 7, true, 9, 1.5, -3, Value(Decimal(UINT64_MAX))}))) << scalars.repr();

  Value objects = device.call("make", {"objects"});
  auto member = asPickledObject(objects[0]);
  ASSERT_TRUE(member);
  // The enum member arrives as the call getattr(TriggerMode, "EXTERNAL"): the first argument is
  // the class, itself a pickled object, and the second is the member's name.
  EXPECT_EQ(asPickledObject(member->args[0])->className(), "__main__.TriggerMode");
  EXPECT_EQ(member->args[1], Value("EXTERNAL"));
  auto point = asPickledObject(objects[1]);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->className(), "__main__.Point");
  // An ordinary instance keeps its attributes in state, apart from the constructor arguments in
  // args.
  EXPECT_TRUE(sameValue(point->state, Value::map({{"x", 1}, {"y", 2.5}})));
  EXPECT_TRUE(sameValue(objects[2], Value::map({{"b", 1}, {"a", 2}})));
  EXPECT_TRUE(sameValue(asPickledObject(objects[3])->args, Value::tuple({1.0, -2.0})));
  EXPECT_EQ(asPickledObject(objects[4])->className(), "builtins.set");
  EXPECT_EQ(asPickledObject(objects[5])->className(), "builtins.frozenset");
  auto error = asRemoteException(objects[6]);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->className(), "__main__.DeviceError");
  EXPECT_EQ(error->message(), "acquisition failed");
  EXPECT_EQ(*error->attributes.find(Value("code")), Value(3));
  EXPECT_TRUE(sameValue(objects[7], Value(Decimal("1.50"))));
  // Objects go back as they came, except those naming a global that runs code when read (an
  // enum member is rebuilt through builtins.getattr).
  Value::List others(objects.asList().begin() + 1, objects.asList().end());
  // The first [0] selects the positional arguments and the second the only one of them, the tuple
  // that was sent.
  EXPECT_TRUE(sameValue(device.call("echo", {Value::tuple(others)})[0][0], Value::tuple(others)));
  try {
    // The refusal is a PickleError rather than a RemoteError, so it does not come from the server.
    // ADD_FAILURE is used instead of FAIL so that the check of the connection below still runs.
    device.call("echo", {objects});
    ADD_FAILURE() << "the enum member was sent";
  } catch (const PickleError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("builtins.getattr"));
  }
  EXPECT_EQ(device.call("echo", {1})[0], Value::tuple({1}));  // the connection is still usable
}

TEST_P(PythonDeviceServer, NumpyArraysOfSeveralTypesAndShapes) {
  Value arrays = proxy().call("make", {"arrays"});
  auto get = [&](const char* key) { return arrays.get(Value(key))->asArray(); };
  std::vector<int64_t> up(12), down(12);
  // Unsigned arrays count 0 to 11 and signed ones 0 to -11, so a signed type read as unsigned, or
  // the reverse, cannot pass unnoticed.
  for (int i = 0; i < 12; ++i) up[i] = i, down[i] = -i;
  struct Case {
    const char* key;
    DType dtype;
  } integers[] = {{"u1", DType::UInt8}, {"i1", DType::Int8}, {"u2", DType::UInt16}, {"i2", DType::Int16},
                  {"u4", DType::UInt32}, {"i4", DType::Int32}, {"u8", DType::UInt64}, {"i8", DType::Int64}};
  for (const auto& c : integers) {
    SCOPED_TRACE(c.key);
    auto a = get(c.key);
    EXPECT_EQ(a->dtype, c.dtype);
    EXPECT_EQ(a->shape, (std::vector<int64_t>{3, 4}));
    std::vector<int64_t> got;
    for (size_t i = 0; i < 12; ++i) {
      // Each element is read with its exact type and then widened to int64_t, which lets one
      // comparison serve all eight types. Narrowing uint64_t is harmless for values up to 11.
      switch (c.dtype) {
        case DType::UInt8: got.push_back(elements<uint8_t>(*a)[i]); break;
        case DType::Int8: got.push_back(elements<int8_t>(*a)[i]); break;
        case DType::UInt16: got.push_back(elements<uint16_t>(*a)[i]); break;
        case DType::Int16: got.push_back(elements<int16_t>(*a)[i]); break;
        case DType::UInt32: got.push_back(elements<uint32_t>(*a)[i]); break;
        case DType::Int32: got.push_back(elements<int32_t>(*a)[i]); break;
        case DType::UInt64: got.push_back(static_cast<int64_t>(elements<uint64_t>(*a)[i])); break;
        default: got.push_back(elements<int64_t>(*a)[i]); break;
      }
    }
    // The key's first letter chooses the expectation: element 5 of "u2" must be 5 and element 5 of
    // "i2" must be -5.
    EXPECT_EQ(got, c.key[0] == 'u' ? up : down);
  }
  EXPECT_EQ(elements<float>(*get("f4"))[11], -11.0f);
  EXPECT_EQ(elements<double>(*get("f8"))[3], -3.0);
  EXPECT_EQ(get("b1")->dtype, DType::Bool);
  // Read as uint8_t because elements<bool> would need the address of a vector<bool> element, which
  // does not exist.
  EXPECT_EQ(elements<uint8_t>(*get("b1")), (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_TRUE(get(">i4")->bigEndian);
  EXPECT_EQ(elements<int32_t>(*get(">i4")), (std::vector<int32_t>{1, -2, 3}));
  EXPECT_EQ(elements<double>(*get(">f8")), (std::vector<double>{0.5, -1.25}));
  EXPECT_EQ(elements<uint16_t>(*get("fortran")), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(get("noncontig")->shape, (std::vector<int64_t>{3, 2}));
  // Matches columns 1 and 0, in that order, of a 3 by 4 array counting from 0. The received buffer
  // must hold just those six elements packed row by row, with no gaps left from the larger array.
  EXPECT_EQ(elements<uint16_t>(*get("noncontig")), (std::vector<uint16_t>{1, 0, 5, 4, 9, 8}));
  EXPECT_TRUE(get("zerod")->shape.empty());
  // An empty shape still means one element, as the product of no dimensions is 1, whereas the (0,
  // 3) array below has none.
  EXPECT_EQ(elements<double>(*get("zerod")), (std::vector<double>{5.0}));
  EXPECT_EQ(get("empty")->shape, (std::vector<int64_t>{0, 3}));
  EXPECT_EQ(get("cube")->shape, (std::vector<int64_t>{2, 3, 4}));
  // Element 23 is the last of 2 * 3 * 4 = 24, and 23 / 4 = 5.75 is exact in a float, so plain
  // equality is enough.
  EXPECT_EQ(elements<float>(*get("cube"))[23], 23 / 4.0f);
}

// All calls but the one to an unknown object go through the same proxy, so each failure also tests
// that the previous one left the connection in working order.
TEST_P(PythonDeviceServer, RemoteErrorsCarryTheirTrace) {
  Proxy device = proxy();
  try {
    device.call("fail");
    FAIL() << "no error";
  } catch (const RemoteError& e) {
    EXPECT_EQ(e.remoteClass(), "builtins.ValueError");
    EXPECT_EQ(e.remoteMessage(), "bad value 42");
    EXPECT_THAT(e.remoteTraceback(), HasSubstr("in fail"));
    EXPECT_THAT(e.remoteTraceback(), HasSubstr("ValueError: bad value 42"));
  }
  try {
    device.call("fail_custom");
    FAIL() << "no error";
  } catch (const RemoteError& e) {
    EXPECT_EQ(e.remoteClass(), "__main__.DeviceError");
    EXPECT_EQ(e.remoteMessage(), "camera not ready");
    // The attributes set on the Python exception travel with it and are reached through the
    // exception value, not through the message.
    EXPECT_EQ(*asRemoteException(e.exception())->attributes.find(Value("code")), Value(17));
  }
  try {
    device.call("nosuch_method");
    FAIL() << "no error";
  } catch (const RemoteError& e) {
    EXPECT_EQ(e.remoteClass(), "builtins.AttributeError");
  }
  try {
    // The port is that of the running server and only the object name is wrong, so the error comes
    // from the remote daemon and not from a failed connection.
    Proxy(Uri{"nosuch", "127.0.0.1", peer().port()}, 30).call("ret_int");
    FAIL() << "no error";
  } catch (const RemoteError& e) {
    EXPECT_EQ(e.remoteClass(), "Pyro4.errors.DaemonError");
    EXPECT_EQ(e.remoteMessage(), "unknown object");
  }
  // The connection stays usable, properties included.
  EXPECT_EQ(device.getAttribute("temperature"), Value(21.5));
  // This changes the shared server. The read above counts on the initial 21.5, so no other test of
  // this suite may set temperature.
  device.setAttribute("temperature", -20.5);
  EXPECT_EQ(device.getAttribute("temperature"), Value(-20.5));
  EXPECT_EQ(device.call("ret_int"), Value(42));
}

TEST_P(PythonDeviceServer, AsynchronousCalls) {
  Proxy device = proxy();
  CallFuture future = device.callAsync("sleep", {0.05});
  std::mutex m;
  std::condition_variable cv;
  Value seen;
  bool called = false;
  // The callback captures locals by reference and may run on another thread, so the test must not
  // return before it has run, and seen and called are touched only under m.
  future.then([&](const Value& v) {
    std::lock_guard lock(m);
    seen = v;
    called = true;
    cv.notify_all();
  });
  EXPECT_TRUE(future.wait(30));
  EXPECT_EQ(future.value(), Value(0.05));
  std::unique_lock lock(m);
  // A finished wait() on the future does not prove that the callback has run, hence this second
  // wait. The predicate covers a callback that came before the wait began.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return called; }));
  EXPECT_EQ(seen, Value(0.05));
}

// Uses a server of its own, so the call still sleeping there cannot delay tests that share one.
TEST(PythonDeviceServerOnItsOwn, TimeOutAgainstASlowMethod) {
  PythonPeer peer({"serve"});
  Proxy device(peer.uri(), 0.1);
  EXPECT_THROW(device.call("sleep", {0.5}), CallTimeoutError);
  // The reply to sleep may still turn up after the timeout; the next call must return 42 and not
  // that late 0.5. The longer timeout keeps this call from expiring while the server is busy.
  device.setTimeout(30);
  EXPECT_EQ(device.call("ret_int"), Value(42));  // on a new connection
}

TEST(PythonDeviceServerOnItsOwn, AKilledServerIsALostConnection) {
  PythonPeer peer({"serve"});
  Proxy device(peer.uri(), 30);
  // A completed call first makes sure that the kill hits an established connection.
  EXPECT_EQ(device.call("ret_int"), Value(42));
  peer.kill();
  EXPECT_THROW(device.call("ret_int"), ConnectionLostError);
  // A second call, made once the loss is already known, must fail with the same error type.
  EXPECT_THROW(device.call("ret_int"), ConnectionLostError);
}

// Here the roles are doubled: while our proxy waits in a call to the Python server, that server
// calls a listener in our daemon.
TEST(PythonCallsOurDaemon, ReceiveDataGetsTheExactFrame) {
  // The mutex and the vector are declared before the daemon so that they outlive it, as the
  // listener's handler holds references to both.
  std::mutex m;
  std::vector<Value> received;
  Daemon daemon;
  RemoteObject listener;
  listener.methods["receiveData"] = [&](const Value::List& args, const Value::Map&) {
    std::lock_guard lock(m);
    received.push_back(Value::tuple(args));
    return Value();
  };
  daemon.registerObject("kel", listener);
  daemon.start();

  PythonPeer peer({"serve"});
  Proxy device(peer.uri(), 60);
  // Asks for two frames of 2048 by 2048, but the returned sum covers one frame only.
  Value sum = device.call("push", {daemon.uriFor("kel"), 2, 2048, 2048});
  std::vector<uint16_t> expected = testFrame(2048, 2048);
  // The frame holds each 16-bit value 64 times, giving 64 * 2147450880 = 137436856320, which is
  // too large for 32 bits.
  uint64_t expectedSum = 0;
  for (uint16_t p : expected) expectedSum += p;
  EXPECT_EQ(sum.asInt(), static_cast<int64_t>(expectedSum));

  // Nothing waits between this call and the count below, so the test relies on both push calls
  // returning only after the listener has been called.
  device.call("push_error", {daemon.uriFor("kel")});

  std::lock_guard lock(m);
  ASSERT_EQ(received.size(), 3u);
  for (int n = 0; n < 2; ++n) {
    const auto& frame = received[n][0].asArray();
    EXPECT_EQ(frame->dtype, DType::UInt16);
    EXPECT_EQ(frame->shape, (std::vector<int64_t>{2048, 2048}));
    // Fatal because the memcmp below reads this many bytes, 2048 * 2048 * 2 = 8388608, from both
    // buffers.
    ASSERT_EQ(frame->nbytes(), expected.size() * 2);
    EXPECT_EQ(std::memcmp(frame->data, expected.data(), frame->nbytes()), 0);
    // The second argument tells the frames apart, 1700000000.25 and 1700000001.25, and so checks
    // their order. Quarters are exact in a double, so equality holds.
    EXPECT_EQ(received[n][1], Value(1700000000.25 + n));
  }
  // An exception passed as an argument arrives as an ordinary value and is not thrown in the
  // handler.
  auto error = asRemoteException(received[2][0]);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->className(), "__main__.DeviceError");
  EXPECT_EQ(*error->attributes.find(Value("code")), Value(3));
}

}  // namespace
}  // namespace vantrel::remote
