/*
 * Pins down the behaviour of Value, the type that holds Python-like data, and of NdArray. Text
 * form, equality, hashing and truthiness are compared with what Python does for the same data,
 * mostly through tables of cases run by one loop. Further tests cover the accessors that throw on
 * a wrong kind, the independence of copies, and a list that contains itself. Equality and hashing
 * are tested together because map lookup needs both: keys that compare equal must also hash alike.
 */
#include "vantrel/util/value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace vantrel {
namespace {

using ::testing::HasSubstr;

// NaN differs from itself, so the equality table expects false even when both sides are this same
// constant.
const double NaN = std::nan("");
const double INF = std::numeric_limits<double>::infinity();

Value tup(std::initializer_list<Value> items) { return Value::tuple(items); }

TEST(Value, StrAndReprMatchPython) {
  // Expected texts are what Python 3 prints for str(x) and repr(x) of the same value.
  struct Case {
    Value v;
    std::string str, repr;
  } cases[] = {
      {Value(), "None", "None"},
      {true, "True", "True"},
      {false, "False", "False"},
      {0, "0", "0"},
      {-42, "-42", "-42"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808", "-9223372036854775808"},
      {5.0, "5.0", "5.0"},
      {0.1, "0.1", "0.1"},
      {1e-05, "1e-05", "1e-05"},
      {1e16, "1e+16", "1e+16"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {-0.0, "-0.0", "-0.0"},
      {INF, "inf", "inf"},
      {-INF, "-inf", "-inf"},
      {NaN, "nan", "nan"},
      {1.5e300, "1.5e+300", "1.5e+300"},
      {123456789012345678.0, "1.2345678901234568e+17", "1.2345678901234568e+17"},
      {"abc", "abc", "'abc'"},
      {"it's", "it's", "\"it's\""},
      {"say \"hi\"", "say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "both ' and \"", "'both \\' and \"'"},
      {"tab\tnl\n\\", "tab\tnl\n\\", "'tab\\tnl\\n\\\\'"},
      {"\x01\x7f\u0085é中\u200b😀", "\x01\x7f\u0085é中\u200b😀", "'\\x01\\x7f\\x85é中\\u200b😀'"},
      {Bytes{std::string("a\0'\xff", 4)}, "b\"a\\x00'\\xff\"", "b\"a\\x00'\\xff\""},
      {Bytes{"it's"}, "b\"it's\"", "b\"it's\""},
      {Decimal("1.50"), "1.50", "Decimal('1.50')"},
      {Decimal("1E+3"), "1E+3", "Decimal('1E+3')"},
      {Value::list({}), "[]", "[]"},
      {Value::list({1, "a", 2.5}), "[1, 'a', 2.5]", "[1, 'a', 2.5]"},
      {tup({}), "()", "()"},
      {tup({1}), "(1,)", "(1,)"},
      {tup({1, 2}), "(1, 2)", "(1, 2)"},
      {Value::map({}), "{}", "{}"},
      {Value::map({{"a", 1}, {"b", Value::list({Value(), tup({true})})}}), "{'a': 1, 'b': [None, (True,)]}",
       "{'a': 1, 'b': [None, (True,)]}"},
      {Value::map({{1, "x"}, {tup({1, 2}), 3.0}}), "{1: 'x', (1, 2): 3.0}", "{1: 'x', (1, 2): 3.0}"},
      {Value::list({Value::list({1, Value::list({2})}), Value::map({{"k", tup({})}})}), "[[1, [2]], {'k': ()}]",
       "[[1, [2]], {'k': ()}]"},
      {Value::ref(std::make_shared<int>(1), "488 nm light"), "488 nm light", "488 nm light"},
  };
  // The repr is streamed into each failure message because the loop gives no other hint of which
  // row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.str(), c.str) << c.repr;
    EXPECT_EQ(c.v.repr(), c.repr) << c.repr;
  }
  // Map text keeps insertion order, like a Python dict.
  EXPECT_EQ(Value::map({{"z", 1}, {"a", 2}}).str(), "{'z': 1, 'a': 2}");
  // Bytes that are not UTF-8 inside a text are shown escaped rather than passed through.
  EXPECT_EQ(Value(std::string("a\xff")).repr(), "'a\\xff'");
}

TEST(Value, EqualityFollowsPython) {
  // Rows mix kinds on purpose. The large integers guard against comparing through double: 2**53 +
  // 1 and 2**63 - 1 would round to the float beside them and wrongly come out equal.
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {1, 1.0, true},
      {1, true, true},
      {0, false, true},
      {1.0, true, true},
      {Decimal("1.0"), 1, true},
      {Decimal("1.00"), 1.0, true},
      {Decimal("0.5"), 0.5, true},
      {Decimal("0.1"), 0.1, false},  // Decimal compares with the float's exact value
      {Decimal::fromDouble(0.1), 0.1, true},
      {int64_t{9007199254740993}, 9007199254740992.0, false},  // 2**53 + 1 != 2.0**53
      {std::numeric_limits<int64_t>::max(), 9223372036854775808.0, false},
      {NaN, NaN, false},
      {INF, INF, true},
      {Value(), Value(), true},
      {Value(), 0, false},
      {Value(), false, false},
      {"a", "a", true},
      {"a", Bytes{"a"}, false},
      {"1", 1, false},
      {Value::list({1, 2}), tup({1, 2}), false},
      {Value::list({1, Value::list({2})}), Value::list({1.0, Value::list({Decimal(2)})}), true},
      {tup({1, 2}), tup({1, 2, 3}), false},
      {Value::map({{"a", 1}, {"b", 2}}), Value::map({{"b", 2}, {"a", 1.0}}), true},
      {Value::map({{"a", 1}}), Value::map({{"a", 2}}), false},
      {Value::map({{1, "x"}}), Value::map({{true, "x"}}), true},
  };
  for (const Case& c : cases) {
    // Both operand orders are checked, since a mixed pair such as int and Decimal could be handled
    // differently depending on which side comes first.
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.repr() << " == " << c.b.repr();
    EXPECT_EQ(c.b == c.a, c.equal) << c.b.repr() << " == " << c.a.repr();
    // Hashes are compared for equal pairs only; unequal values may share a hash without breaking
    // lookup.
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash()) << c.a.repr();
    }
  }
  // References compare by the object they point to. Different labels on one pointer stay equal,
  // while two separate ints that both hold 1 do not.
  auto p = std::make_shared<int>(1);
  EXPECT_EQ(Value::ref(p, "x"), Value::ref(p, "y"));
  EXPECT_NE(Value::ref(p), Value::ref(std::make_shared<int>(1)));
}

