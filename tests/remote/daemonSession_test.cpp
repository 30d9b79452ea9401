// The daemon's side of a connection, fed with the requests the Python library's proxies sent
// in the captures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "tests/remote/vectorSupport.h"
#include "vantrel/remote/daemonSession.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/pickledObject.h"

namespace vantrel::remote {
namespace {

using test::loadMessage;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The reply as the peer would read it.
Message received(const DaemonSession::Outcome& o) {
  EXPECT_TRUE(o.reply.has_value());
  // The reply is flattened to bytes and parsed again, so the checks are made on the encoded
  // message and not on the object the session built.
  return parseMessage(SharedBytes::adopt(o.reply->flatten()));
}

std::vector<std::string> names(const Value& list) {
  std::vector<std::string> out;
  for (const Value& v : list.asList()) out.push_back(v.asString());
  return out;
}

// Sessions look objects up in objects_, where one object is entered twice, as listener and as
// device. Its methods end in different ways: with a value, a RemoteError, another C++ exception, a
// result that cannot be sent, or as a oneway call. What the calls did is read back from received_
// and fired_.
class DaemonSessionTest : public ::testing::Test {
 protected:
  DaemonSessionTest() {
    RemoteObject listener;
    listener.methods["receiveData"] = [this](const Value::List& args, const Value::Map&) {
      received_.push_back(Value::tuple(args));
      return Value();
    };
    listener.methods["echo"] = [](const Value::List& args, const Value::Map&) { return Value::tuple(args); };
    listener.methods["fail"] = [](const Value::List& args, const Value::Map&) -> Value {
      auto e = std::make_shared<RemoteException>();
      // The call's arguments become the exception's own, so two of them are reported as a tuple:
      // fail('broken', 7) has the message ('broken', 7).
      e->args = Value::tuple(args);
      e->module = "builtins";
      e->name = "ValueError";
      throw RemoteError(e->className(), e->message(), "", makeExceptionValue(e));
    };
    listener.methods["invalid"] = [](const Value::List&, const Value::Map&) -> Value {
      throw std::invalid_argument("exposure must be positive");
    };
    listener.methods["unsendable"] = [](const Value::List&, const Value::Map&) {
      // The method itself succeeds; the failure comes when the session encodes the result.
      return Value::ref(std::make_shared<int>(1), "a handler");
    };
    listener.methods["fire"] = [this](const Value::List&, const Value::Map&) {
      ++fired_;
      return Value();
    };
    listener.oneway.insert("fire");
    // Copies listener, so its methods and oneway names have to be complete by now. Both ids then
    // share this one object.
    objects_["listener"] = std::make_shared<const RemoteObject>(listener);
    objects_["device"] = objects_["listener"];
  }

  DaemonSession session() {
    return DaemonSession(
        [this](const std::string& id) -> std::shared_ptr<const RemoteObject> {
          // A null result stands for an unknown id, which the session reports as "unknown object".
          auto it = objects_.find(id);
          return it == objects_.end() ? nullptr : it->second;
        },
        [this] {
          std::vector<std::string> ids;
          for (const auto& [id, o] : objects_) ids.push_back(id);
          return ids;
        });
  }

  // Puts the request through encoding and parsing, as a peer's bytes would arrive, and returns the
  // parsed reply. The session must have had its handshake, since an Invoke before it is refused,
  // and the call must not be oneway, which has no reply.
  Message call(DaemonSession& s, const Value& request, uint16_t seq = 1, uint16_t f = 0) {
    Message m = parseMessage(SharedBytes::adopt(makeMessage(MessageType::Invoke, f, seq, request).flatten()));
    return received(s.handle(m));
  }

