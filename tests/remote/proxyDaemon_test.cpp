// Our proxy against our daemon over loopback: values both ways, failures of every kind,
// asynchronous calls, and a daemon that survives bad peers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "tests/remote/compressedPickle.h"
#include "vantrel/remote/daemon.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/messageIo.h"
#include "vantrel/remote/pickledObject.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/clock.h"

namespace vantrel::remote {
namespace {

using ::testing::HasSubstr;

Value image(int64_t rows, int64_t columns) {
  std::byte* data = nullptr;
  auto a = NdArray::zeros(DType::UInt16, {rows, columns}, &data);
  auto* px = reinterpret_cast<uint16_t*>(data);
  for (size_t i = 0; i < a->count(); ++i) px[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  return Value(std::shared_ptr<const NdArray>(a));
}

class ProxyDaemonTest : public ::testing::Test {
 protected:
  ProxyDaemonTest() {
    RemoteObject device;
    device.methods["echo"] = [](const Value::List& args, const Value::Map& kwargs) {
      return Value::tuple({Value::tuple(args), Value(kwargs)});
    };
    device.methods["receiveData"] = [this](const Value::List& args, const Value::Map&) {
      std::lock_guard lock(mutex_);
      received_.push_back(Value::tuple(args));
      changed_.notify_all();
      return Value();
    };
    device.methods["fail"] = [](const Value::List&, const Value::Map&) -> Value {
      throw RemoteError("builtins.ValueError", "bad value 42", "");
    };
    device.methods["block"] = [this](const Value::List&, const Value::Map&) {
      std::unique_lock lock(mutex_);
      ++blocked_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      return Value("released");
    };
    device.methods["meet"] = [this](const Value::List&, const Value::Map&) {
      // Returns only once two calls are inside at the same time.
      std::unique_lock lock(mutex_);
      ++meeting_;
      changed_.notify_all();
      bool met = changed_.wait_for(lock, std::chrono::seconds(20), [&] { return meeting_ >= 2; });
      return Value(met);
    };
    device.oneway.insert("receiveData");
    daemon_.registerObject("device", device);
    daemon_.start();
  }
  ~ProxyDaemonTest() override {
    release();
    daemon_.shutdown();
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  template <class P>
  void waitUntil(P done) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(20), done));
  }

