/*
 * Calls methods of a remote object over one connection that is opened on first use. Every kind of
 * call ends in invoke, which encodes the request, connects if needed, sends, and checks and
 * decodes the reply. One mutex guards the socket, sequence number and settings, and is held for
 * the whole exchange, so calls on a Proxy run one after another. An error raised by the remote
 * side keeps the connection; a failure of the exchange closes it, and the next call connects
 * again.
 */
#include "vantrel/remote/proxy.h"

#include <fmt/format.h>

#include <thread>

#include "vantrel/remote/errors.h"
#include "vantrel/remote/message.h"
#include "vantrel/remote/messageIo.h"
#include "vantrel/remote/pickledObject.h"

namespace vantrel::remote {

namespace {
// Device servers' largest replies (images) are far below this; a reply that inflates past it
// is refused before it can take the program's memory.
constexpr size_t DEFAULT_MAX_MESSAGE = 256u << 20;
}

Proxy::Proxy(std::string_view uri, double timeoutSeconds) : Proxy(Uri::parse(uri), timeoutSeconds) {}

Proxy::Proxy(std::string objectId, std::string host, uint16_t port, double timeoutSeconds)
    : Proxy(Uri{std::move(objectId), std::move(host), port}, timeoutSeconds) {}

Proxy::Proxy(Uri uri, double timeoutSeconds)
    : uri_(std::move(uri)), timeout_(timeoutSeconds), maxMessageSize_(DEFAULT_MAX_MESSAGE) {
  if (uri_.objectId.empty() || uri_.host.empty() || uri_.port == 0)
    throw std::invalid_argument(fmt::format("incomplete object address {}", uri_.str()));
}

// Copies the address and settings but not the socket, reader or sequence number, so the copy talks
// over a connection of its own. The lock makes this wait for a call in progress on other.
Proxy::Proxy(const Proxy& other) : uri_(other.uri_) {
  std::lock_guard lock(other.mutex_);
  timeout_ = other.timeout_;
  maxMessageSize_ = other.maxMessageSize_;
  limits_ = other.limits_;
}

Proxy::~Proxy() = default;

double Proxy::timeout() const {
  std::lock_guard lock(mutex_);
  return timeout_;
}

void Proxy::setTimeout(double seconds) {
  std::lock_guard lock(mutex_);
  timeout_ = seconds;
}

void Proxy::setMaxMessageSize(size_t bytes) {
  std::lock_guard lock(mutex_);
  maxMessageSize_ = bytes;
}

bool Proxy::connected() const {
  std::lock_guard lock(mutex_);
  return socket_.valid();
}

// Waits for a running call to finish, so it cannot be used to interrupt one.
void Proxy::close() {
  std::lock_guard lock(mutex_);
  socket_.close();
}

// Needs mutex_ held by the caller. It leaves a failed handshake's socket open and relies on invoke
// to close it. The handshake uses sequence number 0, so the first request goes out as 1.
void Proxy::connect(Deadline deadline) {
  socket_ = TcpSocket::connect(uri_.host, uri_.port, deadline);
  reader_.reset();
  seq_ = 0;
  writeMessage(socket_, makeMessage(MessageType::Connect, 0, 0, Value::map({{"handshake", "hello"}})), deadline);
  Message reply = reader_.read(deadline, maxMessageSize_);
  if (reply.is(MessageType::ConnectFail))
    throw CommunicationError(fmt::format("{} refused the connection: {}", uri_.str(), connectFailReason(reply)));
  if (!reply.is(MessageType::ConnectOk))
    throw ProtocolError(fmt::format("{} answered the handshake with message type {}", uri_.str(), reply.type));
  if (reply.seq != 0) throw ProtocolError(fmt::format("{} answered the handshake out of sequence", uri_.str()));
}

Value Proxy::invoke(std::string_view method, const Value& args, const Value& kwargs, uint16_t flags,
                    std::optional<double> timeoutSeconds) {
  std::lock_guard lock(mutex_);
  // Taken after the lock, so waiting for another call does not use up the time. One deadline
  // covers encoding, connecting, sending and reading: if connecting takes 2 of 5 seconds, 3 are
  // left for the rest.
  Deadline deadline = deadlineIn(timeoutSeconds.value_or(timeout_));
  // Encoding failures leave the connection as it is.
  EncodedPickle request = encodePickle(Value::tuple({Value(uri_.objectId), Value(method), args, kwargs}));
  try {
    if (!socket_.valid()) connect(deadline);
    // Wraps within 16 bits, from 65535 to 0; the reply only has to repeat the number of the
    // request just sent.
    seq_ = static_cast<uint16_t>(seq_ + 1);
    writeMessage(socket_, makeMessage(MessageType::Invoke, flags, seq_, std::move(request)), deadline);
    // Returns without reading, since a reply is not expected; one that did arrive would be taken
    // by the next call and fail its sequence check.
    if (flags & flags::ONEWAY) return Value();
    Message reply = reader_.read(deadline, maxMessageSize_);
    if (!reply.is(MessageType::Result))
      throw ProtocolError(fmt::format("{} sent message type {} in place of a result", uri_.str(), reply.type));
    if (reply.seq != seq_)
      throw ProtocolError(fmt::format("{} sent result {} for request {}", uri_.str(), reply.seq, seq_));
    Value result;
    try {
      result = decodePayload(reply, limits_, maxMessageSize_);
    } catch (const PickleError& e) {
      throw ProtocolError(fmt::format("unreadable result from {}: {}", uri_.str(), e.what()));
    }
    // The flag decides, not the type: an exception object in a reply without it is returned as an
    // ordinary value. With it, anything the server sent is thrown as a RemoteError, the original
    // value attached.
    if (!reply.hasFlag(flags::EXCEPTION)) return result;
    if (auto e = asRemoteException(result))
      throw RemoteError(e->className(), e->message(), e->traceback(), result);
    if (auto o = asPickledObject(result)) throw RemoteError(o->className(), o->args.str(), "", result);
    throw RemoteError("builtins.Exception", result.str(), "", result);
  } catch (const RemoteError&) {
    throw;  // the connection is still in step
  } catch (...) {
    // After a timeout or a bad reply, the answer may still arrive on this socket. Closing it keeps
    // the next call from reading that as its own.
    socket_.close();
    throw;
  }
}

Value Proxy::call(std::string_view method, Value::List args, Value::Map kwargs) {
  return invoke(method, Value::tuple(std::move(args)), Value(std::move(kwargs)), 0);
}

Value Proxy::callWithin(double timeoutSeconds, std::string_view method, Value::List args, Value::Map kwargs) {
  return invoke(method, Value::tuple(std::move(args)), Value(std::move(kwargs)), 0, timeoutSeconds);
}

// Throws when encoding, connecting or sending fails, but an error inside the remote method goes
// unreported.
void Proxy::callOneway(std::string_view method, Value::List args, Value::Map kwargs) {
  invoke(method, Value::tuple(std::move(args)), Value(std::move(kwargs)), flags::ONEWAY);
}

Value Proxy::getAttribute(std::string_view name) {
  return invoke("__getattr__", Value::tuple({Value(name)}), Value(), 0);
}

void Proxy::setAttribute(std::string_view name, Value value) {
  invoke("__setattr__", Value::tuple({Value(name), std::move(value)}), Value(), 0);
}

// Runs the call on a copy, so it neither holds this proxy's mutex meanwhile nor needs this proxy
// to outlive it; the detached thread keeps the copy alive through the shared_ptr. Making the copy
// does take the mutex, so this waits if a call is already running here.
CallFuture Proxy::callAsync(std::string method, Value::List args, Value::Map kwargs) const {
  CallFuture future;
  auto copy = std::make_shared<Proxy>(*this);
  std::thread([copy, future, method = std::move(method), args = std::move(args), kwargs = std::move(kwargs)]() mutable {
    try {
      future.setValue(copy->call(method, std::move(args), std::move(kwargs)));
    } catch (...) {
      // An exception leaving a thread's function would end the program, so each one is handed to
      // the future.
      future.setError(std::current_exception());
    }
  }).detach();
  return future;
}

}  // namespace vantrel::remote