TEST(Value, EqualKeysFindEachOtherInMaps) {
  // Past 16 entries the map looks keys up by hash, so 1, 1.0, True and Decimal 1 must collide.
  Value::Map m;
  // Keys 0 to 39 map to ten times themselves, so finding 10 or 30 below proves which entry was
  // hit, not merely that one was.
  for (int i = 0; i < 40; ++i) m.set(Value(i), Value(i * 10));
  m.set(Value(Decimal("2.5")), Value("dec"));
  m.set(Value(tup({1, "a"})), Value("tuple"));
  // ASSERT stops the test here if numeric lookup fails, before the next line dereferences a null
  // result.
  ASSERT_NE(m.find(Value(1.0)), nullptr);
  EXPECT_EQ(*m.find(Value(1.0)), Value(10));
  EXPECT_EQ(*m.find(Value(true)), Value(10));
  EXPECT_EQ(*m.find(Value(Decimal("3.000"))), Value(30));
  EXPECT_EQ(*m.find(Value(2.5)), Value("dec"));
  EXPECT_EQ(*m.find(Value(tup({1.0, "a"}))), Value("tuple"));
  EXPECT_EQ(m.find(Value(tup({1, "b"}))), nullptr);
  EXPECT_EQ(m.find(Value("1")), nullptr);
  // 1E+20 lies beyond the int64 range but is exact as a double, so the two hashes must agree
  // without passing through a 64-bit integer.
  EXPECT_EQ(Value(Decimal("1E+20")).hash(), Value(1e20).hash());
  EXPECT_EQ(Value(Decimal(std::numeric_limits<int64_t>::max())).hash(), Value(std::numeric_limits<int64_t>::max()).hash());
}

