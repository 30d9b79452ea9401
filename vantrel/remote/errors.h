#pragma once
// Failures of remote calls. A remote exception, a broken connection, a time-out and a peer that
// breaks the protocol are distinct kinds, because callers treat them differently (some retry a
// lost connection, none retry a remote exception).
#include <stdexcept>
#include <string>

#include "vantrel/util/value.h"

namespace vantrel::remote {

// A pickle that cannot be read or a value that cannot be written.
class PickleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Anything that went wrong on the connection rather than in the remote method.
class CommunicationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The peer closed or reset the connection, or could not be reached at all.
class ConnectionLostError : public CommunicationError {
 public:
  using CommunicationError::CommunicationError;
};

// No reply within the call's time-out. The connection is dropped: a late reply would put the
// stream out of step.
class CallTimeoutError : public CommunicationError {
 public:
  using CommunicationError::CommunicationError;
};

// The peer sent something that is not a valid message, or refused the connection (CONNECTFAIL).
class ProtocolError : public CommunicationError {
 public:
  using CommunicationError::CommunicationError;
};

// The remote method raised an exception. `exception()` is the decoded exception object
// (a RemoteException reference, see pickledObject.h).
class RemoteError : public std::runtime_error {
 public:
  RemoteError(std::string className, std::string message, std::string traceback, Value exception = {});

  const std::string& remoteClass() const { return remoteClass_; }      // e.g. "builtins.ValueError"
  const std::string& remoteMessage() const { return remoteMessage_; }  // str() of the exception
  const std::string& remoteTraceback() const { return remoteTraceback_; }  // may be empty
  const Value& exception() const { return exception_; }

 private:
  std::string remoteClass_;
  std::string remoteMessage_;
  std::string remoteTraceback_;
  Value exception_;
};

}  // namespace vantrel::remote
