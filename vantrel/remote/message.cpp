/*
 * Turns messages into bytes and back. Outgoing data runs through makeMessage, which encodes the
 * annotations first, because the header carries their size, and then puts the checksummed header
 * in front of them. Incoming bytes run through parseMessage, which checks the header before using
 * the lengths in it. The payload stays as received until decodePayload inflates and unpickles it.
 * Malformed input throws ProtocolError, and unsuitable outgoing annotations throw
 * std::invalid_argument.
 */
#include "vantrel/remote/message.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vantrel/remote/errors.h"
#include "vantrel/remote/growingBuffer.h"
#include "vantrel/util/format.h"

namespace vantrel::remote {

namespace {

// Built byte by byte, so p needs no alignment and the machine's byte order does not matter.
uint16_t be16(const std::byte* p) {
  return static_cast<uint16_t>((static_cast<unsigned>(p[0]) << 8) | static_cast<unsigned>(p[1]));
}
uint32_t be32(const std::byte* p) { return (static_cast<uint32_t>(be16(p)) << 16) | be16(p + 2); }
void putBe16(std::byte* p, uint16_t v) {
  p[0] = static_cast<std::byte>(v >> 8);
  p[1] = static_cast<std::byte>(v & 0xFF);
}
void putBe32(std::byte* p, uint32_t v) {
  putBe16(p, static_cast<uint16_t>(v >> 16));
  putBe16(p + 2, static_cast<uint16_t>(v & 0xFFFF));
}

// Output of one inflate call: the limit is checked after each.
constexpr size_t INFLATE_STEP = 1u << 20;

// Marshal lengths are little-endian, unlike the header fields.
uint32_t le32(const std::byte* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::string hexDump(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes.substr(0, 64)) out += fmt::format("{:02x}", c);
  if (bytes.size() > 64) out += "...";
  return out;
}

}  // namespace

// Keys may repeat, since decodeAnnotations keeps every chunk in order; the first match wins. The
// pointer refers into `annotations` and lasts until that vector changes.
const std::string* Message::annotation(std::string_view key) const {
  for (const auto& [k, v] : annotations)
    if (k == key) return &v;
  return nullptr;
}

// The sum is cut to its low 16 bits. Type 1, version 48, serializer 4 and zeros elsewhere give 1 +
// 48 + 4 + 0x34E9 = 0x351E.
uint16_t headerChecksum(const MessageHeader& h, uint16_t version) {
  uint32_t sum = h.type + version + h.payloadSize + h.annotationsSize + h.serializerId + h.flags + h.seq + 0x34E9u;
  return static_cast<uint16_t>(sum & 0xFFFF);
}

std::array<std::byte, HEADER_SIZE> encodeHeader(const MessageHeader& h) {
  std::array<std::byte, HEADER_SIZE> out{};
  std::memcpy(out.data(), "PYRO", 4);
  putBe16(&out[4], PROTOCOL_VERSION);
  putBe16(&out[6], h.type);
  putBe16(&out[8], h.flags);
  putBe16(&out[10], h.seq);
  putBe32(&out[12], h.payloadSize);
  putBe16(&out[16], h.serializerId);
  putBe16(&out[18], h.annotationsSize);
  // These two bytes are sent as zero; the checksum does not cover them and decodeHeader does not
  // look at them.
  putBe16(&out[20], 0);
  putBe16(&out[22], headerChecksum(h));
  return out;
}

MessageHeader decodeHeader(const std::byte* p, size_t maxPayload) {
  if (std::memcmp(p, "PYRO", 4) != 0) throw ProtocolError("invalid data or unsupported protocol version (bad magic)");
  uint16_t version = be16(p + 4);
  if (version != PROTOCOL_VERSION)
    throw ProtocolError(fmt::format("invalid data or unsupported protocol version ({})", version));
  MessageHeader h;
  h.type = be16(p + 6);
  h.flags = be16(p + 8);
  h.seq = be16(p + 10);
  h.payloadSize = be32(p + 12);
  h.serializerId = be16(p + 16);
  h.annotationsSize = be16(p + 18);
  // The checksum is recomputed with the default version, which equals the received one after the
  // test above. Lengths are judged after it, so a damaged header is reported as a mismatch and not
  // as a wrong size.
  if (be16(p + 22) != headerChecksum(h)) throw ProtocolError("header checksum mismatch");
  // The length is a signed 32-bit number on the wire, so a set top bit means negative; the message
  // still prints the unsigned value.
  if (h.payloadSize > MAX_PAYLOAD_SIZE) throw ProtocolError(fmt::format("negative payload length {}", h.payloadSize));
  if (h.payloadSize > maxPayload)
    throw ProtocolError(fmt::format("message of {} bytes exceeds the limit of {}", h.payloadSize, maxPayload));
  return h;
}

// A chunk is a 4-byte key, a 2-byte big-endian length of the value alone, then the value. "ABCD",
// 0, 3, "xyz" moves i from 0 to 6 and then to 9. Size 0 gives an empty list.
Annotations decodeAnnotations(const std::byte* data, size_t size) {
  Annotations out;
  size_t i = 0;
  while (i < size) {
    if (size - i < 6) throw ProtocolError("truncated annotation chunk");
    std::string key(reinterpret_cast<const char*>(data + i), 4);
    size_t length = be16(data + i + 4);
    i += 6;
    // i never passes size, so size - i cannot wrap, whereas a sum with length would need its own
    // overflow check.
    if (length > size - i) throw ProtocolError(fmt::format("annotation {} longer than its chunk", reprText(key)));
    out.emplace_back(std::move(key), std::string(reinterpret_cast<const char*>(data + i), length));
    i += length;
  }
  return out;
}

std::string encodeAnnotations(const Annotations& a) {
  std::string out;
  for (const auto& [k, v] : a) {
    if (k.size() != 4) throw std::invalid_argument("annotation keys have 4 characters");
    if (v.size() > 0xFFFF) throw std::invalid_argument("annotation too long");
    out += k;
    out += static_cast<char>(v.size() >> 8);
    out += static_cast<char>(v.size() & 0xFF);
    out += v;
  }
  // The total includes 6 bytes per chunk, so a lone value can have at most 65529 bytes although
  // the check above admits 65535.
  if (out.size() > 0xFFFF) throw std::invalid_argument("annotations too long");
  return out;
}

Message parseMessage(const SharedBytes& bytes, size_t maxPayload, size_t* consumed) {
  if (bytes.size < HEADER_SIZE) throw ProtocolError("message shorter than its header");
  MessageHeader h = decodeHeader(bytes.data, maxPayload);
  // The payload size is widened to size_t before it is added, and decodeHeader has already held it
  // to maxPayload.
  size_t total = HEADER_SIZE + h.annotationsSize + static_cast<size_t>(h.payloadSize);
  if (total > bytes.size)
    throw ProtocolError(fmt::format("message truncated: {} bytes announced, {} present", total, bytes.size));
  if (!consumed && total != bytes.size) throw ProtocolError("bytes after the end of the message");
  if (consumed) *consumed = total;
  Message m;
  m.type = h.type;
  m.flags = h.flags;
  m.seq = h.seq;
  m.serializerId = h.serializerId;
  m.annotations = decodeAnnotations(bytes.data + HEADER_SIZE, h.annotationsSize);
  m.payload = bytes.slice(HEADER_SIZE + h.annotationsSize, h.payloadSize);
  return m;
}

std::string OutgoingMessage::flatten() const { return head + payload.flatten(); }

OutgoingMessage makeMessage(MessageType type, uint16_t flags, uint16_t seq, EncodedPickle payload,
                            uint16_t serializerId, const Annotations& annotations) {
  // The size is taken before the payload is moved into the result, and the check below makes the
  // cast to 32 bits lossless.
  size_t size = payload.size();
  if (size > MAX_PAYLOAD_SIZE) throw PickleError(fmt::format("message of {} bytes is too large to send", size));
  std::string chunks = encodeAnnotations(annotations);
  MessageHeader h;
  h.type = static_cast<uint16_t>(type);
  h.flags = flags;
  h.seq = seq;
  h.payloadSize = static_cast<uint32_t>(size);
  h.serializerId = serializerId;
  h.annotationsSize = static_cast<uint16_t>(chunks.size());
  auto header = encodeHeader(h);
  OutgoingMessage m;
  m.head.assign(reinterpret_cast<const char*>(header.data()), header.size());
  m.head += chunks;
  m.payload = std::move(payload);
  return m;
}

OutgoingMessage makeMessage(MessageType type, uint16_t flags, uint16_t seq, const Value& payload,
                            uint16_t serializerId) {
  return makeMessage(type, flags, seq, encodePickle(payload), serializerId);
}

// An uncompressed payload is returned as it is, without a copy and without looking at maxSize. A
// compressed one is inflated into a growing buffer that the result then owns.
SharedBytes pickleBytes(const Message& m, size_t maxSize) {
  if (!m.hasFlag(flags::COMPRESSED)) return m.payload;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw ProtocolError("cannot start decompression");
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  // One byte beyond the limit tells an oversized stream from one that fits exactly.
  const size_t cap = maxSize + 1;
  // Starts at four times the input, but at least 64 KiB and at most cap: 10000 compressed bytes
  // start with 65536, then 131072 if that fills up.
  GrowingBuffer out(std::min(std::max<size_t>(m.payload.size * 4, 64 * 1024), cap));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(m.payload.data));
  z.avail_in = static_cast<uInt>(m.payload.size);
  size_t produced = 0;
  int rc = Z_OK;
  while (true) {
    // Doubling stops at cap. A buffer already full at cap would hold maxSize + 1 bytes and have
    // thrown below, so this always makes room. next_out is set again on every turn because growth
    // may move the block.
    if (produced == out.capacity()) out.reserve(std::min(out.capacity() * 2, cap));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(std::min(out.capacity() - produced, INFLATE_STEP));
    uInt before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    produced += before - z.avail_out;
    if (produced > maxSize)
      throw ProtocolError(fmt::format("decompressed payload exceeds the limit of {} bytes", maxSize));
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR means no progress was possible, which is no failure while input remains. Other
    // codes, such as corrupt data or a needed dictionary, end the loop and are reported below.
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ended before the stream did
  }
  if (rc != Z_STREAM_END) throw ProtocolError("invalid or truncated compressed payload");
  // Taken before release(), which clears the buffer's own pointer.
  auto* start = out.data();
  return SharedBytes{out.release(), start, produced};
}

