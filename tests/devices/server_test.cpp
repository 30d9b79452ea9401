#include "vantrel/devices/server.h"

#include <gtest/gtest.h>

#include <future>

#include "vantrel/remote/proxy.h"

using namespace vantrel;

TEST(VantrelServer, ServesEachReceiverOnTheNextPortAndSwallowsItsFailures) {
  auto server = std::make_shared<VantrelServer>("server", DeviceConfigMap{});
  auto handler = std::static_pointer_cast<ServerHandler>(server->getHandlers().at(0));
  EXPECT_EQ(handler->name, "Vantrel server");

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
  std::string second = handler->registerReceiver(failing, std::string("127.0.0.1"));
  EXPECT_EQ(second, "PYRO:kel@127.0.0.1:7702");
  remote::Proxy other(second, 5.0);
  EXPECT_EQ(other.call("receiveData", {1}), Value());  // the caller sees success

  handler->unregisterReceiver(receiver);
  handler->unregisterReceiver(receiver);  // unknown now: nothing happens
  handler->unregisterReceiver(failing);
}
