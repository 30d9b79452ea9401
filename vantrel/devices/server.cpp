/*
 * Lets device servers call back into the program over the network. Each registered receiver gets a
 * ServerDaemon, which wraps a remote::Daemon on its own port and forwards "receiveData" calls to
 * the receiver. VantrelServer exposes registration through the callbacks of a ServerHandler, and
 * dataServer() finds such a handler in the depot. The mutex guards only the port counter and the
 * map of daemons; daemons are built, started and stopped outside it, so slow network work does not
 * hold up other registrations.
 */
#include "vantrel/devices/server.h"

#include <fmt/format.h>

#include "vantrel/depot.h"
#include "vantrel/remote/daemon.h"
#include "vantrel/remote/message.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace vantrel {

namespace {

remote::Daemon::Options daemonOptions(const std::string& host, int port, size_t maxMessageSize) {
  remote::Daemon::Options options;
  options.host = host;
  options.port = static_cast<uint16_t>(port);
  options.limits.maxMessageSize = maxMessageSize;
  return options;
}

}  // namespace

ServerDaemon::ServerDaemon(ServerReceiver receiver, const std::string& host, int port, size_t maxMessageSize)
    : receiver_(std::move(receiver)),
      daemon_(std::make_shared<remote::Daemon>(daemonOptions(host, port, maxMessageSize))) {
  remote::RemoteObject object;
  ServerReceiver target = receiver_;
  // The lambda holds its own copy of the receiver instead of `this`, so a call still running while
  // the ServerDaemon is destroyed does not touch a dead object.
  object.methods["receiveData"] = [target](const Value::List& args, const Value::Map&) -> Value {
    try {
      (*target)(args);
    } catch (...) {
      log::error("ServerDaemon [{}] failed its callback: {}", OBJECT_NAME, currentExceptionMessage());
      log::error("{}", currentExceptionReport());
    }
    // The receiver's own result is dropped; the caller gets an empty Value either way.
    return Value();
  };
  daemon_->registerObject(OBJECT_NAME, std::move(object));
}

ServerDaemon::~ServerDaemon() = default;

std::string ServerDaemon::uri() const { return daemon_->uriFor(OBJECT_NAME); }

void ServerDaemon::serve() { daemon_->start(); }

void ServerDaemon::stop() {
  // The thread's copy keeps the Daemon alive until shutdown() returns, even though
  // unregisterReceiver may drop the last ServerDaemon reference right after stop().
  auto daemon = daemon_;
  callInNewThread("server-shutdown", [daemon] { daemon->shutdown(); });
}

VantrelServer::VantrelServer(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {
  address_ = ipAddress.empty() ? "127.0.0.1" : ipAddress;
  convertTypedKeys({{"maxmessagesize", KeyType::INT}});
  // `this->` is needed: the parameter `config` hides the member and has already been moved from.
  if (const Value* v = this->config.find("maxmessagesize")) {
    // The sign is tested before the cast to unsigned, so the upper bound is compared only for
    // positive numbers. Both ends are allowed: 1 and MAX_PAYLOAD_SIZE pass, 0 is refused.
    if (!v->isInt() || v->asInt() <= 0 || static_cast<uint64_t>(v->asInt()) > remote::MAX_PAYLOAD_SIZE)
      throw std::invalid_argument(fmt::format("Device '{}': key 'maxmessagesize' must be a number of bytes from 1 to {}, not '{}'",
                                              this->name, remote::MAX_PAYLOAD_SIZE, v->str()));
    maxMessageSize_ = static_cast<size_t>(v->asInt());
  }
}

std::vector<HandlerPtr> VantrelServer::getHandlers() {
  // The callbacks hold the device weakly, so a handler kept elsewhere does not keep the server
  // alive. Once it is gone, registering throws, because the caller needs a URI, while
  // unregistering does nothing.
  std::weak_ptr<Device> weak = weak_from_this();
  ServerHandler::Callbacks cb;
  cb.registerReceiver = [weak](const ServerReceiver& r, const std::optional<std::string>& localIp) {
    auto self = std::static_pointer_cast<VantrelServer>(weak.lock());
    if (!self) throw std::runtime_error("The data server is gone");
    return self->registerReceiver(r, localIp);
  };
  cb.unregisterReceiver = [weak](const ServerReceiver& r) {
    if (auto self = std::static_pointer_cast<VantrelServer>(weak.lock())) self->unregisterReceiver(r);
  };
  return {std::make_shared<ServerHandler>("Vantrel server", "server", cb)};
}

// Returns the URI under which the remote side reaches the receiver. A given localIp replaces the
// configured address for this receiver only.
std::string VantrelServer::registerReceiver(const ServerReceiver& receiver, const std::optional<std::string>& localIp) {
  int port;
  {
    std::lock_guard l(mutex_);
    // Incremented before use: lastPort_ starts at 7700, so the first receiver gets 7701 and the
    // second 7702. The number stays used up even if creating the daemon throws.
    port = ++lastPort_;  // ports are never reused within a run
  }
  auto daemon = std::make_shared<ServerDaemon>(receiver, localIp.value_or(address_), port, maxMessageSize_);
  {
    std::lock_guard l(mutex_);
    // Stored before serving starts, so an unregisterReceiver prompted by the very first call
    // already finds the daemon.
    daemons_[receiver] = daemon;
  }
  daemon->serve();
  return daemon->uri();
}

// Taking the entry out under the lock means that of two simultaneous calls for one receiver only
// one stops the daemon; the other finds nothing and returns, as for an unknown receiver.
void VantrelServer::unregisterReceiver(const ServerReceiver& receiver) {
  std::shared_ptr<ServerDaemon> daemon;
  {
    std::lock_guard l(mutex_);
    auto it = daemons_.find(receiver);
    if (it == daemons_.end()) return;
    daemon = it->second;
    daemons_.erase(it);
  }
  daemon->stop();
}

std::shared_ptr<ServerHandler> dataServer() {
  // A handler of type SERVER that is not a ServerHandler is passed over, not treated as an error.
  for (const auto& handler : depot().getHandlersOfType(SERVER))
    if (auto server = std::dynamic_pointer_cast<ServerHandler>(handler)) return server;
  throw std::runtime_error("There is no data server to receive callbacks from device servers.");
}

}  // namespace vantrel
