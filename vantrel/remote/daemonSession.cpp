/*
 * Turns each message of one connection into an Outcome: an optional reply, whether to close, and
 * the reason for the log. Until a CONNECT is accepted, handle() passes every message to
 * handshake(), which sets connected_ as its last step; afterwards it answers pings itself and
 * gives calls to invoke(). Calls reach served objects through lookup_, or callDaemonObject() for
 * the daemon's own id. Failures inside a call travel as C++ exceptions to the end of invoke(),
 * where they become an exception reply, while protocol failures close the connection.
 */
#include "vantrel/remote/daemonSession.h"

#include <fmt/format.h>

#include <stdexcept>

#include "vantrel/remote/errors.h"
#include "vantrel/remote/pickledObject.h"

namespace vantrel::remote {

namespace {

const char* const DAEMON_OBJECT = "Pyro.Daemon";
const std::vector<std::string> DAEMON_METHODS = {"get_metadata", "info", "ping", "registered"};

// Gives the class name as Python prints it at the end of a traceback: "builtins.ValueError"
// becomes "ValueError", while "Pyro4.errors.DaemonError" keeps its module. A name without a dot
// comes back unchanged.
std::string shownName(const std::string& className) {
  auto dot = className.rfind('.');
  std::string module = dot == std::string::npos ? "" : className.substr(0, dot);
  if (module.empty() || module == "builtins") return className.substr(dot == std::string::npos ? 0 : dot + 1);
  return className;
}

// Each entry ends with its own newline, so the entries joined together read as a Python traceback.
Value::List tracebackLines(const std::string& where, const std::string& className, const std::string& message) {
  return {Value("Traceback (most recent call last):\n"), Value(fmt::format("  C++ method {}\n", where)),
          Value(fmt::format("{}: {}\n", shownName(className), message))};
}

DaemonSession::Outcome closeWith(std::string problem) {
  DaemonSession::Outcome o;
  o.close = true;
  o.problem = std::move(problem);
  return o;
}

// A CONNECTFAIL: marshalled text for requests that could not be read, pickled text otherwise
// (as the Python library does), then the connection closes.
DaemonSession::Outcome connectFail(const std::string& reason, uint16_t seq, bool marshalled) {
  // The text sent to the peer is also stored as the problem, so both sides log the same reason.
  DaemonSession::Outcome o = closeWith(reason);
  if (marshalled) {
    EncodedPickle raw;
    raw.parts.push_back(SharedBytes::adopt(marshalText(reason)));
    o.reply = makeMessage(MessageType::ConnectFail, 0, seq, std::move(raw), SERIALIZER_MARSHAL);
  } else {
    o.reply = makeMessage(MessageType::ConnectFail, 0, seq, Value(reason));
  }
  return o;
}

// A one-way call gets an empty Outcome even when it fails: no reply, and the connection stays open
// unless the caller sets close.
DaemonSession::Outcome exceptionReply(const Message& m, const Value& exception) {
  DaemonSession::Outcome o;
  if (m.hasFlag(flags::ONEWAY)) return o;
  try {
    o.reply = makeMessage(MessageType::Result, flags::EXCEPTION, m.seq, exception);
  } catch (const PickleError& e) {
    // An exception passed on from elsewhere that cannot be sent as it is.
    std::string message = fmt::format("cannot send the exception: {}", e.what());
    // The substitute is built from text alone, so it does not depend on the value that could not
    // be pickled.
    o.reply = makeMessage(MessageType::Result, flags::EXCEPTION, m.seq,
                          makeException("builtins.TypeError", message, tracebackLines("reply", "builtins.TypeError", message)));
  }
  return o;
}

std::string pythonTypeName(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::None: return "NoneType";
    case K::Bool: return "bool";
    case K::Int: return "int";
    case K::Float: return "float";
    case K::String: return "str";
    case K::Bytes: return "bytes";
    case K::List: return "list";
    case K::Tuple: return "tuple";
    case K::Map: return "dict";
    default: return "object";
  }
}

// Thrown inside a call, this is caught at the end of invoke() and becomes the reply. When
// metadata() throws it during the handshake, handshake() catches it and sends a fixed text
// instead.
[[noreturn]] void fail(const std::string& className, const std::string& message) {
  throw RemoteError(className, message, "");
}

}  // namespace

