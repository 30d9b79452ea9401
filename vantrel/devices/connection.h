#pragma once
// A callback connection to a named object of a device server: makes the proxy from the
// service (object) name, address and port, serves the callback through the data server, and
// gives its URI to the device server with receiveClient. Connect and disconnect are
// serialised.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vantrel/handlers/server.h"
#include "vantrel/util/value.h"

namespace vantrel {

namespace remote {
class Proxy;
}

class Connection {
 public:
  using Callback = std::function<void(const Value::List& args)>;

  // `localIp`: the address to serve the callback on, when not the data server's own.
  Connection(std::string serviceName, std::string ipAddress, int port,
             std::optional<std::string> localIp = std::nullopt);

  // Connects with a proxy whose every call times out after `timeout` seconds. A connection
  // made before is replaced (its callback unregistered). On failure nothing stays registered
  // and the connection is not made.
  void connect(Callback callback, double timeout = 5);
  // When connected: unregisters the callback, tells the device server to stop calling (a
  // failure there is printed, not thrown) and drops the proxy.
  void disconnect();
  bool getIsConnected() const;
  // The proxy while connected (null otherwise), for the driver's own calls.
  std::shared_ptr<remote::Proxy> proxy() const;

  const std::string serviceName;
  const std::string ipAddress;
  const int port;

 private:
  std::optional<std::string> localIp_;
  ServerReceiver receiver_;
  std::shared_ptr<ServerHandler> server_;
  std::shared_ptr<remote::Proxy> proxy_;
  mutable std::mutex mutex_;
};

}  // namespace vantrel
