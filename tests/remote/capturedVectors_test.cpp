// Every message captured between the Python library's proxies and daemons: its header
// re-encodes to the same bytes, and its payload decodes to the value the capture recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tests/remote/vectorSupport.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/pickleDecoder.h"
#include "vantrel/remote/pickledObject.h"

namespace vantrel::remote {
namespace {

using test::allVectors;
using test::loadMessage;
using test::loadValue;
using ::testing::ElementsAre;

// Builds each readable capture's header anew from the parsed fields and compares it and the
// annotations with the captured bytes. Payload bytes are not compared here.
TEST(CapturedVectors, HeadersReencodeAndChecksumsVerify) {
  auto vectors = allVectors();
  // An exact count, so an index that loses or gains a capture fails instead of being checked in
  // part.
  ASSERT_EQ(vectors.size(), 245u);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.file);
    std::string bytes = test::readFileBytes(test::vectorPath(v.file));
    ASSERT_GE(bytes.size(), HEADER_SIZE);
    // parseMessage has to throw for a wrong checksum and for the capture with another protocol
    // version, which is recognised by its file name.
    if (!v.checksumOk || v.file.find("protocol_version_47_req") != std::string::npos) {
      EXPECT_THROW(parseMessage(SharedBytes::copyOf(bytes)), ProtocolError);
      continue;
    }
    Message m = parseMessage(SharedBytes::copyOf(bytes));
    // The annotations size is measured on the annotations encoded again, not taken from the
    // received header, so anything the parser dropped from them changes the header too.
    MessageHeader h{m.type, m.flags, m.seq, static_cast<uint32_t>(m.payload.size), m.serializerId,
                    static_cast<uint16_t>(encodeAnnotations(m.annotations).size())};
    auto header = encodeHeader(h);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.data()), HEADER_SIZE), bytes.substr(0, HEADER_SIZE));
    EXPECT_EQ(encodeAnnotations(m.annotations), bytes.substr(HEADER_SIZE, h.annotationsSize));
  }
}

TEST(CapturedVectors, EveryPayloadDecodesToTheRecordedValue) {
  int decoded = 0;
  for (const auto& v : allVectors()) {
    SCOPED_TRACE(v.file);
    // Must come before loadMessage, which throws ProtocolError for these captures.
    if (!v.checksumOk || v.file.find("protocol_version_47_req") != std::string::npos) continue;
    Message m = loadMessage(v.file);
    if (m.is(MessageType::Ping) || v.file.find("serializer_id_9_req") != std::string::npos) continue;
    if (m.is(MessageType::ConnectFail)) {
      // A refusal may be recorded with its serializer in front. "marshal: " is 9 characters, and
      // what follows is the repr of the reason, hence the comparison with repr() and not with the
      // bare text.
      std::string expected = v.value.starts_with("marshal: ") ? v.value.substr(9) : v.value;
      EXPECT_EQ(Value(connectFailReason(m)).repr(), expected);
      continue;
    }
    ASSERT_EQ(m.serializerId, SERIALIZER_PICKLE);
    Value value = decodePayload(m);
    EXPECT_EQ(test::describe(value), test::normaliseDescription(v.value));
    ++decoded;
  }
  // The count guards the skips above: a message that wrongly took one of the continue branches
  // would otherwise go unnoticed.
  EXPECT_EQ(decoded, 232);  // 245 messages less 2 pings, 2 unreadable headers, 1 foreign serializer, 8 refusals
}

