/*
 * Holds the text formatting helpers to Python's results: repr of floats, the % operator with its
 * error messages, and the padding methods of str. Each test runs a table of inputs against the
 * text Python gives, so a change in rounding, padding or wording shows up as a differing string.
 * Widths are counted in characters, not bytes, which the rows with non-ASCII letters check.
 */
#include "vantrel/util/format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vantrel {
namespace {

using ::testing::HasSubstr;

// NaN is unequal even to itself, so the tests can check it only through the text it produces.
const double NaN = std::nan("");
const double INF = std::numeric_limits<double>::infinity();

TEST(FormatFloat, MatchesPythonRepr) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5.0, "5.0"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1.0 / 3, "0.3333333333333333"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123456789.0, "123456789.0"},
      {-1.5e-300, "-1.5e-300"},
      {2.5e-07, "2.5e-07"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {100.0, "100.0"},
      {1e22, "1e+22"},
      {INF, "inf"},
      {-INF, "-inf"},
      {NaN, "nan"},
  };
  // The shortest digits that read back as the same double are printed. Exponents start below 1e-4
  // and from 1e16: 0.0001 and 1e15 stay plain, while 1e-05 and 1e+16 do not.
  for (const Case& c : cases) EXPECT_EQ(formatFloat(c.v), c.text) << c.text;
}

TEST(PyFormat, MatchesPythonPercentOperator) {
  // Expected texts are fmt % tuple(args) as Python 3 prints them.
  struct Case {
    const char* fmt;
    // Arguments carry their type at run time, so one row can mix text, numbers, booleans and
    // Decimal; an empty Value prints as None and true counts as 1.
    std::vector<Value> args;
    std::string out;
  } cases[] = {
      {"%s", {"abc"}, "abc"},
      {"%s|%r", {"it's", "it's"}, "it's|\"it's\""},
      {"%5s|%-5s|%.2s", {"ab", "ab", "abc"}, "   ab|ab   |ab"},
      {"%05s", {"ab"}, "   ab"},
      {"%d %i %u", {3.7, -3.7, true}, "3 -3 1"},
      {"%d", {-0.5}, "0"},
      {"%d", {1e20}, "100000000000000000000"},
      {"%d", {Decimal("-12.99")}, "-12"},
      {"%05d|%-5d|%+d|% d|%+05d", {-3, 3, 5, 7, 42}, "-0003|3    |+5| 7|+0042"},
      {"%.3d|%5.3d|%-+6.2d|", {5, -5, 7}, "005| -005|+07   |"},
      {"%x|%X|%#x|%05x|%o|%#o", {255, 255, 255, -255, 8, 8}, "ff|FF|0xff|-00ff|10|0o10"},
      {"%d|%x", {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()},
       "-9223372036854775808|-8000000000000000"},
      {"%f|%.2f|%.0f|%.0f|%.1f", {1.5, 2.675, 0.5, 2.5, 0.25}, "1.500000|2.67|0|2|0.2"},
      {"%e|%.3E|%.0e", {12345.678, 0.000123, 5e10}, "1.234568e+04|1.230E-04|5e+10"},
      {"%g|%g|%g|%g|%.3g|%G|%.0g|%#g", {0.0001, 1e-05, 123456, 1234567, 3.14159, 1e-20, 1.5, 2.0},
       "0.0001|1e-05|123456|1.23457e+06|3.14|1E-20|2|2.00000"},
      {"%10.3f|%-10.2e|%+.1f|% .1f|%010.3f", {3.14159, -0.000123, 2.0, 2.0, -3.14159},
       "     3.142|-1.23e-04 |+2.0| 2.0|-00003.142"},
      {"%f|%+010f|%-8f|%e|%g|%F", {INF, INF, -INF, NaN, NaN, INF}, "inf|+000000inf|-inf    |nan|nan|INF"},
      {"%f|%.1f|%g", {Decimal("0.1"), -0.0, true}, "0.100000|-0.0|1"},
      {"%s %s %s %s", {Value(), 1.0, 1e-05, Decimal("1E+3")}, "None 1.0 1e-05 1E+3"},
      {"%r %r", {Value::list({1, "a"}), Value::tuple({1})}, "[1, 'a'] (1,)"},
      {"%s", {Value::map({{"a", Value::tuple({1})}})}, "{'a': (1,)}"},
      {"100%% done %s%%", {5}, "100% done 5%"},
      {"%c%c", {65, "é"}, "Aé"},
      {"%*d|%-*s|%.*f", {5, 42, 4, "ab", 2, 3.14159}, "   42|ab  |3.14"},
      {"%6s|%-4s|", {"é", "中"}, "     é|中   |"},
      {"%.1s", {"é中"}, "é"},
      {"%ld %5.1lf", {7, 2.25}, "7   2.2"},
      {"%s", {12345678901234567890.0}, "1.2345678901234567e+19"},
      {"%.6f", {1e300},
       "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443"
       "8328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689532349707999450811"
       "19038967640880074652742780142494579258788820056842838115669472196386865459400540160.000000"},
      {"no conversions", {}, "no conversions"},
  };
  // Rounding works on the exact binary value: 2.675 is stored slightly low and gives 2.67, while
  // true ties go to the even digit, so 0.5 gives 0 and 2.5 gives 2. Some rows differ from C's
  // printf: %#o writes 0o10, zeros also pad an infinity, and %05s pads with spaces. %d cuts toward
  // zero, so -0.5 prints 0 without a sign, and 1e20 prints in full although it exceeds 64 bits. A
  // * takes its width or precision from the argument before the value.
  for (const Case& c : cases) EXPECT_EQ(pyFormat(c.fmt, c.args), c.out) << c.fmt;
}