  Daemon daemon_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Value> received_;
  int blocked_ = 0;
  int meeting_ = 0;
  bool released_ = false;
};

TEST_F(ProxyDaemonTest, ValuesTravelBothWays) {
  Proxy proxy(daemon_.uriFor("device"), 10);
  Value args[] = {Value(), true, 42, -7, Value(Decimal(mpz_class("18446744073709551616"), 0)), 0.1, "héllo ✓",
                  Value(Bytes{std::string("\x00\xff", 2)}), Value::tuple({1, "two", 3.0}), Value::list({1, Value::list({})}),
                  Value::map({{"roi", Value::tuple({0, 0, 512, 512})}, {"binning", Value::list({1, 1})}}),
                  image(4, 3), makeException("builtins.RuntimeError", "as a value")};
  for (const Value& arg : args) {
    SCOPED_TRACE(arg.repr());
    Value back = proxy.call("echo", {arg}, {{Value("key"), arg}});
    EXPECT_TRUE(sameValue(back[0][0], arg));
    EXPECT_TRUE(sameValue(*back[1].get(Value("key")), arg));
  }
}

TEST_F(ProxyDaemonTest, LargeImagesArriveWholeAndAligned) {
  Proxy proxy("device", "127.0.0.1", daemon_.port(), 10);
  Value frame = image(2048, 2048);
  proxy.call("receiveData", {frame, 1700000000.25});
  std::lock_guard lock(mutex_);
  ASSERT_EQ(received_.size(), 1u);
  const auto& got = received_[0][0].asArray();
  EXPECT_TRUE(sameValue(received_[0][0], frame));
  EXPECT_NE(got->data, frame.asArray()->data);
  // The pixels were used where the message landed, at an address fit for any element type.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(got->data) % 16, 0u);
  EXPECT_EQ(received_[0][1], Value(1700000000.25));
}

TEST_F(ProxyDaemonTest, RemoteFailuresCarryClassMessageAndTrace) {
  Proxy proxy(daemon_.uriFor("device"), 10);
  try {
    proxy.call("fail");
    FAIL() << "no error";
  } catch (const RemoteError& e) {
    EXPECT_EQ(e.remoteClass(), "builtins.ValueError");
    EXPECT_EQ(e.remoteMessage(), "bad value 42");
    EXPECT_THAT(e.remoteTraceback(), HasSubstr("device.fail"));
    EXPECT_STREQ(e.what(), "ValueError: bad value 42");
  }
  EXPECT_TRUE(proxy.connected());  // a remote exception leaves the connection in step
  try {
    Proxy(daemon_.uriFor("nosuch"), 10).call("echo");
    FAIL() << "no error";
  } catch (const RemoteError& e) {
    EXPECT_EQ(e.remoteClass(), "Pyro4.errors.DaemonError");
  }
}

TEST_F(ProxyDaemonTest, TimeOutThenCarryOn) {
  Proxy proxy(daemon_.uriFor("device"), 0.1);
  EXPECT_THROW(proxy.call("block"), CallTimeoutError);
  EXPECT_FALSE(proxy.connected());
  waitUntil([&] { return blocked_ == 1; });
  release();
  proxy.setTimeout(10);
  EXPECT_EQ(proxy.call("echo", {1})[0], Value::tuple({1}));
}

TEST_F(ProxyDaemonTest, ACallEndsAtItsOwnDeadlineOnAConnectionThatWaitedForEver) {
  // The connection's socket has waited without a time-out so far; a call with a deadline must
  // bring its own (were it kept, this call would wait for ever).
  Proxy proxy(daemon_.uriFor("device"), 0);
  EXPECT_EQ(proxy.call("echo", {1})[0], Value::tuple({1}));
  EXPECT_THROW(proxy.callWithin(0.1, "block"), CallTimeoutError);
  waitUntil([&] { return blocked_ == 1; });
  release();
  EXPECT_EQ(proxy.call("echo", {2})[0], Value::tuple({2}));  // on a new connection
}

TEST_F(ProxyDaemonTest, LostAndRefusedConnections) {
  Proxy proxy(daemon_.uriFor("device"), 10);
  proxy.call("echo");
  daemon_.shutdown();
  EXPECT_THROW(proxy.call("echo"), ConnectionLostError);
  EXPECT_THROW(proxy.call("echo"), ConnectionLostError);  // reconnecting is refused
}

TEST_F(ProxyDaemonTest, AsynchronousCalls) {
  Proxy proxy(daemon_.uriFor("device"), 10);
  CallFuture blocked = proxy.callAsync("block");
  waitUntil([&] { return blocked_ == 1; });
  EXPECT_FALSE(blocked.ready());
  std::promise<Value> then;
  blocked.then([&](const Value& v) { then.set_value(v); });
  // The proxy itself stays free: the asynchronous call runs on a connection of its own.
  EXPECT_EQ(proxy.call("echo", {2})[0], Value::tuple({2}));
  release();
  EXPECT_TRUE(blocked.wait(20));
  EXPECT_EQ(blocked.value(), Value("released"));
  EXPECT_EQ(then.get_future().get(), Value("released"));

  CallFuture failed = proxy.callAsync("fail");
  std::promise<std::string> error;
  failed.then(nullptr, [&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const RemoteError& r) {
      error.set_value(r.remoteClass());
    }
  });
  EXPECT_THROW(failed.value(), RemoteError);
  EXPECT_EQ(error.get_future().get(), "builtins.ValueError");
  // A callback added after completion runs at once.
  bool late = false;
  failed.then(nullptr, [&](std::exception_ptr) { late = true; });
  EXPECT_TRUE(late);
}

TEST_F(ProxyDaemonTest, ConnectionsAreServedConcurrently) {
  Proxy first(daemon_.uriFor("device"), 30), second(daemon_.uriFor("device"), 30);
  auto a = std::async(std::launch::async, [&] { return first.call("meet"); });
  auto b = std::async(std::launch::async, [&] { return second.call("meet"); });
  EXPECT_EQ(a.get(), Value(true));
  EXPECT_EQ(b.get(), Value(true));
}

TEST_F(ProxyDaemonTest, OnewayCallsReturnAtOnce) {
  Proxy proxy(daemon_.uriFor("device"), 10);
  proxy.callOneway("receiveData", {"done"});
  waitUntil([&] { return !received_.empty(); });
  EXPECT_EQ(received_[0][0], Value("done"));
  EXPECT_EQ(proxy.call("echo", {3})[0], Value::tuple({3}));  // still in step
}