TEST(Value, Truthiness) {
  EXPECT_FALSE(Value().truthy());
  EXPECT_FALSE(Value(0).truthy());
  EXPECT_FALSE(Value(0.0).truthy());
  EXPECT_FALSE(Value(-0.0).truthy());
  EXPECT_FALSE(Value("").truthy());
  EXPECT_FALSE(Value(Bytes{}).truthy());
  EXPECT_FALSE(Value(Decimal("0.000")).truthy());
  EXPECT_FALSE(Value::list({}).truthy());
  EXPECT_FALSE(tup({}).truthy());
  EXPECT_FALSE(Value::map({}).truthy());
  // NaN is not zero, hence true, as in Python.
  EXPECT_TRUE(Value(NaN).truthy());
  EXPECT_TRUE(Value(-1).truthy());
  EXPECT_TRUE(Value("0").truthy());
  EXPECT_TRUE(Value(Decimal("1e-30")).truthy());
  // A container's truth depends on its length, not its contents: one None inside is enough.
  EXPECT_TRUE(tup({Value()}).truthy());

  std::byte* buf = nullptr;
  // A one-element array takes the truth of its element: zero-filled it is false, and true once 2.0
  // is copied into its storage through buf. With two elements the question is ambiguous and
  // throws.
  auto one = NdArray::zeros(DType::Float32, {1}, &buf);
  EXPECT_FALSE(Value(std::shared_ptr<const NdArray>(one)).truthy());
  float f = 2;
  std::memcpy(buf, &f, 4);
  EXPECT_TRUE(Value(std::shared_ptr<const NdArray>(one)).truthy());
  EXPECT_THROW(Value(std::shared_ptr<const NdArray>(NdArray::zeros(DType::UInt8, {2}))).truthy(), std::runtime_error);
}

TEST(Value, CheckedAccessorsNameBothKinds) {
  // Caught by hand rather than with EXPECT_THROW, because the message must name the expected kind,
  // the actual kind and the value.
  try {
    Value("abc").asInt();
    FAIL() << "asInt on a text must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("expected int, got str 'abc'"));
  }
  EXPECT_THROW(Value(1.5).asInt(), std::runtime_error);
  // The conversion goes one way: True reads as the integer 1 further down, but the integer 1 is
  // refused as a bool.
  EXPECT_THROW(Value(1).asBool(), std::runtime_error);
  EXPECT_THROW(Value(1).asString(), std::runtime_error);
  EXPECT_THROW(Value("x").asDouble(), std::runtime_error);
  EXPECT_THROW(Value::list({}).asMap(), std::runtime_error);
  EXPECT_THROW(Value(NaN).asDecimal(), std::runtime_error);
  // A bad index raises out_of_range, which does not derive from runtime_error, so a handler for
  // kind errors will not catch it.
  EXPECT_THROW(Value::list({1})[1], std::out_of_range);

  EXPECT_EQ(Value(true).asInt(), 1);
  EXPECT_EQ(Value(Decimal("2.5")).asDouble(), 2.5);
  EXPECT_EQ(Value(0.1).asDecimal(), Decimal::fromDouble(0.1));
  EXPECT_EQ(Value(7).asDecimal(), Decimal(7));
  EXPECT_EQ(tup({1, 2}).asList().size(), 2u);
  // Size counts characters, not bytes: these two take 2 + 3 = 5 bytes in UTF-8.
  EXPECT_EQ(Value("é中").size(), 2u);
  EXPECT_EQ(*Value::map({{"a", 1}}).get("a"), Value(1));
  EXPECT_EQ(Value::map({{"a", 1}}).get("b"), nullptr);
  EXPECT_TRUE(Value(Decimal(1)).isNumber());
  EXPECT_FALSE(Value("1").isNumber());

  auto p = std::make_shared<std::string>("handler");
  Value r = Value::ref(p, "h");
  EXPECT_EQ(r.refAs<std::string>(), p);
  // Asking a reference for the wrong type yields null instead of throwing, unlike the checked
  // accessors above.
  EXPECT_EQ(r.refAs<int>(), nullptr);
}

