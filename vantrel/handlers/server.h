#pragma once
// The local data server's handler: registering a receiver serves it to device servers and
// returns the URI they must call back.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vantrel/handlers/deviceHandler.h"

namespace vantrel {

// What device servers call back with; identity (the pointer) is what unregister matches.
using ServerReceiver = std::shared_ptr<std::function<void(const Value::List& args)>>;

class ServerHandler : public DeviceHandler {
 public:
  struct Callbacks : DeviceHandler::Callbacks {
    std::function<std::string(const ServerReceiver& receiver, const std::optional<std::string>& localIp)> registerReceiver;
    std::function<void(const ServerReceiver& receiver)> unregisterReceiver;
  };
  ServerHandler(std::string name, std::string groupName, Callbacks callbacks)
      : DeviceHandler(std::move(name), std::move(groupName), false, callbacks, "server"), callbacks_(std::move(callbacks)) {}

  // The URI under which `receiver` is now served.
  std::string registerReceiver(const ServerReceiver& receiver, const std::optional<std::string>& localIp = std::nullopt) {
    return callbacks_.registerReceiver(receiver, localIp);
  }
  void unregisterReceiver(const ServerReceiver& receiver) { callbacks_.unregisterReceiver(receiver); }

 private:
  Callbacks callbacks_;
};

}  // namespace vantrel
