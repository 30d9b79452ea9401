/*
 * Keeps one callback registration and one proxy in step, with a non-null proxy_ as the only mark
 * of being connected. connect() registers the callback locally, hands its URI to the device server
 * and stores the proxy last; disconnect() undoes this. The mutex is held through the remote calls,
 * so even getIsConnected() waits for a connect or disconnect in progress.
 */
#include "vantrel/devices/connection.h"

#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

#include "vantrel/devices/server.h"
#include "vantrel/remote/deviceServer.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/threads.h"

namespace vantrel {

Connection::Connection(std::string serviceName, std::string ipAddress, int port, std::optional<std::string> localIp)
    : serviceName(std::move(serviceName)), ipAddress(std::move(ipAddress)), port(port), localIp_(std::move(localIp)) {
  // The message reads the member because the parameter of the same name has been moved from. The
  // range also keeps the later cast to uint16_t lossless.
  if (port <= 0 || port > 65535) throw std::invalid_argument(fmt::format("{}: no such port {}", this->serviceName, port));
}

void Connection::connect(Callback callback, double timeout) {
  std::lock_guard lock(mutex_);
  // The old receiver must be unregistered before receiver_ is overwritten, as it identifies the
  // registration. An empty callback therefore ends an existing connection and then throws.
  if (proxy_) {
    server_->unregisterReceiver(receiver_);
    proxy_.reset();
  }
  receiver_ = callback ? std::make_shared<Callback>(std::move(callback)) : nullptr;
  if (!receiver_) throw std::runtime_error("No callback set.");
  auto proxy = std::make_shared<remote::Proxy>(serviceName, ipAddress, static_cast<uint16_t>(port), timeout);
  server_ = dataServer();
  // Registration comes first because it yields the URI that the device server needs.
  std::string uri = server_->registerReceiver(receiver_, localIp_);
  try {
    remote::DeviceServer(proxy).receiveClient(uri);
  } catch (...) {
    // Not connected: a held proxy would make getIsConnected() claim otherwise, and the
    // registration would hold a port and a thread that nobody calls.
    server_->unregisterReceiver(receiver_);
    throw;
  }
  proxy_ = std::move(proxy);
}

void Connection::disconnect() {
  std::lock_guard lock(mutex_);
  if (!proxy_) return;
  // Withdrawn before the remote call, so the registration goes even if the device server does not
  // answer.
  server_->unregisterReceiver(receiver_);
  try {
    remote::DeviceServer(proxy_).receiveClient(std::nullopt);
  } catch (const remote::RemoteError& e) {
    fmt::print("Couldn't disconnect from {}: {}\n", serviceName, e.remoteMessage());
    std::fflush(stdout);
  } catch (...) {
    fmt::print("Couldn't disconnect from {}: {}\n", serviceName, currentExceptionMessage());
    std::fflush(stdout);
  }
  proxy_.reset();
}

bool Connection::getIsConnected() const {
  std::lock_guard lock(mutex_);
  return proxy_ != nullptr;
}

// The caller shares ownership, so a proxy already fetched outlives a later disconnect().
std::shared_ptr<remote::Proxy> Connection::proxy() const {
  std::lock_guard lock(mutex_);
  return proxy_;
}

}  // namespace vantrel
