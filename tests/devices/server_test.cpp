/*
 * Checks how a server device makes local callbacks callable over the network. Registering a
 * receiver returns a URI; a call to that URI runs the callback, and unregistering ends the
 * registration. The first test goes through the ordinary proxy, the second speaks the message
 * protocol by hand to send compressed calls, and the last one covers the size limit's
 * configuration. Registrations are undone before a test returns, because the callbacks write to
 * its local promises.
 */
#include "vantrel/devices/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "tests/remote/compressedPickle.h"
#include "vantrel/remote/messageIo.h"
#include "vantrel/remote/pickledObject.h"
#include "vantrel/remote/proxy.h"

using namespace vantrel;

TEST(VantrelServer, ServesEachReceiverOnTheNextPortAndSwallowsItsFailures) {
  auto server = std::make_shared<VantrelServer>("server", DeviceConfigMap{});
  auto handler = std::static_pointer_cast<ServerHandler>(server->getHandlers().at(0));
  EXPECT_EQ(handler->name, "Vantrel server");

  // The promise carries the arguments from the callback to the test, and get() waits until they
  // are there. It can be set only once, so this receiver must be called a single time.
  std::promise<Value::List> received;
  auto receiver = std::make_shared<std::function<void(const Value::List&)>>(
      [&](const Value::List& args) { received.set_value(args); });
  std::string uri = handler->registerReceiver(receiver);
  EXPECT_EQ(uri, "PYRO:kel@127.0.0.1:7701");
  remote::Proxy proxy(uri, 5.0);
  proxy.call("receiveData", {Value("image"), 1.5});
  EXPECT_EQ(received.get_future().get(), (Value::List{"image", 1.5}));

  auto failing = std::make_shared<std::function<void(const Value::List&)>>(
      [](const Value::List&) { throw std::runtime_error("broken receiver"); });
  // The address is given explicitly here and left to its default above; both lead to 127.0.0.1.
  // The port moves on by one because the first receiver is still registered.
  std::string second = handler->registerReceiver(failing, std::string("127.0.0.1"));
  EXPECT_EQ(second, "PYRO:kel@127.0.0.1:7702");
  remote::Proxy other(second, 5.0);
  EXPECT_EQ(other.call("receiveData", {1}), Value());  // the caller sees success

  handler->unregisterReceiver(receiver);
  handler->unregisterReceiver(receiver);  // unknown now: nothing happens
  handler->unregisterReceiver(failing);
}

// Calls sent compressed are refused once they inflate past the "server" section's
// maxmessagesize (default 256 MiB), before the receiver sees them.
TEST(VantrelServer, RefusesCallsThatInflatePastTheMessageLimit) {
  // The sizes sit around the limits: 268435457 bytes is one more than the default of 256 MiB,
  // 2097152 is twice the configured 1048576, and 524288 is half of it.
  struct Case {
    const char* what;
    DeviceConfigMap config;
    uint32_t bytes;
    const char* refusal;  // null: delivered
  } cases[] = {
      {"default limit", {}, (256u << 20) + 1, "exceeds the limit of 268435456 bytes"},
      {"configured limit", {{"maxmessagesize", Value("1048576")}}, 2u << 20, "exceeds the limit of 1048576 bytes"},
      {"under the configured limit", {{"maxmessagesize", Value("1048576")}}, 512u << 10, nullptr},
  };
  int host = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each server starts at port 7701: one loopback address each.
    std::string address = fmt::format("127.0.0.{}", ++host);
    auto server = std::make_shared<VantrelServer>("server", c.config);
    auto handler = std::static_pointer_cast<ServerHandler>(server->getHandlers().at(0));
    std::promise<size_t> received;
    auto receiver = std::make_shared<std::function<void(const Value::List&)>>(
        [&](const Value::List& args) { received.set_value(args.at(0).asBytes().data.size()); });
    remote::Uri uri = remote::Uri::parse(handler->registerReceiver(receiver, address));

    // A plain socket is used so that the test can choose the message flags and the compressed body
    // itself.
    remote::TcpSocket socket = remote::TcpSocket::connect(uri.host, uri.port, remote::deadlineIn(30));
    remote::MessageReader reader(socket);
    // The handshake has to be answered with ConnectOk before a call is sent.
    remote::writeMessage(socket, remote::makeMessage(remote::MessageType::Connect, 0, 0, Value::map({{"handshake", "hello"}})),
                         remote::deadlineIn(30));
    ASSERT_TRUE(reader.read(remote::deadlineIn(30)).is(remote::MessageType::ConnectOk));
    remote::EncodedPickle call;
    // The object id taken from the URI addresses the call to the receiver registered above.
    call.parts.push_back(remote::SharedBytes::adopt(remote::test::compressedReceiveData(uri.objectId, c.bytes)));
    remote::writeMessage(socket, remote::makeMessage(remote::MessageType::Invoke, remote::flags::COMPRESSED, 1, std::move(call)),
                         remote::deadlineIn(30));
    remote::Message reply = reader.read(remote::deadlineIn(60));
    EXPECT_EQ(reply.hasFlag(remote::flags::EXCEPTION), c.refusal != nullptr);
    if (c.refusal) {
      auto e = remote::asRemoteException(remote::decodePayload(reply));
      ASSERT_TRUE(e);
      EXPECT_THAT(e->message(), ::testing::HasSubstr(c.refusal));
    } else {
      // Asked for only when delivery is expected: after a refusal the promise is never set, and
      // get() would wait forever.
      EXPECT_EQ(received.get_future().get(), c.bytes);
    }
    handler->unregisterReceiver(receiver);
  }
}

TEST(VantrelServer, RefusesAMessageLimitThatIsNotASize) {
  // Zero, a negative number, plain text, and 2 to the power of 32, one more than an unsigned
  // 32-bit number can hold.
  for (const char* text : {"0", "-5", "lots", "4294967296"}) {
    SCOPED_TRACE(text);
    try {
      VantrelServer("server", DeviceConfigMap{{"maxmessagesize", Value(text)}});
      // Reached only if the constructor accepts the value. An exception of another type is not
      // caught here and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("maxmessagesize"));
    }
  }
}
