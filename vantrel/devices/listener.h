#pragma once
// Connects a driver's callback to its device server over the driver's own proxy: the data server
// serves the callback on a port of its own, and the device server is told that object's URI
// with receiveClient. Connect and disconnect may come from different threads (start-up, enable,
// disable); they are serialised.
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

class Listener {
 public:
  using Callback = std::function<void(const Value::List& args)>;

  // `localIp`: the address to serve the callback on, when not the data server's own.
  explicit Listener(std::shared_ptr<remote::Proxy> proxy, Callback callback = {},
                    std::optional<std::string> localIp = std::nullopt);

  // Registers the callback (a given one replaces the stored one) and gives its URI to the
  // device server, whose receiveClient call may take `timeout` seconds. A registration made
  // before is dropped first. Throws "No callback set." when there is no callback; when the
  // device server cannot be told, the new registration is dropped and the failure passed on.
  void connect(Callback callback = {}, double timeout = 5);
  // When registered: unregisters the callback and tells the device server to stop calling
  // (a failure there is printed, not thrown).
  void disconnect();
  bool isRegistered() const;

 private:
  std::shared_ptr<remote::Proxy> proxy_;
  std::optional<std::string> localIp_;
  ServerReceiver receiver_;  // identity matters: the data server unregisters by it
  std::shared_ptr<ServerHandler> server_;  // where receiver_ is registered, while it is
  bool registered_ = false;
  mutable std::mutex mutex_;
};

}  // namespace vantrel
