#pragma once
// The messages of the remote-object protocol spoken by the Python device servers: a 24-byte
// big-endian header with a checksum, annotation chunks, and a payload (a pickle, zlib-compressed
// when flagged).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/remote/pickleDecoder.h"
#include "vantrel/remote/pickleEncoder.h"
#include "vantrel/remote/sharedBytes.h"

namespace vantrel::remote {

enum class MessageType : uint16_t { Connect = 1, ConnectOk = 2, ConnectFail = 3, Invoke = 4, Result = 5, Ping = 6 };

namespace flags {
constexpr uint16_t EXCEPTION = 0x01;
constexpr uint16_t COMPRESSED = 0x02;
constexpr uint16_t ONEWAY = 0x04;
constexpr uint16_t BATCH = 0x08;
constexpr uint16_t META_ON_CONNECT = 0x10;
constexpr uint16_t ITEMSTREAMRESULT = 0x20;
constexpr uint16_t KEEPSERIALIZED = 0x40;
}  // namespace flags

constexpr uint16_t PROTOCOL_VERSION = 48;
constexpr uint16_t SERIALIZER_MARSHAL = 3;
constexpr uint16_t SERIALIZER_PICKLE = 4;
constexpr size_t HEADER_SIZE = 24;
// The protocol's own bound (a signed 32-bit length).
constexpr size_t MAX_PAYLOAD_SIZE = 0x7FFFFFFF;

struct MessageHeader {
  uint16_t type = 0;
  uint16_t flags = 0;
  uint16_t seq = 0;
  uint32_t payloadSize = 0;
  uint16_t serializerId = SERIALIZER_PICKLE;
  uint16_t annotationsSize = 0;
};

using Annotations = std::vector<std::pair<std::string, std::string>>;  // 4-byte key -> value bytes

struct Message {
  uint16_t type = 0;
  uint16_t flags = 0;
  uint16_t seq = 0;
  uint16_t serializerId = SERIALIZER_PICKLE;
  Annotations annotations;
  SharedBytes payload;  // as received (compressed when flags say so)

  bool is(MessageType t) const { return type == static_cast<uint16_t>(t); }
  bool hasFlag(uint16_t f) const { return (flags & f) != 0; }
  const std::string* annotation(std::string_view key) const;
};

uint16_t headerChecksum(const MessageHeader& h, uint16_t version = PROTOCOL_VERSION);
std::array<std::byte, HEADER_SIZE> encodeHeader(const MessageHeader& h);
// Checks magic, version and checksum, and that the payload is at most maxPayload bytes;
// throws ProtocolError otherwise.
MessageHeader decodeHeader(const std::byte* header, size_t maxPayload = MAX_PAYLOAD_SIZE);
Annotations decodeAnnotations(const std::byte* data, size_t size);
std::string encodeAnnotations(const Annotations& a);

// A complete message held in memory (tests, fuzzing); the payload points into `bytes`.
// With `consumed`, the message may be followed by more bytes and its length is stored there;
// without it, trailing bytes are an error.
Message parseMessage(const SharedBytes& bytes, size_t maxPayload = MAX_PAYLOAD_SIZE, size_t* consumed = nullptr);

// A message ready to send: header and annotations, then the payload parts.
struct OutgoingMessage {
  std::string head;
  EncodedPickle payload;
  std::string flatten() const;
};
OutgoingMessage makeMessage(MessageType type, uint16_t flags, uint16_t seq, EncodedPickle payload,
                            uint16_t serializerId = SERIALIZER_PICKLE, const Annotations& annotations = {});
OutgoingMessage makeMessage(MessageType type, uint16_t flags, uint16_t seq, const Value& payload,
                            uint16_t serializerId = SERIALIZER_PICKLE);

// The pickle bytes of a payload: inflated when the message is compressed (output capped at
// maxSize), else the payload itself.
SharedBytes pickleBytes(const Message& m, size_t maxSize = MAX_PAYLOAD_SIZE);
Value decodePayload(const Message& m, const DecodeLimits& limits = {}, size_t maxSize = MAX_PAYLOAD_SIZE);

// The reason text of a CONNECTFAIL: pickled or marshalled text, else the raw bytes shown.
std::string connectFailReason(const Message& m);
// Text as marshal writes it (type 'u'), for CONNECTFAIL replies to peers whose request could
// not be read.
std::string marshalText(std::string_view text);

}  // namespace vantrel::remote
