/*
 * Pins down a decimal type that computes exactly and prints like Python's Decimal. Values come in
 * from text, integers or the exact expansion of a double, and go out as text, doubles or integers.
 * Many checks compare str() as well as the value, because equal values may carry different
 * exponents and so print differently: 1.0 equals 1.00. Rounding is expected only on conversion to
 * double, and truncation only on conversion to an integer.
 */
#include "vantrel/util/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vantrel {
namespace {

TEST(Decimal, RepeatedTenthsSumExactly) {
  // Built from text on purpose: the double 0.1 is already slightly off before any sum.
  Decimal step("0.1");
  Decimal sum;
  for (int i = 0; i < 10000; ++i) sum += step;
  EXPECT_EQ(sum, Decimal(1000));
  // The sum keeps the exponent of its finest term, 10000 tenths, hence the trailing zero although
  // it equals 1000.
  EXPECT_EQ(sum.str(), "1000.0");
  // The same sum in doubles drifts, which is why times are kept as decimals.
  double d = 0;
  for (int i = 0; i < 10000; ++i) d += 0.1;
  EXPECT_NE(d, 1000.0);
}

TEST(Decimal, ValuesFarBelowDoublePrecisionStayDistinct) {
  Decimal one(1);
  Decimal tiny("1e-30");
  Decimal a = one + tiny;
  EXPECT_NE(a, one);
  EXPECT_GT(a, one);
  EXPECT_LT(one, a);
  // Subtracting gives back the whole tiny part; in doubles 1 + 1e-30 is just 1 and the difference
  // would be 0.
  EXPECT_EQ(a - one, tiny);
  EXPECT_EQ((a - one).str(), "1E-30");
  EXPECT_EQ(a.str(), "1.000000000000000000000000000001");
  EXPECT_EQ(a.toDouble(), 1.0);  // only the conversion rounds
}

TEST(Decimal, FromDoubleIsTheExactBinaryExpansion) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1000000000000000055511151231257827021181583404541015625"},
      {5.0, "5"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {std::ldexp(1.0, -20), "9.5367431640625E-7"},
      {1e300,
       "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443"
       "8328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689532349707999450811"
       "19038967640880074652742780142494579258788820056842838115669472196386865459400540160"},
  };
  for (const Case& c : cases) {
    Decimal d = Decimal::fromDouble(c.value);
    EXPECT_EQ(d.str(), c.text) << c.value;
    // The expansion is exact, so converting back must give the same double, without a tolerance.
    EXPECT_EQ(d.toDouble(), c.value);
  }
  // The smallest subnormal has 751 significant digits; all must survive.
  Decimal sub = Decimal::fromDouble(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(sub.str().substr(0, 20), "4.940656458412465441");
  // Only the two ends of the long text are compared; the round trip below checks the value as a
  // whole.
  EXPECT_EQ(sub.str().substr(sub.str().size() - 10), "65625E-324");
  EXPECT_EQ(sub.toDouble(), std::numeric_limits<double>::denorm_min());
  // The double nearest to 0.1 lies slightly above it, as the first table row shows, so the two
  // differ.
  EXPECT_NE(Decimal::fromDouble(0.1), Decimal("0.1"));

  // NaN and the infinities have no decimal expansion, so they are refused instead of becoming a
  // special value.
  EXPECT_THROW(Decimal::fromDouble(std::nan("")), std::invalid_argument);
  EXPECT_THROW(Decimal::fromDouble(std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_THROW(Decimal::fromDouble(-std::numeric_limits<double>::infinity()), std::invalid_argument);
}

TEST(Decimal, TextForms) {
  // Expected strings are what Python's str(Decimal(text)) prints.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"0.1", "0.1"},         {"-1e-30", "-1E-30"},     {"1E+3", "1E+3"},
      {"1.50", "1.50"},       {"0.000001", "0.000001"}, {"0.0000001", "1E-7"},
      {"123.456e2", "12345.6"}, {"0E-7", "0E-7"},       {"0.000", "0.000"},
      {"5.", "5"},            {"  .5 ", "0.5"},         {"+7", "7"},
      {"1e-6", "0.000001"},   {"100", "100"},           {"1E2", "1E+2"},
      {"-0.00012", "-0.00012"}, {"1e+0", "1"},          {"0.1e1", "1"},
      {"12345678901234567890.123", "12345678901234567890.123"},
  };
  // Plain notation needs an exponent of at most 0 and a leading digit no lower than the sixth
  // decimal place: 0.000001 stays, 0.0000001 becomes 1E-7, and 1E2 keeps its positive exponent as
  // 1E+2. For 123.456e2 the exponents add to -1, giving 12345.6.
  for (const Case& c : cases) EXPECT_EQ(Decimal(c.in).str(), c.out) << c.in;
  EXPECT_EQ(Decimal(-42).str(), "-42");
  // The magnitude of this value does not fit int64_t, so it cannot be had by negating the argument
  // in that type.
  EXPECT_EQ(Decimal(std::numeric_limits<int64_t>::min()).str(), "-9223372036854775808");
  EXPECT_EQ(Decimal(std::numeric_limits<uint64_t>::max()).str(), "18446744073709551615");
}

TEST(Decimal, BadTextThrows) {
  // Blanks around a number are accepted elsewhere, but not alone or inside it. Python would take
  // inf and nan; this type does not. The last entry has an exponent too large for 64 bits, which
  // must throw rather than wrap.
  for (const char* bad : {"", " ", "abc", "1.2.3", "1e", "e5", ".", "-", "inf", "nan", "--1", "1 2", "0x10", "1e+",
                          "1,5", "1e99999999999999999999"})
    EXPECT_THROW(Decimal{std::string_view(bad)}, std::invalid_argument) << bad;
}

TEST(Decimal, ArithmeticIsExactAndKeepsPythonExponents) {
  struct Case {
    const char* a;
    char op;
    const char* b;
    const char* result;  // Python's str of the result
  } cases[] = {
      {"1.50", '+', "1", "2.50"},      {"1.5", '-', "1.5", "0.0"},    {"1.5", '*', "2", "3.0"},
      {"0.1", '*', "0.1", "0.01"},     {"1E+3", '+', "0.5", "1000.5"}, {"2.5", '*', "-4", "-10.0"},
      {"1e-20", '*', "1e-20", "1E-40"}, {"100", '-', "0.001", "99.999"},
      // Python would round this one to 28 digits; here nothing is ever rounded.
      {"-1e-30", '+', "1", "0.999999999999999999999999999999"},
  };
  for (const Case& c : cases) {
    Decimal a(c.a), b(c.b);
    // Sums and differences take the smaller exponent, so 1.5 - 1.5 is 0.0; products add the
    // exponents, so 0.1 * 0.1 is 0.01 and 1.5 * 2 is 3.0.
    Decimal r = c.op == '+' ? a + b : c.op == '-' ? a - b : a * b;
    EXPECT_EQ(r.str(), c.result) << c.a << c.op << c.b;
  }
  EXPECT_EQ((-Decimal("2.50")).str(), "-2.50");
  Decimal x("3");
  x -= Decimal("0.25");
  x *= 4;
  // 3 - 0.25 = 2.75, times 4 is 11.00, which equals 11 by value.
  EXPECT_EQ(x, Decimal(11));
}

TEST(Decimal, ComparesByValue) {
  EXPECT_EQ(Decimal("1.0"), Decimal("1.00"));
  EXPECT_EQ(Decimal("1E+3"), Decimal(1000));
  EXPECT_EQ(Decimal("0.000"), Decimal(0));
  EXPECT_EQ(Decimal(5), 5);
  EXPECT_LT(Decimal("-2"), Decimal("-1.5"));
  // For negative numbers the larger magnitude is the smaller value: -100000 lies below
  // -99999.9999.
  EXPECT_LT(Decimal("-1E+5"), Decimal("-99999.9999"));
  // Both would become 0 as doubles, so the comparison cannot go through them.
  EXPECT_LT(Decimal("1E-999"), Decimal("1E-998"));
  // The longer run of digits is the smaller number; size has to be judged with the exponent.
  EXPECT_GT(Decimal("1E+50"), Decimal("99999999999999999999999999999999999999999999999999.9"));
  EXPECT_LT(Decimal("-1E-30"), Decimal(0));
  EXPECT_GT(Decimal("0.3"), Decimal::fromDouble(0.3));  // 0.3 as a double is a little below
}

// Equality ignores trailing zeros, so the hash must too, or equal keys would miss each other in a
// hash table.
TEST(Decimal, EqualValuesHashEqual) {
  EXPECT_EQ(Decimal("1.0").hash(), Decimal("1.00").hash());
  EXPECT_EQ(Decimal("1E+3").hash(), Decimal(1000).hash());
  EXPECT_EQ(Decimal("0.000").hash(), Decimal(0).hash());
  EXPECT_EQ(Decimal("-2.50").hash(), Decimal("-25e-1").hash());
  // Both have the digits 15, so the exponent must enter the hash as well.
  EXPECT_NE(Decimal("1.5").hash(), Decimal("15").hash());
}

TEST(Decimal, Conversions) {
  EXPECT_EQ(Decimal("0.1").toDouble(), 0.1);
  EXPECT_EQ(Decimal("-1e-30").toDouble(), -1e-30);
  EXPECT_EQ(Decimal("123456789.125").toDouble(), 123456789.125);
  // Beyond the range of double the result becomes an infinity or 0, whereas toInt64 throws.
  EXPECT_EQ(Decimal("1e400").toDouble(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Decimal("-1e400").toDouble(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(Decimal("1e-400").toDouble(), 0.0);

  // The fraction is cut toward zero, so -2.9 gives -2, not -3.
  EXPECT_EQ(Decimal("2.9").toInt64(), 2);
  EXPECT_EQ(Decimal("-2.9").toInt64(), -2);
  EXPECT_EQ(Decimal("1E+3").toInt64(), 1000);
  EXPECT_EQ(Decimal("0.0001").toInt64(), 0);
  EXPECT_EQ(Decimal("9223372036854775807").toInt64(), std::numeric_limits<int64_t>::max());
  // The fraction goes before the range is checked, so this still fits as the minimum.
  EXPECT_EQ(Decimal("-9223372036854775808.9").toInt64(), std::numeric_limits<int64_t>::min());
  EXPECT_THROW(Decimal("9223372036854775808").toInt64(), std::overflow_error);
  EXPECT_THROW(Decimal("1e30").toInt64(), std::overflow_error);
  // The text form has no 64-bit limit: this value is beyond int64_t.
  EXPECT_EQ(Decimal("-1.5E+20").toIntegerString(), "-150000000000000000000");

  EXPECT_TRUE(Decimal("0.000").isZero());
  EXPECT_FALSE(Decimal("1e-30").isZero());
  EXPECT_TRUE(Decimal("2.000").isInteger());
  EXPECT_FALSE(Decimal("2.001").isInteger());
  EXPECT_EQ(Decimal("1.500").normalized().str(), "1.5");
  // Normalizing strips the zeros of whole numbers too, moving them into the exponent; the value
  // stays the same.
  EXPECT_EQ(Decimal("100").normalized().str(), "1E+2");
}

}  // namespace
}  // namespace vantrel