// Rethrows the exception in flight to sort it by type, so it must run inside a catch block;
// elsewhere the bare throw ends the program. The two specific standard types come before
// std::exception, because the first matching handler wins and both derive from it. For example,
// std::out_of_range reaches the caller as an IndexError, and a plain std::runtime_error as a
// RuntimeError.
Value currentExceptionAsRemote(const std::string& where) {
  std::string className = "builtins.RuntimeError";
  std::string message = "unknown failure";
  try {
    throw;
  } catch (const RemoteError& e) {
    if (auto given = asRemoteException(e.exception())) {
      // An exception that already has a traceback is passed on unchanged, so the caller sees where
      // it first failed and not where it was relayed.
      if (!given->traceback().empty()) return e.exception();
      auto copy = std::make_shared<RemoteException>(*given);
      copy->attributes.set(Value("_pyroTraceback"), Value(tracebackLines(where, copy->className(), copy->message())));
      return makeExceptionValue(std::move(copy));
    }
    // Without a recognised exception object, the reply is rebuilt from the class name and message.
    className = e.remoteClass();
    message = e.remoteMessage();
  } catch (const std::invalid_argument& e) {
    className = "builtins.ValueError";
    message = e.what();
  } catch (const std::out_of_range& e) {
    className = "builtins.IndexError";
    message = e.what();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  return makeException(className, message, tracebackLines(where, className, message));
}

DaemonSession::DaemonSession(Lookup lookup, Registered registered, SessionLimits limits)
    : lookup_(std::move(lookup)), registered_(std::move(registered)), limits_(limits) {}

// An unreadable header yields no sequence number to echo, so the handshake refusal carries 0. Once
// connected, the connection closes without a reply.
DaemonSession::Outcome DaemonSession::refuseUnreadable(const std::string& reason) const {
  if (connected_) return closeWith(reason);
  return connectFail(reason, 0, true);
}

// Throws for an unknown id, so callers must be ready for a RemoteError. "attrs" is sent empty for
// every object.
Value DaemonSession::metadata(const std::string& objectId) const {
  Value::List methods, oneway;
  if (objectId == DAEMON_OBJECT) {
    for (const auto& name : DAEMON_METHODS) methods.emplace_back(name);
  } else {
    auto object = lookup_(objectId);
    if (!object) fail("Pyro4.errors.DaemonError", "unknown object");
    for (const auto& [name, fn] : object->methods) methods.emplace_back(name);
    for (const auto& name : object->oneway) oneway.emplace_back(name);
  }
  return Value::map({{"methods", Value(std::move(methods))}, {"oneway", Value(std::move(oneway))},
                     {"attrs", Value(Value::List{})}});
}

DaemonSession::Outcome DaemonSession::handle(const Message& m) {
  if (!connected_) return handshake(m);
  // With no key, a signature cannot be checked, so the message is refused, not served unverified.
  // handshake() repeats this test because it runs before this line is reached.
  if (m.annotation("HMAC")) return closeWith("message signed with HMAC, but no key is set");
  if (m.is(MessageType::Ping)) {
    Outcome o;
    EncodedPickle pong;
    pong.parts.push_back(SharedBytes::copyOf("pong"));
    // The reply echoes the sequence number and serializer of the ping. Pings are answered before
    // the serializer test below, so they need not use pickle.
    o.reply = makeMessage(MessageType::Ping, 0, m.seq, std::move(pong), m.serializerId);
    return o;
  }
  if (!m.is(MessageType::Invoke)) return closeWith(fmt::format("unexpected message type {}", m.type));
  if (m.serializerId != SERIALIZER_PICKLE)
    return closeWith(fmt::format("message used serializer that is not accepted: {}", m.serializerId));
  return invoke(m);
}

// Each refusal returns before connected_ is set, so a failed handshake never opens the way to
// calls. The type and serializer are tested before the payload is decoded, and those refusals use
// sequence number 0 and marshalled text; later ones echo the request's number in pickled text.
DaemonSession::Outcome DaemonSession::handshake(const Message& m) {
  if (!m.is(MessageType::Connect)) return connectFail(fmt::format("invalid msg type {} received", m.type), 0, true);
  if (m.serializerId != SERIALIZER_PICKLE)
    return connectFail(fmt::format("message used serializer that is not accepted: {}", m.serializerId), 0, true);
  if (m.annotation("HMAC")) return closeWith("message signed with HMAC, but no key is set");
  Value hello;
  try {
    hello = decodePayload(m, limits_.decode, limits_.maxMessageSize);
  } catch (const std::exception& e) {
    return connectFail(e.what(), m.seq, false);
  }
  if (!hello.isMap() || !hello.get(Value("handshake")))
    return connectFail("invalid handshake: expected a dict with a 'handshake' key", m.seq, false);
  Outcome o;
  // A client that sets this flag gets the method list with the handshake, and needs no separate
  // get_metadata call.
  if (m.hasFlag(flags::META_ON_CONNECT)) {
    const Value* object = hello.get(Value("object"));
    Value meta;
    try {
      if (!object || !object->isString()) fail("Pyro4.errors.DaemonError", "unknown object");
      meta = metadata(object->asString());
    } catch (const RemoteError&) {
      // A missing object entry, one that is not a string and an unregistered id all get this same
      // answer.
      return connectFail("unknown object", m.seq, false);
    }
    o.reply = makeMessage(MessageType::ConnectOk, flags::META_ON_CONNECT, m.seq,
                          Value::map({{"handshake", "hello"}, {"meta", meta}}));
  } else {
    o.reply = makeMessage(MessageType::ConnectOk, 0, m.seq, Value("hello"));
  }
  // Set only after the reply has been built, so an exception on the way leaves the session
  // unconnected.
  connected_ = true;
  return o;
}

Value DaemonSession::callDaemonObject(const std::string& method, const Value::List& args) {
  if (method == "get_metadata") {
    if (args.size() != 1 || !args[0].isString()) fail("builtins.TypeError", "get_metadata() takes one object id");
    return metadata(args[0].asString());
  }
  if (method == "ping") return Value();
  if (method == "info") return Value("vantrel remote-object daemon");
  if (method == "registered") {
    Value::List ids;
    for (auto& id : registered_()) ids.emplace_back(id);
    ids.emplace_back(DAEMON_OBJECT);
    return Value(std::move(ids));
  }
  fail("builtins.AttributeError", fmt::format("'Daemon' object has no attribute '{}'", method));
}

DaemonSession::Outcome DaemonSession::invoke(const Message& m) {
  Value request;
  try {
    request = decodePayload(m, limits_.decode, limits_.maxMessageSize);
  } catch (const std::exception& e) {
    // The stream itself is intact, but a peer sending unreadable requests is not one to keep.
    Outcome o = exceptionReply(m, makeException("_pickle.UnpicklingError", e.what()));
    // Set after exceptionReply(), so the connection closes for a one-way request too, although
    // that gets no reply.
    o.close = true;
    o.problem = e.what();
    return o;
  }
  // Stands in the traceback until the request's shape has been checked and the object and method
  // names can be read.
  std::string where = "?";
  try {
    if (!request.isSequence() || request.size() != 4 || !request[0].isString() || !request[1].isString() ||
        !request[2].isSequence())
      fail("builtins.TypeError", "invalid call: expected (object id, method name, args, kwargs)");
    const std::string& objectId = request[0].asString();
    const std::string& method = request[1].asString();
    const Value::List& args = request[2].asList();
    // The attribute pseudo-methods are the only calls sent without a keyword map.
    bool attributeCall = method == "__getattr__" || method == "__setattr__";
    if (!request[3].isMap() && !(attributeCall && request[3].isNone()))
      fail("builtins.TypeError",
           fmt::format("{}() argument after ** must be a mapping, not {}", method, pythonTypeName(request[3])));
    // Static, so the reference below stays valid for the whole call and no empty map is built each
    // time.
    static const Value::Map NO_KWARGS;
    const Value::Map& kwargs = request[3].isMap() ? request[3].asMap() : NO_KWARGS;
    where = objectId + "." + method;
    Value result;
    if (objectId == DAEMON_OBJECT) {
      result = callDaemonObject(method, args);
    } else {
      // This shared pointer keeps the object alive while its method runs, even if it is
      // unregistered meanwhile.
      auto object = lookup_(objectId);
      if (!object) fail("Pyro4.errors.DaemonError", "unknown object");
      auto it = object->methods.find(method);
      // The underscore test applies only to names that were not found, so a registered method
      // starting with "_" is still called.
      if (it == object->methods.end()) {
        if (method.starts_with("_") && method != "__getattr__" && method != "__setattr__")
          fail("builtins.AttributeError", fmt::format("attempt to access private attribute '{}'", method));
        // For the pseudo-methods the error names the attribute asked for: __getattr__ with "speed"
        // on object "cam" gives "'cam' object has no attribute 'speed'".
        std::string name = method;
        if ((method == "__getattr__" || method == "__setattr__") && !args.empty() && args[0].isString())
          name = args[0].asString();
        fail("builtins.AttributeError", fmt::format("'{}' object has no attribute '{}'", objectId, name));
      }
      result = it->second(args, kwargs);
    }
    Outcome o;
    // A one-way result is not encoded, so one that cannot be pickled does no harm here. For other
    // calls, encoding happens apart from makeMessage() so that a PickleError can be reported as a
    // TypeError about the result; the method has already run by then.
    if (!m.hasFlag(flags::ONEWAY)) {
      EncodedPickle payload;
      try {
        payload = encodePickle(result);
      } catch (const PickleError& e) {
        fail("builtins.TypeError", fmt::format("cannot send the result: {}", e.what()));
      }
      o.reply = makeMessage(MessageType::Result, 0, m.seq, std::move(payload));
    }
    return o;
  } catch (...) {
    // close stays false here, so a failed call does not cost the client its connection.
    return exceptionReply(m, currentExceptionAsRemote(where));
  }
}

}  // namespace vantrel::remote
