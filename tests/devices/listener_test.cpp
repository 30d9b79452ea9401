// Listener and Connection between a device server (our own daemon standing in for one) and the
// data server: what the device server is told, what gets served, and what is left behind when
// something fails.
#include "vantrel/devices/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "tests/remote/dataServerStandIn.h"
#include "vantrel/devices/connection.h"
#include "vantrel/remote/daemon.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/proxy.h"

namespace vantrel {
namespace {

using remote::Daemon;
using remote::Proxy;
using remote::RemoteObject;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A device server with one object, "device", that keeps the client URIs it is given and calls
// the last one back on request, as a camera server does with its images.
class FakeDeviceServer {
 public:
  FakeDeviceServer() {
    RemoteObject object;
    object.methods["receiveClient"] = [this](const Value::List& args, const Value::Map&) {
      std::lock_guard lock(mutex_);
      if (refuse_) throw remote::RemoteError("builtins.RuntimeError", "server busy", "");
      clients_.push_back(args.at(0));
      return Value();
    };
    daemon_.registerObject("device", object);
    daemon_.start();
  }
  std::string uri() const { return daemon_.uriFor("device"); }
  uint16_t port() const { return daemon_.port(); }
  std::vector<Value> clients() {
    std::lock_guard lock(mutex_);
    return clients_;
  }
  void refuse(bool on) {
    std::lock_guard lock(mutex_);
    refuse_ = on;
  }
  // Calls receiveData on the last client URI given, as the server's callbacks do.
  void send(Value::List args) {
    Value client = clients().back();
    Proxy(client.asString(), 10).call("receiveData", std::move(args));
  }