TEST(CapturedVectors, ArraysKeepTypeOrderAndValues) {
  Value variants = loadValue("client/057_ret_array_variants_resp_RESULT.bin");
  auto array = [&](const char* key) { return variants.get(Value(key))->asArray(); };
  // The big-endian array fetches its dtype by memo reference before the dtype's BUILD ran.
  EXPECT_EQ(test::describeArrayDtype(*array("bigendian")), ">i4");
  EXPECT_EQ(test::describeArrayDtype(*array("noncontig")), "<u2");
  EXPECT_EQ(test::describeArrayDtype(*array("bool")), "|b1");
  // The empty array keeps both dimensions, (0, 3), while the zero-dimensional one has none and
  // still holds one element, 5.0.
  EXPECT_THAT(array("empty")->shape, ElementsAre(0, 3));
  EXPECT_TRUE(array("zerod")->shape.empty());
  EXPECT_EQ(array("zerod")->as<double>()[0], 5.0);
  // Reads twelve elements straight from memory, so the order of storage is checked and not just
  // the set of values. variants has to stay alive while this pointer is used.
  const uint16_t* fortran = array("fortran")->as<uint16_t>();
  EXPECT_THAT(std::vector<uint16_t>(fortran, fortran + 12), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));

  Value p2 = loadValue("proto2/015_ret_array_variants_resp_RESULT.bin");
  EXPECT_EQ(test::describeArrayDtype(*p2.get(Value("bigendian"))->asArray()), ">i4");
}

TEST(CapturedVectors, ArrayPixelsStayInTheReceivedBuffer) {
  Message m = loadMessage("callback/002_cb_image_in_request_thread_req_INVOKE.bin");
  Value call = decodePayload(m);
  // A call is the tuple (object id, method, arguments, keywords), so call[2][0] is the first
  // argument.
  const auto& image = call[2][0].asArray();
  // The pixels start inside the payload and have the payload's owner, so decoding made no copy of
  // them.
  EXPECT_GE(image->data, m.payload.data);
  EXPECT_LT(image->data, m.payload.data + m.payload.size);
  EXPECT_EQ(image->owner, m.payload.owner);
  EXPECT_THAT(image->shape, ElementsAre(4, 3));
  EXPECT_EQ(image->as<uint16_t>()[11], 11000);
  EXPECT_EQ(call[2][1].asDouble(), 1700000000.25);

  Value large = loadValue("compressed/005_ret_large_u16_compressed_resp_RESULT.bin");
  EXPECT_THAT(large.asArray()->shape, ElementsAre(256, 256));
  EXPECT_EQ(large.asArray()->as<uint16_t>()[65535], 7);
}

TEST(CapturedVectors, NumpyTwoNamesReadAlike) {
  // numpy 2 pickles its functions from numpy._core where numpy 1 wrote numpy.core.
  auto renamed = [](std::string pickle, const std::string& from, const std::string& to) {
    // Edits a copy, first occurrence only. The check is an EXPECT because ASSERT returns without a
    // value, which a lambda returning a string cannot do. If the name is absent, replace() throws
    // std::out_of_range.
    auto at = pickle.find(from);
    EXPECT_NE(at, std::string::npos);
    pickle.replace(at, from.size(), to);
    return pickle;
  };
  std::string p5(loadMessage("client/049_ret_u16_resp_RESULT.bin").payload.view());
  std::string p2(loadMessage("proto2/013_ret_u16_resp_RESULT.bin").payload.view());
  Value expected = decodePickle(p5);
  // Protocol 5 gives the length of the module name before it (FRAME lengths are not checked).
  Value fromBuffer = decodePickle(renamed(p5, "\x8c\x12numpy.core.numeric", "\x8c\x13numpy._core.numeric"));
  // Protocol 2 ends the module name with a newline and gives no length, so exchanging the name is
  // enough.
  Value reconstructed = decodePickle(renamed(p2, "numpy.core.multiarray", "numpy._core.multiarray"));
  EXPECT_TRUE(sameValue(fromBuffer, expected));
  EXPECT_TRUE(sameValue(reconstructed, expected));
  std::string scalars(loadMessage("client/059_ret_np_scalars_resp_RESULT.bin").payload.view());
  // The name grows from 21 (0x15) to 22 (0x16) characters, and its length byte has to grow with
  // it. The escape ends at the n of numpy, which is no hex digit.
  EXPECT_TRUE(sameValue(decodePickle(renamed(scalars, "\x8c\x15numpy.core.multiarray", "\x8c\x16numpy._core.multiarray")),
                        decodePickle(scalars)));
}