  std::map<std::string, std::shared_ptr<const RemoteObject>> objects_;
  std::vector<Value> received_;
  int fired_ = 0;
};

TEST_F(DaemonSessionTest, ServesTheCallbacksOfTheCapturedDeviceServer) {
  DaemonSession s = session();
  Message ok = received(s.handle(loadMessage("callback/000_cb_image_in_request_thread_req_CONNECT.bin")));
  EXPECT_TRUE(ok.is(MessageType::ConnectOk));
  EXPECT_TRUE(ok.hasFlag(flags::META_ON_CONNECT));
  Value meta = *decodePayload(ok).get(Value("meta"));
  EXPECT_THAT(names(*meta.get(Value("methods"))),
              UnorderedElementsAre("receiveData", "echo", "fail", "invalid", "unsendable", "fire"));
  EXPECT_THAT(names(*meta.get(Value("oneway"))), UnorderedElementsAre("fire"));

  for (const char* file : {"callback/002_cb_image_in_request_thread_req_INVOKE.bin", "callback/010_cb_error_object_req_INVOKE.bin",
                           "callback/014_cb_done_text_req_INVOKE.bin"}) {
    SCOPED_TRACE(file);
    Message request = loadMessage(file);
    Message reply = received(s.handle(request));
    EXPECT_TRUE(reply.is(MessageType::Result));
    EXPECT_EQ(reply.seq, request.seq);
    EXPECT_EQ(reply.flags, 0);
    EXPECT_TRUE(decodePayload(reply).isNone());
  }
  ASSERT_EQ(received_.size(), 3u);
  // The request messages went out of scope with the loop, so this reads pixels that the stored
  // array itself keeps alive.
  EXPECT_EQ(received_[0][0].asArray()->as<uint16_t>()[1], 1000);
  EXPECT_EQ(received_[0][1], Value(1700000000.25));
  EXPECT_EQ(asRemoteException(received_[1][0])->className(), "lab_objects.DeviceError");
  EXPECT_EQ(received_[2][0], Value("done"));
}

TEST_F(DaemonSessionTest, AnswersAsTheHandBuiltDaemonDid) {
  DaemonSession s = session();
  s.handle(loadMessage("minidaemon/000_meta_connect_req_CONNECT.bin"));
  Value echoed = decodePayload(received(s.handle(loadMessage("minidaemon/004_meta_echo_req_INVOKE.bin"))));
  // Values are compared, not bytes, as two pickles may differ in their opcodes and still mean the
  // same.
  EXPECT_TRUE(sameValue(echoed, test::loadValue("minidaemon/005_meta_echo_resp_RESULT.bin")));

  Message fail = received(s.handle(loadMessage("minidaemon/006_meta_fail_req_INVOKE.bin")));
  EXPECT_TRUE(fail.hasFlag(flags::EXCEPTION));
  auto e = asRemoteException(decodePayload(fail));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->className(), "builtins.ValueError");
  EXPECT_EQ(e->message(), "('broken', 7)");
  EXPECT_THAT(e->traceback(), HasSubstr("listener.fail"));