 private:
  Daemon daemon_;
  std::mutex mutex_;
  std::vector<Value> clients_;
  bool refuse_ = false;
};

// What a callback received.
struct Received {
  std::mutex mutex;
  std::vector<Value::List> calls;
  Listener::Callback callback() {
    return [this](const Value::List& args) {
      std::lock_guard lock(mutex);
      calls.push_back(args);
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

class CallbackConnections : public ::testing::Test {
 protected:
  test::DataServerStandIn dataServer;
  FakeDeviceServer deviceServer;
  std::shared_ptr<Proxy> proxy = std::make_shared<Proxy>(deviceServer.uri(), 10);
};

TEST_F(CallbackConnections, ListenerServesItsCallbackAndMovesItOnReconnect) {
  Received first, second;
  Listener listener(proxy, first.callback());
  EXPECT_FALSE(listener.isRegistered());
  listener.connect();
  EXPECT_TRUE(listener.isRegistered());
  ASSERT_EQ(deviceServer.clients().size(), 1u);
  EXPECT_THAT(deviceServer.clients()[0].asString(), MatchesRegex("PYRO:kel@127\\.0\\.0\\.1:[0-9]+"));
  deviceServer.send({"image", 1.5});
  ASSERT_EQ(first.count(), 1u);
  EXPECT_EQ(first.calls[0], (Value::List{"image", 1.5}));

  // A new callback replaces the old registration; the server is simply given the new URI.
  listener.connect(second.callback());
  EXPECT_EQ(dataServer.served(), 1u);
  auto clients = deviceServer.clients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_NE(clients[1], clients[0]);
  deviceServer.send({"done"});
  EXPECT_EQ(first.count(), 1u);
  ASSERT_EQ(second.count(), 1u);

  listener.disconnect();
  EXPECT_FALSE(listener.isRegistered());
  EXPECT_EQ(dataServer.served(), 0u);
  EXPECT_EQ(deviceServer.clients().back(), Value());
  listener.disconnect();  // not connected: nothing is called
  EXPECT_EQ(deviceServer.clients().size(), 3u);

  // Connecting again without a callback uses the stored one.
  listener.connect();
  deviceServer.send({"again"});
  EXPECT_EQ(second.count(), 2u);
  listener.disconnect();
}

TEST_F(CallbackConnections, ListenerWithoutCallbackRegistersNothing) {
  Listener listener(proxy);
  try {
    listener.connect();
    FAIL() << "connected without a callback";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No callback set.");
  }
  EXPECT_EQ(dataServer.registrations(), 0u);
  EXPECT_TRUE(deviceServer.clients().empty());
  EXPECT_FALSE(listener.isRegistered());
}

TEST_F(CallbackConnections, ListenerFailuresLeaveNothingServed) {
  Received received;
  Listener listener(proxy, received.callback());
  deviceServer.refuse(true);
  EXPECT_THROW(listener.connect(), remote::RemoteError);
  EXPECT_FALSE(listener.isRegistered());
  EXPECT_EQ(dataServer.registrations(), 1u);
  EXPECT_EQ(dataServer.served(), 0u);

  // A server that cannot be told to stop: reported on standard output, and the listener is
  // disconnected all the same.
  deviceServer.refuse(false);
  listener.connect();
  deviceServer.refuse(true);
  ::testing::internal::CaptureStdout();
  listener.disconnect();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Couldn't disconnect listener from " + deviceServer.uri() + ": server busy\n");
  EXPECT_FALSE(listener.isRegistered());
  EXPECT_EQ(dataServer.served(), 0u);
}

TEST_F(CallbackConnections, ConnectionMakesItsProxyAndConnects) {
  Received received;
  Connection connection("device", "127.0.0.1", deviceServer.port());
  EXPECT_FALSE(connection.getIsConnected());
  connection.disconnect();  // not connected: nothing is called
  EXPECT_TRUE(deviceServer.clients().empty());

  connection.connect(received.callback(), 2.5);
  EXPECT_TRUE(connection.getIsConnected());
  ASSERT_TRUE(connection.proxy());
  EXPECT_EQ(connection.proxy()->uri().str(), deviceServer.uri());
  EXPECT_EQ(connection.proxy()->timeout(), 2.5);
  deviceServer.send({"dsp done"});
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.calls[0], (Value::List{"dsp done"}));
  connection.connect(received.callback());  // again: the first registration goes
  EXPECT_EQ(dataServer.served(), 1u);
  deviceServer.send({"dsp done"});
  EXPECT_EQ(received.count(), 2u);

  connection.disconnect();
  EXPECT_FALSE(connection.getIsConnected());
  EXPECT_EQ(connection.proxy(), nullptr);
  EXPECT_EQ(dataServer.served(), 0u);
  EXPECT_EQ(deviceServer.clients().back(), Value());

  // The server cannot be told to stop: reported, and disconnected all the same.
  connection.connect(received.callback());
  deviceServer.refuse(true);
  ::testing::internal::CaptureStdout();
  connection.disconnect();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Couldn't disconnect from device: server busy\n");
  EXPECT_FALSE(connection.getIsConnected());
}

TEST_F(CallbackConnections, AConnectionThatFailsIsNotConnected) {
  Received received;
  struct Case {
    const char* what;
    std::string service;
    int port;
  } cases[] = {
      {"server refuses", "device", deviceServer.port()},
      {"unknown object", "nosuch", deviceServer.port()},
  };
  deviceServer.refuse(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connection connection(c.service, "127.0.0.1", c.port);
    EXPECT_ANY_THROW(connection.connect(received.callback()));
    EXPECT_FALSE(connection.getIsConnected());
    EXPECT_EQ(dataServer.served(), 0u);
  }
  EXPECT_EQ(dataServer.registrations(), 2u);
}

TEST(CallbackConnectionsWithoutDataServer, ConnectFailsClearly) {
  resetDepot();
  FakeDeviceServer deviceServer;
  Listener listener(std::make_shared<Proxy>(deviceServer.uri(), 10), [](const Value::List&) {});
  try {
    listener.connect();
    FAIL() << "connected without a data server";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("no data server"));
  }
  EXPECT_TRUE(deviceServer.clients().empty());
}

}  // namespace
}  // namespace vantrel
