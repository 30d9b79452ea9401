#pragma once
// The local end of device servers' calls back into the program: each registered receiver is
// served as object "kel" on its own port (7701, 7702, ...) and thread.
#include <map>
#include <memory>
#include <mutex>

#include "vantrel/devices/device.h"
#include "vantrel/handlers/server.h"

namespace vantrel {

namespace remote {
class Daemon;
}

// One served receiver: calls of "receiveData" reach the receiver; its failures are logged and
// the remote caller sees success.
class ServerDaemon {
 public:
  static constexpr const char* OBJECT_NAME = "kel";
  // Room for any camera image.
  static constexpr size_t DEFAULT_MAX_MESSAGE_SIZE = 256u << 20;
  ServerDaemon(ServerReceiver receiver, const std::string& host, int port,
               size_t maxMessageSize = DEFAULT_MAX_MESSAGE_SIZE);
  ~ServerDaemon();
  std::string uri() const;
  void serve();
  // Closes the daemon on a thread of its own, so the caller never waits.
  void stop();

 private:
  ServerReceiver receiver_;
  std::shared_ptr<remote::Daemon> daemon_;
};

// Keys of the "server" section: "ipaddress" (default 127.0.0.1) and "maxmessagesize", the
// largest call accepted in bytes, compressed calls counted after inflation (default 256 MiB,
// room for any camera image).
class VantrelServer : public Device {
 public:
  static constexpr int FIRST_PORT = 7700;
  VantrelServer(std::string name = "server", DeviceConfigMap config = {});
  std::vector<HandlerPtr> getHandlers() override;

  std::string registerReceiver(const ServerReceiver& receiver, const std::optional<std::string>& localIp);
  void unregisterReceiver(const ServerReceiver& receiver);

 private:
  std::string address_;
  size_t maxMessageSize_ = ServerDaemon::DEFAULT_MAX_MESSAGE_SIZE;
  std::mutex mutex_;
  int lastPort_ = FIRST_PORT;
  std::map<ServerReceiver, std::shared_ptr<ServerDaemon>> daemons_;
};

// The program's data server: the first handler of type "server" in the depot. Throws when the
// depot has none.
std::shared_ptr<ServerHandler> dataServer();

}  // namespace vantrel