  // A proxy that got no metadata in the handshake asks the daemon object for it.
  DaemonSession plain = session();
  plain.handle(loadMessage("raw/000_handshake_plain_req_CONNECT.bin"));
  // Here the metadata is the whole result; in a handshake it is the entry "meta" of the reply.
  Value meta = decodePayload(received(plain.handle(loadMessage("minidaemon/010_nometa_connect_req_INVOKE.bin"))));
  EXPECT_THAT(names(*meta.get(Value("methods"))), ::testing::Contains("receiveData"));
}

TEST_F(DaemonSessionTest, RefusesBadHandshakes) {
  struct Case {
    const char* request;
    const char* reason;
    // The first two refusals are decided on the header and expected in marshal. The other three
    // turn on the handshake's payload and are answered in pickle.
    uint16_t serializer;
  } cases[] = {
      {"raw/053_connectfail_INVOKE_before_CONNECT_req_INVOKE.bin", "invalid msg type 4 received", SERIALIZER_MARSHAL},
      {"raw/055_connectfail_serializer_id_9_req_CONNECT.bin", "message used serializer that is not accepted: 9", SERIALIZER_MARSHAL},
      {"raw/045_connectfail_payload_is_not_a_dict_req_CONNECT.bin", "invalid handshake", SERIALIZER_PICKLE},
      {"raw/047_connectfail_dict_without_handshake_req_CONNECT.bin", "invalid handshake", SERIALIZER_PICKLE},
      {"raw/043_handshake_meta_req_CONNECT.bin", "unknown object", SERIALIZER_PICKLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // A new session for each case, because a refusal closes the connection.
    DaemonSession s = session();
    auto outcome = s.handle(loadMessage(c.request));
    EXPECT_TRUE(outcome.close);
    Message fail = received(outcome);
    EXPECT_TRUE(fail.is(MessageType::ConnectFail));
    EXPECT_EQ(fail.serializerId, c.serializer);
    EXPECT_THAT(connectFailReason(fail), HasSubstr(c.reason));
    EXPECT_FALSE(s.connected());
  }
  for (const char* unreadable : {"raw/049_connectfail_bad_checksum_req_CONNECT.bin",
                                 "raw/051_connectfail_protocol_version_47_req_CONNECT.bin"}) {
    SCOPED_TRACE(unreadable);
    std::string reason;
    try {
      loadMessage(unreadable);
    } catch (const ProtocolError& e) {
      // Parsing threw, so there is no Message to hand to handle(), and the session gets just the
      // text of the error.
      reason = e.what();
    }
    auto outcome = session().refuseUnreadable(reason);
    EXPECT_TRUE(outcome.close);
    // Without a readable header there is no sequence number to repeat, so the refusal carries 0.
    EXPECT_EQ(received(outcome).seq, 0);
  }
  // A request signed for a key this daemon does not have: dropped without a word.
  DaemonSession s = session();
  s.handle(loadMessage("raw/057_hmac_refused_req_CONNECT.bin"));
  auto outcome = s.handle(loadMessage("raw/059_hmac_refused_req_INVOKE.bin"));
  EXPECT_TRUE(outcome.close);
  EXPECT_FALSE(outcome.reply.has_value());
}

TEST_F(DaemonSessionTest, ReportsFailedCallsAsRemoteExceptions) {
  DaemonSession s = session();
  s.handle(loadMessage("raw/000_handshake_plain_req_CONNECT.bin"));
  // The cases share one session, so each also shows that the failure before it left the connection
  // open. For echo the keywords must be a mapping, and None or a list is refused, but __getattr__
  // is sent None and still gets as far as looking up temperature.
  struct Case {
    Value request;
    const char* className;
    const char* message;
  } cases[] = {
      {Value::tuple({"device", "echo", Value::tuple({}), Value()}), "builtins.TypeError",
       "echo() argument after ** must be a mapping, not NoneType"},
      {Value::tuple({"device", "echo", Value::tuple({}), Value::list({})}), "builtins.TypeError",
       "echo() argument after ** must be a mapping, not list"},
      {Value::tuple({"device", "nosuch", Value::tuple({}), Value::map({})}), "builtins.AttributeError",
       "'device' object has no attribute 'nosuch'"},
      {Value::tuple({"device", "_private", Value::tuple({}), Value::map({})}), "builtins.AttributeError",
       "attempt to access private attribute '_private'"},
      {Value::tuple({"device", "__getattr__", Value::tuple({"temperature"}), Value()}), "builtins.AttributeError",
       "'device' object has no attribute 'temperature'"},
      {Value::tuple({"nosuch", "echo", Value::tuple({}), Value::map({})}), "Pyro4.errors.DaemonError", "unknown object"},
      {Value::tuple({"device", "echo", Value(), Value::map({})}), "builtins.TypeError", "invalid call"},
      {Value::tuple({"device", Bytes{"echo"}, Value::tuple({}), Value::map({})}), "builtins.TypeError", "invalid call"},
      {Value::tuple({"device", "invalid", Value::tuple({}), Value::map({})}), "builtins.ValueError", "exposure must be positive"},
      {Value::tuple({"device", "unsendable", Value::tuple({}), Value::map({})}), "builtins.TypeError", "cannot send"},
  };
  uint16_t seq = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.repr());
    Message reply = call(s, c.request, seq);
    // call() took the number by value; the increment comes after the comparison and sets up the
    // next case.
    EXPECT_EQ(reply.seq, seq++);
    EXPECT_TRUE(reply.hasFlag(flags::EXCEPTION));
    auto e = asRemoteException(decodePayload(reply));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->className(), c.className);
    EXPECT_THAT(e->message(), HasSubstr(c.message));
    EXPECT_TRUE(e->traceback().starts_with("Traceback (most recent call last):\n"));
  }
  // An object that names a code runner arrives inert, and is not sent back.
  EncodedPickle echoSystem;
  // The call echo(os.system("ls")) written out by hand: c names the function and R applies it to
  // its argument. The length 47 is given because the bytes contain zeros, at which a view made
  // from the bare literal would end. The literal is split so that the d of device and the e of
  // echo are not read as further hex digits.
  echoSystem.parts.push_back(SharedBytes::copyOf(std::string_view(
      "\x80\x02(X\x06\x00\x00\x00" "device" "X\x04\x00\x00\x00" "echo" "cos\nsystem\nX\x02\x00\x00\x00" "ls"
      "\x85R\x85}t.", 47)));
  Message reply = received(s.handle(parseMessage(
      SharedBytes::adopt(makeMessage(MessageType::Invoke, 0, seq, std::move(echoSystem)).flatten()))));
  EXPECT_EQ(reply.seq, seq++);
  auto refused = asRemoteException(decodePayload(reply));
  // Decoding only records the call to os.system, and echo returns that record. It is the encoding
  // of the reply that refuses, so the peer gets a TypeError for this call and not a broken
  // connection.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->className(), "builtins.TypeError");
  EXPECT_THAT(refused->message(), HasSubstr("refusing to send an object made by os.system"));
  // The connection goes on serving.
  Message ok = call(s, Value::tuple({"device", "echo", Value::list({1}), Value::map({})}), seq);
  // The arguments were sent as a list and are accepted like a tuple; echo hands them back as a
  // tuple.
  EXPECT_EQ(decodePayload(ok), Value::tuple({1}));
}

