// Fuzzes what a peer can send: the bytes are read as a stream of messages and handled by a
// daemon session serving a small object, as a served connection would be, and every message is
// also read the way a proxy reads replies. Malformed input must end in ProtocolError or
// PickleError and a closed connection; every reply the session makes must itself be readable.
//
// Compressed messages: a stream whose first byte has its low bit set has each message's payload
// deflated (and flagged) before it is handled, so that every pickle the fuzzer finds also goes
// through inflation; compressed payloads in the stream itself (seeds with zlib streams, small
// ones that inflate far past the limit among them) are inflated as they come. Run with a memory
// limit: inflating is bounded by the message limit, never by what a payload claims.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vantrel/remote/daemonSession.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/message.h"

#include <zlib.h>

#include <string>

using namespace vantrel;
using namespace vantrel::remote;

namespace {

constexpr size_t LIMIT = 1 << 20;

std::shared_ptr<const RemoteObject> listener() {
  static auto object = [] {
    auto o = std::make_shared<RemoteObject>();
    o->methods["receiveData"] = [](const Value::List&, const Value::Map&) { return Value(); };
    o->methods["echo"] = [](const Value::List& args, const Value::Map& kwargs) {
      return Value::tuple({Value::tuple(args), Value(kwargs)});
    };
    o->methods["fail"] = [](const Value::List&, const Value::Map&) -> Value { throw std::runtime_error("failed"); };
    o->oneway.insert("receiveData");
    return o;
  }();
  return object;
}

// The message with its payload deflated and flagged so.
Message compressed(const Message& m) {
  uLongf size = compressBound(m.payload.size);
  std::string out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(m.payload.data),
               m.payload.size) != Z_OK)
    std::abort();
  out.resize(size);
  Message c = m;
  c.flags |= flags::COMPRESSED;
  c.payload = SharedBytes::adopt(std::move(out));
  return c;
}

void checkReply(const OutgoingMessage& reply) {
  Message r = parseMessage(SharedBytes::adopt(reply.flatten()));
  if (r.serializerId != SERIALIZER_PICKLE || r.is(MessageType::Ping)) return;
  try {
    decodePayload(r);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the session sent an unreadable reply: %s\n", e.what());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SharedBytes all = SharedBytes::copyOf(std::string_view(reinterpret_cast<const char*>(data), size));
  SessionLimits limits;
  limits.maxMessageSize = LIMIT;
  limits.decode.maxItems = 1 << 20;
  DaemonSession session([](const std::string& id) { return id == "listener" ? listener() : nullptr; },
                        [] { return std::vector<std::string>{"listener"}; }, limits);
  size_t offset = 0;
  bool compressAll = false;
  if (size > 0 && (data[0] & 1)) {
    compressAll = true;
    offset = 1;
  } else if (size > 0 && data[0] != 'P') {
    offset = 1;  // a mode byte; streams starting with the magic keep their seeds' meaning
  }
  while (offset < all.size) {
    Message m;
    size_t used = 0;
    try {
      m = parseMessage(all.slice(offset, all.size - offset), LIMIT, &used);
    } catch (const ProtocolError& e) {
      auto refusal = session.refuseUnreadable(e.what());
      if (refusal.reply) checkReply(*refusal.reply);
      break;
    }
    offset += used;
    if (compressAll && !m.hasFlag(flags::COMPRESSED)) m = compressed(m);
    // As a proxy reads it.
    try {
      decodePayload(m, limits.decode, LIMIT);
    } catch (const ProtocolError&) {
    } catch (const PickleError&) {
    }
    if (m.is(MessageType::ConnectFail)) connectFailReason(m);
    // As a daemon serves it.
    auto outcome = session.handle(m);
    if (outcome.reply) checkReply(*outcome.reply);
    if (outcome.close) break;
  }
  return 0;
}