TEST_F(ProxyDaemonTest, BadPeersAreRefusedAndTheDaemonGoesOn) {
  struct Case {
    const char* what;
    bool handshakeFirst;
    std::string bytes;
    bool expectConnectFail;
  } cases[] = {
      {"garbage first", false, std::string(24, 'x'), true},
      {"HTTP request", false, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"truncated header then close", false, "PYRO\x00\x30", false},
      {"garbage after the handshake", true, std::string(24, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TcpSocket raw = TcpSocket::connect("127.0.0.1", daemon_.port(), deadlineIn(10));
    MessageReader reader(raw);
    if (c.handshakeFirst) {
      writeMessage(raw, makeMessage(MessageType::Connect, 0, 0, Value::map({{"handshake", "hello"}})), deadlineIn(10));
      EXPECT_TRUE(reader.read(deadlineIn(10)).is(MessageType::ConnectOk));
    }
    raw.sendAll(c.bytes.data(), c.bytes.size(), deadlineIn(10));
    if (!c.expectConnectFail) raw.shutdown();  // a peer that stops mid-message
    if (c.expectConnectFail) {
      Message fail = reader.read(deadlineIn(10));
      EXPECT_TRUE(fail.is(MessageType::ConnectFail));
      EXPECT_THAT(connectFailReason(fail), HasSubstr("invalid data"));
    }
    char byte;
    EXPECT_THROW(raw.recvExact(&byte, 1, deadlineIn(10)), ConnectionLostError);  // closed by the daemon
  }
  EXPECT_EQ(Proxy(daemon_.uriFor("device"), 10).call("echo", {4})[0], Value::tuple({4}));
}

TEST(Daemon, BindsToLoopbackAndLimitsConnections) {
  Daemon::Options options;
  options.maxConnections = 1;
  Daemon daemon(options);
  RemoteObject object;
  object.methods["ping"] = [](const Value::List&, const Value::Map&) { return Value("pong"); };
  daemon.registerObject("kel", object);
  daemon.start();
  EXPECT_EQ(daemon.host(), "127.0.0.1");
  EXPECT_EQ(daemon.uriFor("kel"), fmt::format("PYRO:kel@127.0.0.1:{}", daemon.port()));
  Proxy first(daemon.uriFor("kel"), 10);
  EXPECT_EQ(first.call("ping"), Value("pong"));
  try {
    Proxy(daemon.uriFor("kel"), 10).call("ping");
    FAIL() << "second connection accepted";
  } catch (const CommunicationError& e) {
    EXPECT_THAT(e.what(), HasSubstr("no free workers"));
  }
  first.close();
  // The first connection's thread ends once it sees the close.
  for (int attempt = 0;; ++attempt) {
    try {
      EXPECT_EQ(Proxy(daemon.uriFor("kel"), 10).call("ping"), Value("pong"));
      break;
    } catch (const CommunicationError&) {
      ASSERT_LT(attempt, 1000);
      std::this_thread::yield();
    }
  }
}

TEST(Daemon, IdleConnectionsLeaveRoomForClients) {
  Daemon daemon;
  RemoteObject object;
  object.methods["ping"] = [](const Value::List&, const Value::Map&) { return Value("pong"); };
  daemon.registerObject("kel", object);
  daemon.start();
  std::vector<TcpSocket> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(TcpSocket::connect("127.0.0.1", daemon.port(), deadlineIn(10)));
  std::vector<std::unique_ptr<Proxy>> quiet;  // connected once, then idle
  for (int i = 0; i < 50; ++i) {
    quiet.push_back(std::make_unique<Proxy>(daemon.uriFor("kel"), 10));
    ASSERT_EQ(quiet.back()->call("ping"), Value("pong"));
  }
  EXPECT_EQ(Proxy(daemon.uriFor("kel"), 10).call("ping"), Value("pong"));
  for (auto& p : quiet) EXPECT_EQ(p->call("ping"), Value("pong"));
}

TEST(Daemon, ClosesConnectionsWithoutHandshakeButNeverIdleOnes) {
  auto manual = std::make_shared<ManualClock>();
  setClock(manual);
  struct Restore {
    ~Restore() { setClock(nullptr); }
  } restore;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Value> received;
  Daemon daemon;
  RemoteObject object;
  object.methods["receiveData"] = [&](const Value::List& args, const Value::Map&) {
    std::lock_guard lock(mutex);
    received.push_back(args.at(0));
    arrived.notify_all();
    return Value();
  };
  daemon.registerObject("kel", object);
  daemon.start();
  Proxy deviceServer(daemon.uriFor("kel"), 10);  // its call-back connection
  deviceServer.call("receiveData", {"before"});
  TcpSocket silent = TcpSocket::connect("127.0.0.1", daemon.port(), deadlineIn(10));
  // Served only once the daemon has taken every earlier connection, the silent one included.
  EXPECT_EQ(Proxy(daemon.uriFor("kel"), 10).call("receiveData", {"probe"}), Value());

  manual->advanceSeconds(8 * 3600);
  char byte;
  EXPECT_THROW(silent.recvExact(&byte, 1, deadlineIn(20)), ConnectionLostError);
  // The idle connection is still open: a call on a closed one would fail with ConnectionLostError.
  deviceServer.call("receiveData", {"after eight hours"});
  std::unique_lock lock(mutex);
  EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return received.size() == 3; }));
  EXPECT_EQ(received.back(), Value("after eight hours"));
}

