/*
 * Offers a callback to a device server and withdraws it again. connect() registers it locally
 * first, since only that yields the URI to send, while disconnect() unregisters it first and then
 * sends no URI. Both hold mutex_ through the remote call, so isRegistered() may wait as long as
 * that call takes.
 */
#include "vantrel/devices/listener.h"

#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

#include "vantrel/devices/server.h"
#include "vantrel/remote/deviceServer.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/threads.h"

namespace vantrel {

Listener::Listener(std::shared_ptr<remote::Proxy> proxy, Callback callback, std::optional<std::string> localIp)
    : proxy_(std::move(proxy)), localIp_(std::move(localIp)) {
  if (!proxy_) throw std::invalid_argument("A listener needs a proxy to its device server.");
  if (callback) receiver_ = std::make_shared<Callback>(std::move(callback));
}

void Listener::connect(Callback callback, double timeout) {
  std::lock_guard lock(mutex_);
  // Must come before receiver_ and server_ are replaced, as the old registration can be found only
  // through them.
  if (registered_) {
    server_->unregisterReceiver(receiver_);
    registered_ = false;
  }
  if (callback) receiver_ = std::make_shared<Callback>(std::move(callback));
  if (!receiver_) throw std::runtime_error("No callback set.");
  server_ = dataServer();
  std::string uri = server_->registerReceiver(receiver_, localIp_);
  try {
    remote::DeviceServer(proxy_).receiveClient(uri, timeout);
  } catch (...) {
    // Left registered, the callback would hold a port and a thread that nobody calls.
    server_->unregisterReceiver(receiver_);
    throw;
  }
  // Set last, so a failed attempt leaves the listener unregistered.
  registered_ = true;
}

void Listener::disconnect() {
  std::lock_guard lock(mutex_);
  if (!registered_) return;
  server_->unregisterReceiver(receiver_);
  try {
    remote::DeviceServer(proxy_).receiveClient(std::nullopt);
  } catch (const remote::RemoteError& e) {
    fmt::print("Couldn't disconnect listener from {}: {}\n", proxy_->uri().str(), e.remoteMessage());
    std::fflush(stdout);
  } catch (...) {
    fmt::print("Couldn't disconnect listener from {}: {}\n", proxy_->uri().str(), currentExceptionMessage());
    std::fflush(stdout);
  }
  // Cleared even when the device server could not be told, because the local registration is gone
  // by then.
  registered_ = false;
}

bool Listener::isRegistered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

}  // namespace vantrel