// The serializer is checked before any decompression or decoding is done.
Value decodePayload(const Message& m, const DecodeLimits& limits, size_t maxSize) {
  if (m.serializerId != SERIALIZER_PICKLE)
    throw ProtocolError(fmt::format("message used serializer that is not accepted: {}", m.serializerId));
  return decodePickle(pickleBytes(m, maxSize), limits);
}

// Failures to decode are swallowed, because the caller needs some text to show for a refused
// connection. Text that does not fit its announced length falls through to the hex dump too.
std::string connectFailReason(const Message& m) {
  std::string_view raw = m.payload.view();
  try {
    if (m.serializerId == SERIALIZER_PICKLE) {
      Value v = decodePayload(m);
      return v.isString() ? v.asString() : v.repr();
    }
    if (m.serializerId == SERIALIZER_MARSHAL && !raw.empty()) {
      // The top bit of a marshal type byte is a reference flag, not part of the type. 'z' and 'Z'
      // have a one-byte length; the types below have four bytes.
      unsigned char kind = static_cast<unsigned char>(raw[0]) & 0x7F;
      const std::byte* p = m.payload.data;
      if ((kind == 'z' || kind == 'Z') && raw.size() >= 2) {
        size_t n = static_cast<unsigned char>(raw[1]);
        if (raw.size() >= 2 + n) return std::string(raw.substr(2, n));
      } else if ((kind == 'a' || kind == 'A' || kind == 'u' || kind == 't') && raw.size() >= 5) {
        size_t n = le32(p + 1);
        if (raw.size() - 5 >= n) return std::string(raw.substr(5, n));
      }
    }
  } catch (const std::exception&) {
    // shown raw below
  }
  return "undecodable reason: " + hexDump(raw);
}

// The length counts bytes, not characters: "no" becomes 'u', 2, 0, 0, 0, 'n', 'o'.
std::string marshalText(std::string_view text) {
  std::string out = "u";
  uint32_t n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += text;
  return out;
}

}  // namespace vantrel::remote
