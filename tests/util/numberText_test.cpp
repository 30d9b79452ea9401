/*
 * Checks the helpers that turn text into numbers and back for entry fields, together with a
 * keystroke filter and the padding that centres a label. Parsing reports a refused text as an
 * empty optional, so it cannot be mistaken for zero. The filter judges one key against the text at
 * hand, so it can let through a text that is not finished: a comma typed after "1" is accepted,
 * yet parseCsv refuses "1,".
 */
#include "vantrel/util/numberText.h"

#include <gtest/gtest.h>

using namespace vantrel::numberText;

TEST(NumberText, ParsesLenientlyAndRejectsJunk) {
  EXPECT_EQ(parseDouble(" 12.5 "), 12.5);
  EXPECT_EQ(parseDouble("."), 0.0);  // a lone point is zero
  EXPECT_EQ(parseDouble("-3e2"), -300.0);
  EXPECT_EQ(parseDouble("+4"), 4.0);
  // strtod would read "nan" and "inf" as numbers and stop quietly at the comma of "1,5", so these
  // must be refused explicitly.
  for (const char* bad : {"", " ", "-", "1.2.3", "12a", "nan", "inf", "1,5"})
    EXPECT_FALSE(parseDouble(bad).has_value()) << bad;
  EXPECT_EQ(parseInt(" 42 "), 42);
  EXPECT_FALSE(parseInt("4.2").has_value());
  EXPECT_FALSE(parseInt("").has_value());
}

TEST(NumberText, ListsFailOnAnyEmptyOrBadPiece) {
  EXPECT_EQ(parseCsv("1, 2.5,-3"), (std::vector<double>{1, 2.5, -3}));
  EXPECT_FALSE(parseCsv("1,,2").has_value());
  EXPECT_FALSE(parseCsv("1,").has_value());
  EXPECT_FALSE(parseCsv("").has_value());
  EXPECT_EQ(parseIntList(" 1 , 2,3 "), (std::vector<long long>{1, 2, 3}));
  EXPECT_FALSE(parseIntList("1, x").has_value());
  EXPECT_EQ(joinInts({1, 2, 3}), "1, 2, 3");
}

TEST(NumberText, KeystrokeFiltersPerFieldKind) {
  struct Case {
    FieldKind kind;
    char key;
    const char* text;
    // Index in the text where the key would go; 0 is before the first character.
    long insertion;
    // The selected text, which the key would replace.
    const char* selection;
    bool accepted;
  };
  const Case cases[] = {
      {FieldKind::FLOAT, '7', "12", 2, "", true},
      {FieldKind::FLOAT, '-', "12", 0, "", true},
      {FieldKind::FLOAT, '-', "12", 1, "", false},   // minus only at the start
      {FieldKind::FLOAT, '.', "1.2", 3, "", false},  // a second point
      {FieldKind::FLOAT, '.', "1.2", 0, "1.", true}, // the selection holds the point it replaces
      {FieldKind::FLOAT, 'e', "1", 1, "", false},
      {FieldKind::FLOAT, ',', "1", 1, "", false},
      {FieldKind::INT, '-', "", 0, "", false},
      {FieldKind::INT, '.', "1", 1, "", false},
      {FieldKind::INT, '5', "1", 1, "", true},
      {FieldKind::CSV, ',', "", 0, "", false},       // not into an empty field
      {FieldKind::CSV, ',', "1", 1, "", true},
      {FieldKind::CSV, '-', "1,", 2, "", true},
      {FieldKind::CSV, 'x', "1", 1, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(acceptsKey(c.kind, c.key, c.text, c.insertion, c.selection), c.accepted)
        << int(c.kind) << " '" << c.key << "' into '" << c.text << "'";
  // Control codes, Delete and codes above 255 always pass.
  for (int key : {8, 127, 300}) EXPECT_TRUE(acceptsKey(FieldKind::INT, key, "", 0, ""));
}

TEST(NumberText, IncrementDecidesTheDigitsShown) {
  EXPECT_EQ(decimalPlaces(5), 0);
  EXPECT_EQ(decimalPlaces(0.2), 1);
  EXPECT_EQ(decimalPlaces(0.05), 2);
  // The value is cut, not rounded, and the point stays.
  EXPECT_EQ(textForIncrement(12.7, 0), "12.");
  EXPECT_EQ(textForIncrement(12.5, 1), "12.5");
  EXPECT_EQ(textForIncrement(3.14159, 2), "3.14");
  EXPECT_EQ(textForIncrement(10, 0), "10.");
  EXPECT_EQ(textForIncrement(1e-5, 2), "0.00");
  // A thousandth of the argument, kept to one significant digit: 100 gives 0.1.
  EXPECT_DOUBLE_EQ(defaultIncrement(100), 0.1);
  EXPECT_DOUBLE_EQ(defaultIncrement(260), 0.3);  // 0.26 -> one significant digit
  EXPECT_DOUBLE_EQ(defaultIncrement(250), 0.2);  // an exact tie rounds to even, as printf does
}

TEST(NumberText, LabelsAreCentredByLineBreaks) {
  EXPECT_EQ(centringPadding(48, 12, 1), 0);  // 4 lines fit: (4-1)/2-1 = 0
  EXPECT_EQ(centringPadding(80, 12, 1), 1);  // 6 lines fit
  // Two lines fit, so (2-1)/2-1 is -1 in whole numbers and has to be raised to 0.
  EXPECT_EQ(centringPadding(24, 12, 1), 0);
  EXPECT_EQ(centringPadding(24, 12, 3), 0);  // more lines than fit: no padding
}
