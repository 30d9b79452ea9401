#pragma once
// Serves local objects to remote callers (Python device servers calling back, or our own
// proxies): one listening address and port, calls answered in the order they arrive on each
// connection (one-way calls too: they run before the next request is read, with no reply).
// Binds to 127.0.0.1 unless told otherwise; "0.0.0.0" or "::" must be asked for explicitly to
// serve on every interface. Malformed messages close their connection (with a CONNECTFAIL
// during the handshake) and are logged as warnings; the daemon goes on.
//
// Threads: one poller watches the listener and every connection that waits for its next
// request; a connection whose request arrives gets a thread of its own, which serves it until
// it has been quiet for a moment and then hands it back. Device servers keep call-back
// connections open for hours, so an idle connection costs no thread and is never closed for
// being idle; only a connection that has not completed the handshake in time is closed (time
// taken from the program's clock).
#include <cstdint>
#include <memory>
#include <string>

#include "vantrel/remote/daemonSession.h"
#include "vantrel/remote/remoteObject.h"

namespace vantrel::remote {

class Daemon {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;           // 0: any free port
    size_t maxConnections = 256;   // open at once; further ones are refused with CONNECTFAIL
    double handshakeTimeout = 5.0;  // seconds from accepting a connection to its CONNECT
    SessionLimits limits;
  };

  // Binds at once; throws CommunicationError when the address cannot be bound.
  explicit Daemon(Options options);
  explicit Daemon(std::string host = "127.0.0.1", uint16_t port = 0);
  // Shuts down (see shutdown()).
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  void registerObject(const std::string& objectId, RemoteObject object);
  void unregisterObject(const std::string& objectId);
  // "PYRO:<objectId>@<host>:<port>"
  std::string uriFor(const std::string& objectId) const;
  const std::string& host() const;
  uint16_t port() const;

  // Serves on a new thread.
  void start();
  // Serves on the calling thread until shutdown().
  void requestLoop();
  // Stops accepting, closes every connection and waits for running calls to end (except the
  // one making this call, when a served method shuts its own daemon down). Idempotent.
  void shutdown();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vantrel::remote
