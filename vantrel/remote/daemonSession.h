#pragma once
// What a daemon does with each message of one connection, apart from the socket: the
// handshake (with the method list when asked), calls, pings and every refusal. Kept free of
// I/O so that it can be tested and fuzzed message by message.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/remote/message.h"
#include "vantrel/remote/remoteObject.h"

namespace vantrel::remote {

struct SessionLimits {
  size_t maxMessageSize = 256u << 20;  // payload bytes, as received and after inflation
  DecodeLimits decode;
};

class DaemonSession {
 public:
  using Lookup = std::function<std::shared_ptr<const RemoteObject>(const std::string& objectId)>;
  using Registered = std::function<std::vector<std::string>()>;

  struct Outcome {
    std::optional<OutgoingMessage> reply;
    bool close = false;
    std::string problem;  // why the connection is closed, for the log; empty otherwise
  };

  DaemonSession(Lookup lookup, Registered registered, SessionLimits limits = {});

  Outcome handle(const Message& m);
  // The answer to a message whose header could not be read (bad magic, version, checksum, size).
  Outcome refuseUnreadable(const std::string& reason) const;
  bool connected() const { return connected_; }

 private:
  Outcome handshake(const Message& m);
  Outcome invoke(const Message& m);
  Value callDaemonObject(const std::string& method, const Value::List& args);
  Value metadata(const std::string& objectId) const;

  Lookup lookup_;
  Registered registered_;
  SessionLimits limits_;
  bool connected_ = false;
};

// The exception reply value for the failure in flight (call from a catch block).
Value currentExceptionAsRemote(const std::string& where);

}  // namespace vantrel::remote