TEST(PyFormat, ErrorsUsePythonWording) {
  struct Case {
    const char* fmt;
    // Too few and too many arguments are both errors. %d accepts a float but not text, NaN or
    // infinity, while %x refuses even 1.5.
    std::vector<Value> args;
    const char* message;
  } cases[] = {
      {"%s %s", {1}, "not enough arguments for format string"},
      {"%s", {1, 2}, "not all arguments converted during string formatting"},
      {"%d", {"x"}, "%d format: a real number is required, not str"},
      {"%x", {1.5}, "%x format: an integer is required, not float"},
      {"%f", {"x"}, "must be real number, not str"},
      {"%d", {NaN}, "cannot convert float NaN to integer"},
      {"%d", {INF}, "cannot convert float infinity to integer"},
      {"%y", {1}, "unsupported format character 'y' (0x79) at index 1"},
      {"abc %", {}, "incomplete format"},
      {"%5.", {}, "incomplete format"},
      {"%(key)s", {1}, "format requires a mapping"},
  };
  for (const Case& c : cases) {
    try {
      pyFormat(c.fmt, c.args);
      // Reached only if pyFormat returned; an exception not derived from runtime_error would
      // escape the handler and fail the test too.
      ADD_FAILURE() << c.fmt << " should fail";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.fmt;
    }
  }
}

TEST(Justify, MatchesPythonStrMethods) {
  struct Case {
    const char* s;
    size_t width;
    const char *center, *ljust, *rjust;
  } cases[] = {
      {"a", 4, "*a**", "a***", "***a"},
      {"ab", 5, "**ab*", "ab***", "***ab"},  // odd padding goes left when the width is odd
      {"abc", 8, "**abc***", "abc*****", "*****abc"},
      {"abc", 7, "**abc**", "abc****", "****abc"},
      {"", 3, "***", "***", "***"},
      {"abcd", 2, "abcd", "abcd", "abcd"},
      {"é", 4, "*é**", "é***", "***é"},
      {"ab", 6, "**ab**", "ab****", "****ab"},
  };
  for (const Case& c : cases) {
    // When the padding is odd, the width decides which side gets the extra fill: "ab" in 5 has 3
    // to place and puts 2 on the left, "abc" in 8 has 5 and puts 3 on the right. Text already
    // wider than the width comes back uncut.
    EXPECT_EQ(center(c.s, c.width, '*'), c.center) << c.s << " " << c.width;
    EXPECT_EQ(ljust(c.s, c.width, '*'), c.ljust) << c.s << " " << c.width;
    EXPECT_EQ(rjust(c.s, c.width, '*'), c.rjust) << c.s << " " << c.width;
  }
  // Without a fill argument spaces are used: 11 - 5 leaves 6, three on each side.
  EXPECT_EQ(center("Stage", 11), "   Stage   ");
}

}  // namespace
}  // namespace vantrel
