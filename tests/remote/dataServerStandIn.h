#pragma once
// The program's data server for tests of what registers with it: each receiver is served by a
// real ServerDaemon, but on any free port, so that test processes running side by side never
// compete for the program's fixed ports (7701, ...). It is the depot's server handler while
// the object lives, and it keeps count of what is registered.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/depot.h"
#include "vantrel/devices/server.h"

namespace vantrel::test {

class DataServerStandIn {
 public:
  DataServerStandIn() {
    resetDepot();
    ServerHandler::Callbacks cb;
    cb.registerReceiver = [this](const ServerReceiver& receiver, const std::optional<std::string>& localIp) {
      auto daemon = std::make_shared<ServerDaemon>(receiver, localIp.value_or("127.0.0.1"), 0);
      daemon->serve();
      std::lock_guard lock(mutex_);
      daemons_[receiver] = daemon;
      ++registrations_;
      return daemon->uri();
    };
    cb.unregisterReceiver = [this](const ServerReceiver& receiver) {
      std::lock_guard lock(mutex_);
      auto it = daemons_.find(receiver);
      if (it == daemons_.end()) return;
      it->second->stop();
      daemons_.erase(it);
    };
    depot().addHandler(std::make_shared<ServerHandler>("Vantrel server", "server", cb), nullptr);
  }
  ~DataServerStandIn() {
    std::lock_guard lock(mutex_);
    for (auto& [receiver, daemon] : daemons_) daemon->stop();
    resetDepot();
  }
  DataServerStandIn(const DataServerStandIn&) = delete;
  DataServerStandIn& operator=(const DataServerStandIn&) = delete;

  // Receivers served now.
  size_t served() const {
    std::lock_guard lock(mutex_);
    return daemons_.size();
  }
  // Registrations made so far.
  size_t registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<ServerReceiver, std::shared_ptr<ServerDaemon>> daemons_;
  size_t registrations_ = 0;
};

}  // namespace vantrel::test
