// The pickle writer: byte-for-byte what the Python library accepted in the captures, and every
// kind of value read back unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/remote/vectorSupport.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/message.h"
#include "vantrel/remote/pickleDecoder.h"
#include "vantrel/remote/pickleEncoder.h"
#include "vantrel/remote/pickledObject.h"

namespace vantrel::remote {
namespace {

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

Value u16Array(std::vector<int64_t> shape, uint16_t start, uint16_t step) {
  std::byte* data = nullptr;
  auto a = NdArray::zeros(DType::UInt16, std::move(shape), &data);
  auto* px = reinterpret_cast<uint16_t*>(data);
  for (size_t i = 0; i < a->count(); ++i) px[i] = static_cast<uint16_t>(start + i * step);
  return Value(std::shared_ptr<const NdArray>(a));
}

Value bigInt(const char* digits) { return Value(Decimal(mpz_class(digits), 0)); }

TEST(PickleEncoder, ReproducesTheMessagesThePythonLibraryAccepted) {
  struct Case {
    const char* file;
    OutgoingMessage message;
  } cases[] = {
      {"raw/000_handshake_plain_req_CONNECT.bin",
       makeMessage(MessageType::Connect, 0, 0, Value::map({{"handshake", "hello"}}))},
      {"raw/010_seq_wrap_req_INVOKE.bin",
       makeMessage(MessageType::Invoke, 0, 65535, Value::tuple({"device", "ret_int", Value::tuple({}), Value::map({})}))},
      {"raw/008_p2_array_forms_req_INVOKE.bin", [] {
         std::byte* data = nullptr;
         auto a = NdArray::zeros(DType::UInt32, {3, 2}, &data);
         uint32_t values[] = {0, 1, 100, 3, 4000000000u, 7};
         std::memcpy(data, values, sizeof values);
         Value args = Value::tuple({Value(std::shared_ptr<const NdArray>(a))});
         return makeMessage(MessageType::Invoke, 0, test::loadMessage("raw/008_p2_array_forms_req_INVOKE.bin").seq,
                            Value::tuple({"device", "sum_array", args, Value::map({})}));
       }()},
      {"raw/002_p2_args_array_dict_req_INVOKE.bin", [] {
         Value settings = Value::map({{"exposure", 0.5}, {"name", "cam"}, {"flag", true}, {"none", Value()},
                                      {"big", bigInt("1180591620717411303424")}, {"neg", -5},
                                      {"list", Value::list({1, 2})}, {"tuple", Value::tuple({1, 2, 3, 4})},
                                      {"bytes", Value(Bytes{std::string("\x00\xff", 2)})}});
         Value args = Value::tuple({u16Array({4, 3}, 0, 1000), settings});
         return makeMessage(MessageType::Invoke, 0, 1,
                            Value::tuple({"device", "describe_args", args, Value::map({{"kw", 1.5}})}));
       }()},
      {"minidaemon/001_meta_connect_resp_CONNECTOK.bin",
       makeMessage(MessageType::ConnectOk, flags::META_ON_CONNECT, 0,
                   Value::map({{"handshake", "hello"},
                               {"meta", Value::map({{"methods", Value::list({"receiveData", "echo", "fail"})},
                                                    {"oneway", Value::list({})},
                                                    {"attrs", Value::list({})}})}}))},
      {"minidaemon/007_meta_fail_resp_RESULT.bin", [] {
         auto e = std::make_shared<RemoteException>();
         e->module = "builtins";
         e->name = "ValueError";
         e->args = Value::tuple({"broken", 7});
         e->attributes.set(Value("_pyroTraceback"),
                           Value::list({"Traceback (most recent call last):\n", "  (frames of the serving process)\n",
                                        "ValueError: ('broken', 7)\n"}));
         return makeMessage(MessageType::Result, flags::EXCEPTION, 3, makeExceptionValue(e));
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(hex(c.message.flatten()), hex(test::readFileBytes(test::vectorPath(c.file))));
  }
}

TEST(PickleEncoder, IntegersUseTheShortestForm) {
  struct Case {
    Value v;
    const char* bytes;
  } cases[] = {
      {0, "4b00"},
      {255, "4bff"},
      {256, "4d0001"},
      {65535, "4dffff"},
      {65536, "4a00000100"},
      {-1, "4affffffff"},
      {INT32_MIN, "4a00000080"},
      {int64_t{1} << 31, "8a050000008000"},
      {INT64_MAX, "8a08ffffffffffffff7f"},
      {INT64_MIN, "8a080000000000000080"},
      {bigInt("9223372036854775808"), "8a09000000000000008000"},
      {bigInt("-9223372036854775809"), "8a09ffffffffffffff7fff"},
      {0.5, "473fe0000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.repr());
    std::string pickle = encodePickleToString(c.v);
    EXPECT_EQ(hex(pickle.substr(2, pickle.size() - 3)), c.bytes);
  }
}

std::vector<Value> everyKind() {
  std::vector<Value> values = {
      Value(), true, false, 0, 1, 255, 256, 65535, 65536, -1, -256, INT32_MAX, INT32_MIN, int64_t{1} << 31,
      -(int64_t{1} << 31) - 1, INT64_MAX, INT64_MIN, bigInt("18446744073709551616"), bigInt("-1180591620717411303429"),
      Value(Decimal("1.50")), Value(Decimal("-1E+3")), Value(Decimal("5")), 0.1, -0.0, 1e300, std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(), std::nan(""), "", "héllo wörld ✓", std::string(300, 'x'),
      Value(Bytes{}), Value(Bytes{std::string("\x00\x01\xff", 3)}), Value(Bytes{std::string(256, '\x7f')}),
      Value::tuple({}), Value::tuple({1}), Value::tuple({1, "two"}), Value::tuple({1, 2, 3}), Value::tuple({1, 2, 3, 4, 5}),
      Value::list({}), Value::list({1, 2.5, "x", Value(), true}), Value::map({}),
      Value::map({{"a", Value::tuple({1, 2})}, {1, "int key"}, {Value::tuple({1, 2}), Value::list({})}}),
      Value::list({Value::list({Value::list({1, Value::list({2, Value::tuple({3, Value::map({{"k", Value::list({Value()})}})})})})})}),
  };
  Value::List longList;
  for (int i = 0; i < 1003; ++i) longList.emplace_back(i);
  values.emplace_back(std::move(longList));
  return values;
}

TEST(PickleCodec, EveryKindReadsBackUnchanged) {
  for (const Value& v : everyKind()) {
    SCOPED_TRACE(v.repr().substr(0, 80));
    Value back = decodePickle(encodePickleToString(v));
    EXPECT_TRUE(sameValue(back, v)) << back.repr().substr(0, 80);
  }
}

TEST(PickleCodec, ArraysOfEveryElementTypeReadBackUnchanged) {
  struct Case {
    DType dtype;
    std::vector<int64_t> shape;
    bool bigEndian;
  } cases[] = {
      {DType::Bool, {3}, false},       {DType::Int8, {2, 2}, false},     {DType::UInt8, {1, 3}, false},
      {DType::Int16, {2, 3}, false},   {DType::UInt16, {4, 3}, false},   {DType::UInt16, {4, 3}, true},
      {DType::Int32, {2}, true},       {DType::UInt32, {3, 2}, false},   {DType::Int64, {2, 1, 2}, false},
      {DType::UInt64, {2}, false},     {DType::Float32, {2, 2}, false},  {DType::Float64, {5}, false},
      {DType::Complex64, {2}, false},  {DType::Complex128, {1}, true},   {DType::UInt16, {0, 3}, false},
      {DType::Float64, {}, false},     {DType::UInt16, {512, 512}, false},  // > 64 KiB: sent from its own buffer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", dtypeName(c.dtype), c.shape.size()));
    std::byte* data = nullptr;
    auto a = NdArray::zeros(c.dtype, c.shape, &data);
    a->bigEndian = c.bigEndian;
    for (size_t i = 0; i < a->nbytes(); ++i) data[i] = static_cast<std::byte>(c.dtype == DType::Bool ? i % 2 : i * 7 + 1);
    Value v{std::shared_ptr<const NdArray>(a)};
    EncodedPickle encoded = encodePickle(Value::tuple({v, "after"}));
    if (a->nbytes() >= 64 * 1024) {
      ASSERT_EQ(encoded.parts.size(), 3u);
      EXPECT_EQ(encoded.parts[1].data, a->data);
    }
    Value back = decodePickle(encoded.flatten());
    EXPECT_TRUE(sameValue(back[0], v));
    EXPECT_EQ(back[1], Value("after"));
  }
}

TEST(PickleCodec, ObjectsAndExceptionsReadBackUnchanged) {
  auto set = std::make_shared<PickledObject>();
  set->module = "builtins";
  set->name = "set";
  set->args = Value::tuple({Value::list({1, 2, 3})});
  auto point = std::make_shared<PickledObject>();
  point->module = "lab_objects";
  point->name = "Point";
  point->form = PickledObject::Form::NewObj;
  point->hasState = true;
  point->state = Value::map({{"x", 1}, {"y", 2.5}});
  auto keyword = std::make_shared<PickledObject>(*point);
  keyword->kwargs = Value::map({{"unit", "um"}});
  auto cls = std::make_shared<PickledObject>();
  cls->module = "lab_objects";
  cls->name = "TriggerMode";
  cls->form = PickledObject::Form::Global;
  cls->args = Value();
  auto roi = std::make_shared<PickledObject>();  // a camera server's region record
  roi->module = "microscope";
  roi->name = "ROI";
  roi->args = Value::tuple({0, 0, 512, 512});
  auto filled = std::make_shared<PickledObject>();
  filled->module = "lab_objects";
  filled->name = "Registry";
  filled->listItems = {1, 2};
  filled->dictItems.set(Value("k"), Value("v"));

  Value values[] = {
      makeObjectValue(set),    makeObjectValue(point), makeObjectValue(keyword),
      makeObjectValue(roi),    makeObjectValue(cls),   makeObjectValue(filled),
      makeException("builtins.ValueError", "bad value 42", {"Traceback (most recent call last):\n", "ValueError: bad value 42\n"}),
      makeException("lab_objects.DeviceError", "no trace"),
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.repr());
    EXPECT_TRUE(sameValue(decodePickle(encodePickleToString(v)), v));
  }
}

TEST(PickleEncoder, RefusesWhatPythonCannotReceive) {
  EXPECT_THROW(encodePickle(Value::ref(std::make_shared<int>(3), "handler")), PickleError);
  Value deep = Value::list({});
  for (int i = 0; i < 1100; ++i) deep = Value::list({deep});
  EXPECT_THROW(encodePickle(deep), PickleError);
}

}  // namespace
}  // namespace vantrel::remote
