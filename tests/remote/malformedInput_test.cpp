// Malformed messages and pickles are refused with an error naming the problem; nothing in a
// stream is ever called.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "tests/remote/vectorSupport.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/message.h"
#include "vantrel/remote/pickleDecoder.h"
#include "vantrel/remote/pickleEncoder.h"
#include "vantrel/remote/pickledObject.h"

namespace vantrel::remote {
namespace {

using ::testing::HasSubstr;

std::string header(uint16_t type, uint32_t payload, uint16_t annotations = 0, uint16_t version = PROTOCOL_VERSION,
                   int checksumDelta = 0) {
  MessageHeader h;
  h.type = type;
  h.payloadSize = payload;
  h.annotationsSize = annotations;
  auto bytes = encodeHeader(h);
  std::string out(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  out[4] = static_cast<char>(version >> 8);
  out[5] = static_cast<char>(version & 0xFF);
  uint16_t sum = static_cast<uint16_t>(headerChecksum(h, version) + checksumDelta);
  out[22] = static_cast<char>(sum >> 8);
  out[23] = static_cast<char>(sum & 0xFF);
  return out;
}

TEST(MalformedInput, BrokenMessagesAreRefused) {
  const std::string pickle = "\x80\x02N.";
  struct Case {
    const char* what;
    std::string bytes;
    size_t limit;
    const char* error;
  } cases[] = {
      {"short header", header(4, 0).substr(0, 20), MAX_PAYLOAD_SIZE, "shorter than its header"},
      {"bad magic", "PYRX" + header(4, 4).substr(4) + pickle, MAX_PAYLOAD_SIZE, "bad magic"},
      {"other version", header(4, 4, 0, 47) + pickle, MAX_PAYLOAD_SIZE, "unsupported protocol version (47)"},
      {"bad checksum", header(4, 4, 0, PROTOCOL_VERSION, 1) + pickle, MAX_PAYLOAD_SIZE, "checksum mismatch"},
      {"payload longer than the stream", header(4, 400) + pickle, MAX_PAYLOAD_SIZE, "truncated"},
      {"negative payload length", header(4, 0x80000000u), MAX_PAYLOAD_SIZE, "negative payload length"},
      {"payload over the limit", header(4, 4096), 1024, "exceeds the limit"},
      {"annotations longer than the stream", header(4, 0, 10) + "CORR", MAX_PAYLOAD_SIZE, "truncated"},
      {"annotation chunk cut short", header(4, 0, 4) + "CORR", MAX_PAYLOAD_SIZE, "truncated annotation"},
      {"annotation value beyond its chunk", header(4, 0, 8) + std::string("CORR\x00\x10xx", 8), MAX_PAYLOAD_SIZE,
       "longer than its chunk"},
      {"bytes after the message", header(4, 4) + pickle + "X", MAX_PAYLOAD_SIZE, "after the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      parseMessage(SharedBytes::copyOf(c.bytes), c.limit);
      ADD_FAILURE() << "accepted";
    } catch (const ProtocolError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
  }
}

TEST(MalformedInput, BrokenPayloadsAreRefused) {
  auto message = [](std::string payload, uint16_t f, uint16_t serializer = SERIALIZER_PICKLE) {
    Message m;
    m.type = 5;
    m.flags = f;
    m.serializerId = serializer;
    m.payload = SharedBytes::adopt(std::move(payload));
    return m;
  };
  std::string zeros(10 << 20, '\0');
  std::string bomb(compressBound(zeros.size()), '\0');
  uLongf bombSize = bomb.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(bomb.data()), &bombSize, reinterpret_cast<const Bytef*>(zeros.data()),
                     zeros.size()),
            Z_OK);
  bomb.resize(bombSize);
  std::string cut = bomb.substr(0, bomb.size() / 2);

  EXPECT_THROW(decodePayload(message("not zlib", flags::COMPRESSED)), ProtocolError);
  EXPECT_THROW(decodePayload(message(cut, flags::COMPRESSED)), ProtocolError);
  try {
    decodePayload(message(bomb, flags::COMPRESSED), {}, 1 << 20);
    ADD_FAILURE() << "inflated beyond the limit";
  } catch (const ProtocolError& e) {
    EXPECT_THAT(e.what(), HasSubstr("exceeds the limit"));
  }
  EXPECT_THROW(decodePayload(message("\x80\x02N.", 0, 1)), ProtocolError);
}

TEST(MalformedInput, BrokenPicklesAreRefused) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", ""s, "empty pickle"},
      {"no STOP", "\x80\x02" "N"s, "truncated"},
      {"STOP on an empty stack", "\x80\x02" "."s, "empty stack"},
      {"unknown opcode", "\x80\x02\xff."s, "unknown pickle opcode 0xff"},
      {"text-protocol opcode", "I42\n."s, "unsupported pickle opcode 0x49"},
      {"persistent id", "\x80\x02" "P1\n."s, "unsupported pickle opcode 0x50"},
      {"out-of-band buffer", "\x80\x05\x97."s, "unsupported pickle opcode 0x97"},
      {"protocol 6", "\x80\x06" "N."s, "unsupported pickle protocol 6"},
      {"memo reference out of range", "\x80\x02" "Nq\x00h\x05."s, "memo reference 5 out of range"},
      {"long memo reference out of range", "\x80\x02j\xff\xff\xff\xff."s, "memo reference 4294967295"},
      {"string longer than the data", "\x80\x02X\x10\x00\x00\x00" "abc."s, "truncated"},
      {"bytearray longer than the data", "\x80\x05\x96\x00\x00\x00\x00\x01\x00\x00\x00."s, "truncated"},
      {"huge integer", "\x80\x02\x8b\x00\x00\x01\x00"s + std::string(65536, '\1') + ".", "too large"},
      {"APPEND on an empty stack", "\x80\x02" "a."s, "stack underflow"},
      {"TUPLE without MARK", "\x80\x02" "Nt."s, "could not find MARK"},
      {"TUPLE2 reaching below a mark", "\x80\x02" "N(N\x86."s, "stack underflow"},
      {"APPEND to a dict", "\x80\x02}Na."s, "not a list"},
      {"odd SETITEMS", "\x80\x02}(Nu."s, "odd number"},
      {"REDUCE with non-tuple arguments", "\x80\x02" "cmod\nf\nNR."s, "not a tuple"},
      {"STACK_GLOBAL of non-text", "\x80\x04NN\x93."s, "requires str"},
      {"GLOBAL without end of line", "\x80\x02" "cmod"s, "without end of line"},
      {"BUILD on a list", "\x80\x02]Nb."s, "not an object"},
      {"too many marks", "\x80\x02"s + std::string(1000, '(') + "N.", "nesting too deep"},
      {"too deep", "\x80\x02"s + std::string(300, ']') + std::string(299, 'a') + ".", "nesting too deep"},
      {"list holding itself", "\x80\x02]q\x00h\x00" "a."s, "recursive"},
      {"shared part reused too deep",
       "\x80\x02N"s + std::string(150, '\x85') + "q\x00h\x00"s + std::string(100, '\x85') + "\x86.", "nesting too deep"},
      {"sharing that doubles at every level", "\x80\x02N"s + [] {
         std::string s;
         for (int i = 0; i < 60; ++i) s += "2\x86";
         return s;
       }() + ".", "decoded value too large"},
      {"array data not matching its shape",
       "\x80\x02" "cnumpy.core.numeric\n_frombuffer\n(C\x03\x00\x00\x00" "cnumpy\ndtype\nX\x02\x00\x00\x00u2\x89\x88\x87RK\x02\x85X\x01\x00\x00\x00" "CtR."s,
       "does not match its shape"},
      {"string array",
       "\x80\x02" "cnumpy.core.numeric\n_frombuffer\n(C\x00" "cnumpy\ndtype\nX\x03\x00\x00\x00U10\x89\x88\x87R)X\x01\x00\x00\x00" "CtR."s,
       "unsupported array element type 'U10'"},
      {"object array",
       "\x80\x02" "cnumpy.core.multiarray\n_reconstruct\ncnumpy\nndarray\nK\x00\x85" "C\x01" "b\x87R(K\x01K\x01\x85" "cnumpy\ndtype\nX\x02\x00\x00\x00O8\x89\x88\x87R\x89]Natb."s,
       "object arrays are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Value v = decodePickle(c.bytes);
      ADD_FAILURE() << "accepted as " << v.repr();
    } catch (const PickleError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
  }
}

TEST(MalformedInput, EveryCutOfARealPayloadIsRefused) {
  for (const char* file : {"client/057_ret_array_variants_resp_RESULT.bin", "client/047_ret_misc_objects_resp_RESULT.bin",
                           "proto2/015_ret_array_variants_resp_RESULT.bin", "client/065_raise_custom_resp_RESULT.bin"}) {
    SCOPED_TRACE(file);
    std::string pickle(test::loadMessage(file).payload.view());
    for (size_t n = 0; n < pickle.size(); ++n) EXPECT_THROW(decodePickle(pickle.substr(0, n)), PickleError) << n;
  }
}

TEST(MalformedInput, NamesInAStreamAreNeverCalled) {
  auto marker = std::filesystem::temp_directory_path() / fmt::format("vantrel-pickle-{}", ::getpid());
  std::filesystem::remove(marker);
  std::string command = "touch " + marker.string();
  auto text = [](const std::string& s) {
    std::string out = "X";
    for (int i = 0; i < 4; ++i) out += static_cast<char>((s.size() >> (8 * i)) & 0xFF);
    return out + s;
  };
  struct Case {
    std::string pickle;
    const char* global;
  } calls[] = {
      {"\x80\x02" "cos\nsystem\n" + text(command) + "\x85R.", "os.system"},
      {"\x80\x02" "cposix\nsystem\n" + text(command) + "\x85R.", "posix.system"},
      {"\x80\x02" "cbuiltins\neval\n" + text("__import__('os').system('" + command + "')") + "\x85R.",
       "builtins.eval"},
      {"\x80\x02" "csubprocess\nPopen\n" + text(command) + "\x85}(" + text("shell") + "\x88u\x92.",
       "subprocess.Popen"},
  };
  for (const auto& c : calls) {
    Value v = decodePickle(c.pickle);
    auto object = asPickledObject(v);
    ASSERT_TRUE(object) << v.repr();
    EXPECT_TRUE(object->args[0].isString());
    try {
      encodePickle(v);
      ADD_FAILURE() << c.global << " would be sent on";
    } catch (const PickleError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.global));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(MalformedInput, ObjectsNamingCodeRunnersAreNeverSentOn) {
  auto text = [](const std::string& s) {
    std::string out = "X";
    for (int i = 0; i < 4; ++i) out += static_cast<char>((s.size() >> (8 * i)) & 0xFF);
    return out + s;
  };
  // Each is decoded (inert) and refused when it would be encoded again, wherever it sits.
  struct Case {
    const char* what;
    std::string pickle;
    const char* global;
  } cases[] = {
      {"protocol 2 spelling", "\x80\x02" "c__builtin__\nexec\n" + text("x") + "\x85R.", "builtins.exec"},
      {"submodule", "\x80\x02" "cos.path\njoin\n" + text("a") + "\x85R.", "os.path.join"},
      {"class passed as a value", "\x80\x02" "csocket\nsocket\n.", "socket.socket"},
      {"inside a list", "\x80\x02]" "cimportlib\nimport_module\n" + text("os") + "\x85Ra.",
       "importlib.import_module"},
      {"in an object's arguments", "\x80\x02" "clab\nThing\n" "cctypes\nCDLL\n" "\x85R.", "ctypes.CDLL"},
      {"shaped as an exception", "\x80\x02" "cshutil\nrmtree\n" + text("/") + "\x85R}" + text("_pyroTraceback") +
                                     "]sb.",
       "shutil.rmtree"},
      {"enum member", "\x80\x02" "cbuiltins\ngetattr\n" "clab_objects\nTriggerMode\n" + text("EXTERNAL") + "\x86R.",
       "builtins.getattr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value v = decodePickle(c.pickle);
    try {
      encodePickle(Value::tuple({"device", "echo", Value::tuple({v}), Value::map({})}));
      ADD_FAILURE() << "sent on";
    } catch (const PickleError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.global));
    }
  }
  // Names that only resemble them pass, as do the records camera servers send.
  for (std::string pickle : {"\x80\x02" "c_pickle\nUnpicklingError\n" + text("x") + "\x85R.",
                             "\x80\x02" "cosmium\nsystem\n" + text("x") + "\x85R.",
                             std::string("\x80\x02" "cmicroscope\nBinning\n" "K\x02K\x02\x86R.")}) {
    Value v = decodePickle(pickle);
    EXPECT_TRUE(sameValue(decodePickle(encodePickleToString(v)), v)) << v.repr();
  }
}

}  // namespace
}  // namespace vantrel::remote