TEST(Value, CopiesNeverAliasMutations) {
  Value a = Value::list({1, 2});
  Value b = a;
  b.mutableList().push_back(3);
  EXPECT_EQ(a, Value::list({1, 2}));
  EXPECT_EQ(b, Value::list({1, 2, 3}));

  Value m = Value::map({{"x", Value::list({1})}});
  Value n = m;
  n.mutableMap().set("y", 2);
  // Changes a list nested inside the copied map. Separating only the outer map would let the 9
  // show up in m as well.
  n.mutableMap().at("x").mutableList().push_back(9);
  EXPECT_EQ(m, Value::map({{"x", Value::list({1})}}));
  EXPECT_EQ(n.str(), "{'x': [1, 9], 'y': 2}");

  Value t = tup({1});
  Value u = t;
  // mutableList also serves tuples, and the value must remain a tuple after the write.
  u.mutableList()[0] = 5;
  EXPECT_EQ(t, tup({1}));
  EXPECT_TRUE(u.isTuple());
  EXPECT_EQ(u, tup({5}));
}

TEST(Value, ListHoldingItselfPrintsLikePython) {
  Value a = Value::list({1});
  // The reference is taken once, while a is the only holder. Calling mutableList again after the
  // push would have to separate a from the copy inside it, as the copy test requires, and there
  // would be no cycle.
  Value::List& items = a.mutableList();
  items.push_back(a);  // shares the list: a now contains itself
  EXPECT_EQ(a.repr(), "[1, [...]]");
  items.pop_back();  // break the cycle so that the list is freed
  EXPECT_EQ(a.repr(), "[1]");
}

TEST(NdArray, ZerosAndTypes) {
  std::byte* buf = nullptr;
  auto a = NdArray::zeros(DType::UInt16, {3, 4}, &buf);
  EXPECT_EQ(a->count(), 12u);
  EXPECT_EQ(a->nbytes(), 24u);
  ASSERT_EQ(a->data, buf);
  for (size_t i = 0; i < a->nbytes(); ++i) EXPECT_EQ(a->data[i], std::byte{0});
  EXPECT_EQ(dtypeSize(DType::Complex128), 16u);
  EXPECT_EQ(dtypeSize(DType::Float32), 4u);
  EXPECT_STREQ(dtypeName(DType::UInt16), "uint16");
  EXPECT_STREQ(dtypeName(DType::Complex64), "complex64");
  // An empty shape is a scalar with one element (the empty product), whereas a zero in the shape
  // gives no elements at all.
  EXPECT_EQ(NdArray::zeros(DType::Int8, {})->count(), 1u);
  EXPECT_EQ(NdArray::zeros(DType::Int8, {5, 0})->count(), 0u);
  EXPECT_THROW(NdArray::zeros(DType::Int8, {-1}), std::invalid_argument);
  // 2**40 * 2**40 is 2**80, which wraps to 0 in 64 bits. Unchecked, this would yield a tiny buffer
  // behind a huge shape.
  EXPECT_THROW(NdArray::zeros(DType::Float64, {1LL << 40, 1LL << 40}), std::length_error);

  Value v{std::shared_ptr<const NdArray>(a)};
  EXPECT_EQ(v.repr(), "array(shape=(3, 4), dtype=uint16)");
  // The size of an array is its first dimension, like Python's len, not its 12 elements.
  EXPECT_EQ(v.size(), 3u);
  auto same = NdArray::zeros(DType::UInt16, {3, 4});
  EXPECT_EQ(v, Value(std::shared_ptr<const NdArray>(same)));
  // Arrays compare by content. Byte 5 belongs to element 2 (two bytes each), and v sees the write
  // because it shares the array that owns buf.
  buf[5] = std::byte{1};
  EXPECT_NE(v, Value(std::shared_ptr<const NdArray>(same)));
}

}  // namespace
}  // namespace vantrel