TEST_F(DaemonSessionTest, OnewayCallsPingsAndUnreadableRequests) {
  DaemonSession s = session();
  s.handle(loadMessage("raw/000_handshake_plain_req_CONNECT.bin"));
  // Built here and not by call(), which expects a reply.
  Message oneway =
      parseMessage(SharedBytes::adopt(makeMessage(MessageType::Invoke, flags::ONEWAY, 7,
                                                  Value::tuple({"device", "fire", Value::tuple({}), Value::map({})}))
                                          .flatten()));
  auto outcome = s.handle(oneway);
  EXPECT_FALSE(outcome.reply.has_value());
  EXPECT_FALSE(outcome.close);
  // The method has run by the time handle() returns, though nothing is sent back.
  EXPECT_EQ(fired_, 1);

  Message pong = received(s.handle(loadMessage("raw/037_ping_req_PING.bin")));
  EXPECT_TRUE(pong.is(MessageType::Ping));
  EXPECT_EQ(pong.payload.view(), "pong");
  EXPECT_EQ(pong.serializerId, 42);

  // Pyro.Daemon is no entry of objects_; the session answers for it and lists it beside the ids it
  // gets from the fixture.
  Value registered = decodePayload(call(s, Value::tuple({"Pyro.Daemon", "registered", Value::tuple({}), Value::map({})})));
  EXPECT_THAT(names(registered), UnorderedElementsAre("device", "listener", "Pyro.Daemon"));

  Message garbage;
  garbage.type = static_cast<uint16_t>(MessageType::Invoke);
  garbage.seq = 9;
  // The pickle stops right after the opcode X, before the four length bytes and the text.
  garbage.payload = SharedBytes::copyOf("\x80\x02(X");
  outcome = s.handle(garbage);
  // Unlike a failed call, a payload that cannot be decoded ends the connection, though the peer is
  // still told why.
  EXPECT_TRUE(outcome.close);
  EXPECT_EQ(asRemoteException(decodePayload(received(outcome)))->className(), "_pickle.UnpicklingError");
}

}  // namespace
}  // namespace vantrel::remote