TEST(CapturedVectors, NumpyScalarsBecomePlainValues) {
  Value v = loadValue("client/059_ret_np_scalars_resp_RESULT.bin");
  ASSERT_EQ(v.size(), 6u);
  EXPECT_TRUE(v[0].isFloat());
  EXPECT_EQ(v[0].asDouble(), 0.5);
  EXPECT_TRUE(v[1].isInt());
  EXPECT_EQ(v[1].asInt(), 7);
  EXPECT_TRUE(v[2].isBool());
  EXPECT_EQ(v[5].asInt(), -3);
}

TEST(CapturedVectors, BigIntegersAreExactDecimals) {
  Value sizes = loadValue("client/011_ret_int_sizes_resp_RESULT.bin");
  EXPECT_EQ(sizes[12].asInt(), INT64_MAX);
  EXPECT_EQ(sizes[13].asInt(), INT64_MIN);
  // 2^64 no longer fits int64_t, whose limits the two lines above reach, so it becomes a decimal.
  // The protocol 2 value below is 2^70 + 5, and a double would have lost the 5.
  ASSERT_TRUE(sizes[14].isDecimal());
  EXPECT_EQ(sizes[14].asDecimal().toIntegerString(), "18446744073709551616");
  EXPECT_EQ(loadValue("proto2/031_ret_bigint_resp_RESULT.bin").asDecimal().toIntegerString(), "1180591620717411303429");
}

TEST(CapturedVectors, ObjectsStayInert) {
  Value v = loadValue("client/047_ret_misc_objects_resp_RESULT.bin");
  auto member = asPickledObject(v[0]);
  ASSERT_TRUE(member);
  // The pickle rebuilds this value by calling getattr. The decoder keeps the function's name and
  // arguments instead of making the call, and the class among the arguments is such a record as
  // well.
  EXPECT_EQ(member->className(), "builtins.getattr");
  EXPECT_EQ(asPickledObject(member->args[0])->className(), "lab_objects.TriggerMode");
  auto point = asPickledObject(v[1]);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->form, PickledObject::Form::NewObj);
  EXPECT_TRUE(sameValue(point->state, Value::map({{"x", 1}, {"y", 2.5}})));
  EXPECT_TRUE(v[2].isMap());  // OrderedDict
  EXPECT_EQ(v[2].asMap().keys()[0], Value("b"));
}

TEST(CapturedVectors, ExceptionsCarryClassMessageAndTrace) {
  // The message is what Python's str() gives, so the KeyError case has quotes around the key. A
  // null lastLine leaves the end of the trace unchecked.
  struct Case {
    const char* file;
    const char* className;
    const char* message;
    const char* lastLine;
  } cases[] = {
      {"client/063_raise_value_error_resp_RESULT.bin", "builtins.ValueError", "bad value 42", "ValueError: bad value 42\n"},
      {"client/065_raise_custom_resp_RESULT.bin", "lab_objects.DeviceError", "camera not ready", nullptr},
      {"client/067_raise_key_error_resp_RESULT.bin", "builtins.KeyError", "'nosuch'", nullptr},
      {"proto2/033_raise_value_error_resp_RESULT.bin", "builtins.ValueError", "bad value 42", nullptr},
      {"client/090_unknown_object_invoke_resp_RESULT.bin", "Pyro4.errors.DaemonError", "unknown object", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Message m = loadMessage(c.file);
    EXPECT_TRUE(m.hasFlag(flags::EXCEPTION));
    auto e = asRemoteException(decodePayload(m));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->className(), c.className);
    EXPECT_EQ(e->message(), c.message);
    EXPECT_TRUE(e->traceback().starts_with("Traceback (most recent call last):\n"));
    if (c.lastLine) {
      EXPECT_TRUE(e->traceback().ends_with(c.lastLine));
    }
  }
  // Passed as an argument, without a trace.
  Value call = loadValue("callback/010_cb_error_object_req_INVOKE.bin");
  // The same conversion works on an exception among the arguments. Its own attributes, such as
  // code, come along, and the trace is an empty string.
  auto error = asRemoteException(call[2][0]);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->className(), "lab_objects.DeviceError");
  EXPECT_EQ(error->message(), "acquisition failed");
  EXPECT_EQ(*error->attributes.find(Value("code")), Value(3));
  EXPECT_EQ(error->traceback(), "");
}

}  // namespace
}  // namespace vantrel::remote