TEST(Proxy, RefusesRepliesThatInflatePastItsLimit) {
  TcpSocket listener = TcpSocket::listen("127.0.0.1", 0);
  uint16_t port = listener.localPort();
  // A hostile server: a few hundred kilobytes that inflate to just over 256 MiB.
  auto server = std::async(std::launch::async, [&] {
    try {
      TcpSocket peer = listener.accept();
      MessageReader reader(peer);
      reader.read(deadlineIn(30));
      writeMessage(peer, makeMessage(MessageType::ConnectOk, 0, 0, Value("hello")), deadlineIn(30));
      Message call = reader.read(deadlineIn(30));
      EncodedPickle bomb;
      uint32_t n = (256u << 20) + 1;
      bomb.parts.push_back(SharedBytes::adopt(test::deflateWithZeros("\x80\x02" + test::pickleBytesHeader(n), n, ".")));
      writeMessage(peer, makeMessage(MessageType::Result, flags::COMPRESSED, call.seq, std::move(bomb)), deadlineIn(30));
      reader.read(deadlineIn(30));  // until the proxy closes
    } catch (const std::exception&) {
    }
  });
  Proxy proxy("get_image", "127.0.0.1", port, 60);
  try {
    proxy.call("get_image");
    ADD_FAILURE() << "the reply was accepted";
  } catch (const ProtocolError& e) {
    EXPECT_THAT(e.what(), HasSubstr("exceeds the limit of 268435456 bytes"));
  }
  EXPECT_FALSE(proxy.connected());
  server.get();
}

TEST(Daemon, AServedMethodMayShutItsDaemonDown) {
  auto daemon = std::make_shared<Daemon>();
  RemoteObject object;
  object.methods["stop"] = [daemon](const Value::List&, const Value::Map&) {
    daemon->shutdown();
    return Value("stopping");
  };
  daemon->registerObject("kel", object);
  daemon->start();
  Proxy proxy(daemon->uriFor("kel"), 10);
  EXPECT_THROW(proxy.call("stop"), ConnectionLostError);  // the reply cannot leave a closed connection
  daemon->registerObject("kel", {});  // drops the method's reference to the daemon
}

TEST(Uri, ParsesTheLibraryForms) {
  EXPECT_EQ(Uri::parse("PYRO:listener@127.0.0.1:7701"), (Uri{"listener", "127.0.0.1", 7701}));
  EXPECT_EQ(Uri::parse("pyro:obj@[::1]:7701"), (Uri{"obj", "::1", 7701}));
  EXPECT_EQ(Uri::parse("PYRO:kel@camera-host.lab:8000").host, "camera-host.lab");
  EXPECT_EQ((Uri{"obj", "::1", 7701}).str(), "PYRO:obj@[::1]:7701");
  for (const char* bad : {"", "listener@127.0.0.1:7701", "PYRO:listener@127.0.0.1", "PYRO:@host:1", "PYRO:a b@host:1",
                          "PYRO:obj@host:0", "PYRO:obj@host:65536", "PYRO:obj@host:12x", "PYRONAME:obj", "PYRO:obj@:1",
                          "PYRO:obj@./u:/tmp/sock", "PYRO:obj@[::1:7701"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Uri::parse(bad), std::invalid_argument);
  }
}

}  // namespace
}  // namespace vantrel::remote
