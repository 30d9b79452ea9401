#include "vantrel/util/literal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vantrel {
namespace {

using ::testing::HasSubstr;

Value tup(std::initializer_list<Value> items) { return Value::tuple(items); }

Value rangeList(int n, int step, double offset = 0) {
  Value::List items;
  for (int i = 0; i < n; ++i) {
    if (offset != 0)
      items.emplace_back(offset + i);
    else
      items.emplace_back(i * step);
  }
  return Value(std::move(items));
}

// Expected texts below are what Python's pprint.pformat(value, width=80) prints.
TEST(WriteLiteral, OneLineWhenItFitsWithKeysSorted) {
  Value v = Value::map({{"b", 1}, {"a", "x"}, {"c", Value::list({1.5, Value(), true})}});
  EXPECT_EQ(writeLiteral(v), "{'a': 'x', 'b': 1, 'c': [1.5, None, True]}");
  EXPECT_EQ(writeLiteral(tup({1})), "(1,)");
  EXPECT_EQ(writeLiteral(tup({})), "()");
  EXPECT_EQ(writeLiteral(Value::map({})), "{}");
  EXPECT_EQ(writeLiteral(Value(5.0)), "5.0");
  EXPECT_EQ(writeLiteral(Value(-1e-05)), "-1e-05");
  EXPECT_EQ(writeLiteral(Value(1e22)), "1e+22");
  EXPECT_EQ(writeLiteral(Value("it's")), "\"it's\"");
  EXPECT_EQ(writeLiteral(Value("it's \"x\"")), "'it\\'s \"x\"'");
  EXPECT_EQ(writeLiteral(Value::map({{2, "b"}, {-1.5, "a"}, {"z", 0}, {tup({1, "a"}), 1}})),
            "{-1.5: 'a', 2: 'b', 'z': 0, (1, 'a'): 1}");
}

TEST(WriteLiteral, BreaksContainersThatDoNotFitIn80Columns) {
  Value windows = Value::map({
      {"WindowPositions", Value::map({{"Mosaic", tup({1200, 40})},
                                      {"Camera views", tup({0, 0})},
                                      {"Main window with a long title here", tup({-5, 300})},
                                      {"Macro stage", tup({800, 600})}})},
      {"savedTop", 3010},
      {"savedBottom", 3000},
  });
  EXPECT_EQ(writeLiteral(windows),
            "{'WindowPositions': {'Camera views': (0, 0),\n"
            "                     'Macro stage': (800, 600),\n"
            "                     'Main window with a long title here': (-5, 300),\n"
            "                     'Mosaic': (1200, 40)},\n"
            " 'savedBottom': 3000,\n"
            " 'savedTop': 3010}");

  Value nested = Value::map({
      {"488 nm-lightPower", 0.01},
      {"multiSiteExperiment",
       Value::map({{"cameras", Value::list({"Andor iXon 897", "Hamamatsu Orca"})},
                   {"lights", Value::list({tup({"405", 100}), tup({"488", 50}), tup({"561", 25})})},
                   {"zHeight", 5.0},
                   {"name", "it's a \"test\""},
                   {"fileBase", "C:\\data\\x"},
                   {"empty", Value::map({})},
                   {"tup1", tup({rangeList(8, 1000)})}})},
      {"k", -1e-05},
  });
  EXPECT_EQ(writeLiteral(nested),
            "{'488 nm-lightPower': 0.01,\n"
            " 'k': -1e-05,\n"
            " 'multiSiteExperiment': {'cameras': ['Andor iXon 897', 'Hamamatsu Orca'],\n"
            "                         'empty': {},\n"
            "                         'fileBase': 'C:\\\\data\\\\x',\n"
            "                         'lights': [('405', 100), ('488', 50), ('561', 25)],\n"
            "                         'name': 'it\\'s a \"test\"',\n"
            "                         'tup1': ([0,\n"
            "                                   1000,\n"
            "                                   2000,\n"
            "                                   3000,\n"
            "                                   4000,\n"
            "                                   5000,\n"
            "                                   6000,\n"
            "                                   7000],),\n"
            "                         'zHeight': 5.0}}");

  Value altitudes = Value::map({{"experimentAltitudes", rangeList(4, 0, 3000.5)}, {"short", tup({1})}});
  EXPECT_EQ(writeLiteral(altitudes), "{'experimentAltitudes': [3000.5, 3001.5, 3002.5, 3003.5], 'short': (1,)}");
  Value longer = Value::map({{"experimentAltitudes", rangeList(12, 0, 3000.5)}, {"short", tup({1})}});
  std::string text = writeLiteral(longer);
  EXPECT_THAT(text, HasSubstr("{'experimentAltitudes': [3000.5,\n                         3001.5,\n"));
  EXPECT_THAT(text, HasSubstr("                         3011.5],\n 'short': (1,)}"));

  // A single text that cannot fit stays whole.
  std::string x77(77, 'x');
  EXPECT_EQ(writeLiteral(tup({x77})), "('" + x77 + "',)");
  // Widths count characters, not bytes.
  EXPECT_EQ(writeLiteral(Value::map({{"é", "ünïcødé ünïcødé ünïcødé ünïcødé ünïcødé ünïcødé ünïcødé ünïcødé "}, {"a", "\t\n"}})),
            "{'a': '\\t\\n',\n"
            " 'é': 'ünïcødé ünïcødé ünïcødé ünïcødé ünïcødé ünïcødé ünïcødé ünïcødé '}");
}

TEST(WriteLiteral, NonLiteralValuesAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Value> bad = {
      Value(std::nan("")),
      Value(inf),
      Value(-inf),
      Value::map({{"a", Value::list({1, std::nan("")})}}),
      Value(Bytes{"x"}),
      Value(Decimal("1.5")),
      Value(std::shared_ptr<const NdArray>(NdArray::zeros(DType::UInt8, {2}))),
      Value::ref(std::make_shared<int>(3), "handler"),
      Value(std::string("bad \xff utf-8")),
      Value::map({{Value::list({1}), 1}}),  // unhashable key
      Value::map({{inf, 1}}),
  };
  for (const Value& v : bad) {
    EXPECT_FALSE(isWritableLiteral(v)) << v.repr();
    try {
      writeLiteral(v);
      ADD_FAILURE() << v.repr() << " was written";
    } catch (const NonWritableData& e) {
      EXPECT_STREQ(e.what(), "user config file has non-writable data");
    }
  }
  Value cyclic = Value::list({1});
  Value::List& items = cyclic.mutableList();
  items.push_back(cyclic);  // the list now holds itself
  EXPECT_THROW(writeLiteral(cyclic), NonWritableData);
  items.pop_back();  // break the cycle so that the list is freed
  EXPECT_TRUE(isWritableLiteral(cyclic));
}

TEST(ParseLiteral, RoundTripsWhatIsWritten) {
  std::vector<Value> values = {
      Value(),
      true,
      false,
      0,
      -42,
      std::numeric_limits<int64_t>::min(),
      std::numeric_limits<int64_t>::max(),
      0.1,
      -0.0,
      1e-300,
      1.7976931348623157e308,
      5e-324,
      "",
      "it's",
      "say \"hi\"",
      "both ' and \"",
      "tab\tnl\n\r back\\slash \x01\x7f",
      "é中\u200b😀\u00a0\u0085",
      Value::list({}),
      tup({}),
      tup({1}),
      tup({tup({tup({})})}),
      Value::map({{"a", Value::map({{"b", Value::map({{"c", Value::list({1, tup({2.5, "x"}), Value::map({})})}})}})}}),
      Value::map({{1, "one"}, {-2.5, "x"}, {tup({1, "k"}), Value()}, {Value(), 1}}),
      Value::map({{"experimentAltitudes", rangeList(40, 0, 3000.25)},
                  {"WindowPositions", Value::map({{"Main", tup({10, 20})}, {"Camera views", tup({300, 40})}})},
                  {"deep", Value::list({Value::list({Value::list({Value::list({rangeList(30, 7)})})})})}}),
  };
  for (const Value& v : values) {
    std::string text = writeLiteral(v);
    Value back = parseLiteral(text);
    EXPECT_EQ(back, v) << text;
    EXPECT_EQ(back.kind(), v.kind()) << text;
    EXPECT_EQ(writeLiteral(back), text);
  }
  // Kinds survive, not just values: 1.0 stays a float, (1,) a tuple.
  EXPECT_TRUE(parseLiteral(writeLiteral(Value(1.0))).isFloat());
  EXPECT_TRUE(parseLiteral(writeLiteral(tup({1})))[0].isInt());
}

TEST(ParseLiteral, AcceptsPythonLiteralSyntax) {
  Value v = parseLiteral(
      "  # settings\n"
      "{ 'a' :\n\t[ 1 ,2,\n ] ,\r\n"
      " \"b\": ( 'x' ) ,  # a parenthesised value is the value itself\n"
      " 'c': ('x',), 'd': 'con' \"cat\"\n 'enated',\n"
      " 'e': -  7, 'f': +1.5e3, 'g': .5, 'h': 5., 'i': 0x1F, 'j': 1_000, 'k': 0o17, 'l': 0b101,\n"
      " 'm': '\\x41\\u00e9\\U0001F600\\101\\q\\'\\\"', 'n': None, 'o': True, 'p': False, 'a': 2,\n"
      "}\n");
  EXPECT_EQ(v.get("a")->repr(), "2");  // later duplicate wins, as in Python
  EXPECT_EQ(*v.get("b"), Value("x"));
  EXPECT_EQ(*v.get("c"), tup({"x"}));
  EXPECT_EQ(*v.get("d"), Value("concatenated"));
  EXPECT_EQ(*v.get("e"), Value(-7));
  EXPECT_EQ(*v.get("f"), Value(1500.0));
  EXPECT_TRUE(v.get("f")->isFloat());
  EXPECT_EQ(*v.get("g"), Value(0.5));
  EXPECT_EQ(*v.get("h"), Value(5.0));
  EXPECT_EQ(*v.get("i"), Value(31));
  EXPECT_EQ(*v.get("j"), Value(1000));
  EXPECT_EQ(*v.get("k"), Value(15));
  EXPECT_EQ(*v.get("l"), Value(5));
  EXPECT_EQ(v.get("m")->asString(), "Aé😀A\\q'\"");
  EXPECT_TRUE(v.get("n")->isNone());
  EXPECT_EQ(*v.get("o"), Value(true));
  EXPECT_TRUE(v.get("o")->isBool());
  EXPECT_EQ(*v.get("p"), Value(false));
  EXPECT_EQ(parseLiteral("1e-400"), Value(0.0));  // underflow reads as zero, as in Python
}

TEST(ParseLiteral, RejectsAnythingButDataWithItsPosition) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "unexpected end of text at line 1, column 1"},
      {"[1, 2", "unexpected end of text, expected ',' or ']' at line 1, column 6"},
      {"{'a': 1,\n 'b' 2}", "expected ':' at line 2, column 6"},
      {"__import__('os').system('rm -rf /')", "names are not allowed (found '__import__') at line 1, column 1"},
      {"{'a': open('/etc/passwd').read()}", "names are not allowed (found 'open') at line 1, column 7"},
      {"[1, 2] + [3]", "unexpected text after the value at line 1, column 8"},
      {"[1 + 2]", "expected ',' or ']' at line 1, column 4"},
      {"1 2", "unexpected text after the value at line 1, column 3"},
      {"{1, 2}", "sets are not supported"},
      {"{[1]: 2}", "unhashable map key of type list at line 1, column 2"},
      {"'abc", "unterminated text at line 1, column 1"},
      {"'ab\nc'", "unterminated text"},
      {"b'x'", "string prefixes are not supported"},
      {"'\\x4'", "truncated \\x escape"},
      {"'\\N{DASH}'", "named escapes are not supported"},
      {"'\\ud800'", "escape is not a valid character"},
      {"1e999", "number out of range"},
      {"99999999999999999999", "integer out of range"},
      {"-9223372036854775809", "integer out of range"},
      {"007", "leading zeros"},
      {"1j", "invalid number"},
      {"1.2.3", "invalid number"},
      {"--1", "a sign must be followed by a number"},
      {"- x", "a sign must be followed by a number"},
      {"@", "unexpected character '@' at line 1, column 1"},
      {"{'a': 1,}x", "unexpected text after the value at line 1, column 10"},
      {"lambda: 0", "names are not allowed (found 'lambda')"},
      {"é", "names are not allowed (found 'é')"},
      {"[1, 2,, 3]", "unexpected character ','"},
  };
  for (const Case& c : cases) {
    try {
      Value v = parseLiteral(c.text);
      ADD_FAILURE() << c.text << " parsed as " << v.repr();
    } catch (const LiteralSyntaxError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.text;
    }
  }
  // Deep nesting is refused instead of exhausting the stack.
  std::string deep(100000, '[');
  EXPECT_THROW(parseLiteral(deep), LiteralSyntaxError);
  EXPECT_NO_THROW(parseLiteral(std::string(100, '[') + std::string(100, ']')));
}

}  // namespace
}  // namespace vantrel
