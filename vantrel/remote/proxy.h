#pragma once
// A client of one object served by a Python device server (or by our own Daemon). Calls are
// synchronous and serialised per proxy; callAsync runs a call on a private copy of the proxy
// (its own connection) on a new thread. The connection is made on the first call and made again
// on the call after one was lost.
//
// Failures: RemoteError (the method raised), ConnectionLostError, CallTimeoutError,
// ProtocolError (the peer broke the protocol), CommunicationError (connection refused by the
// server, e.g. unknown object). After any failure other than RemoteError the connection is
// closed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/remote/callFuture.h"
#include "vantrel/remote/messageIo.h"
#include "vantrel/remote/pickleDecoder.h"
#include "vantrel/remote/tcpSocket.h"
#include "vantrel/remote/uri.h"
#include "vantrel/util/value.h"

namespace vantrel::remote {

class Proxy {
 public:
  // timeoutSeconds bounds every call, connecting included; <= 0 waits for ever.
  explicit Proxy(std::string_view uri, double timeoutSeconds = 0);
  Proxy(std::string objectId, std::string host, uint16_t port, double timeoutSeconds = 0);
  explicit Proxy(Uri uri, double timeoutSeconds = 0);
  // A copy talks to the same object over its own connection.
  Proxy(const Proxy& other);
  Proxy& operator=(const Proxy&) = delete;
  ~Proxy();

  Value call(std::string_view method, Value::List args = {}, Value::Map kwargs = {});
  // As call(), bounded by `timeoutSeconds` (<= 0: for ever) in place of the proxy's time-out.
  Value callWithin(double timeoutSeconds, std::string_view method, Value::List args = {}, Value::Map kwargs = {});
  CallFuture callAsync(std::string method, Value::List args = {}, Value::Map kwargs = {}) const;
  // A call for which the server sends no reply (it returns once the request is sent).
  void callOneway(std::string_view method, Value::List args = {}, Value::Map kwargs = {});
  // Reads / writes a property of the remote object.
  Value getAttribute(std::string_view name);
  void setAttribute(std::string_view name, Value value);

  const Uri& uri() const { return uri_; }
  double timeout() const;
  void setTimeout(double seconds);
  // Largest reply accepted (bytes of payload, after inflation); 256 MiB unless set.
  void setMaxMessageSize(size_t bytes);
  bool connected() const;
  // Drops the connection; the next call opens a new one.
  void close();

 private:
  Value invoke(std::string_view method, const Value& args, const Value& kwargs, uint16_t flags,
               std::optional<double> timeoutSeconds = std::nullopt);
  void connect(Deadline deadline);

  Uri uri_;
  mutable std::mutex mutex_;
  double timeout_ = 0;
  size_t maxMessageSize_;
  DecodeLimits limits_;
  TcpSocket socket_;
  MessageReader reader_{socket_};
  uint16_t seq_ = 0;
};

}  // namespace vantrel::remote
