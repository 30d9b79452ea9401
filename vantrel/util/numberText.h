#pragma once
// Lenient, locale-free number parsing and the text rules of the numeric input controls. Kept
// free of the toolkit so that the rules can be tested without a display.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::numberText {

// Surrounding blanks removed.
std::string_view trim(std::string_view text);

// A decimal or scientific floating-point number, surrounding blanks allowed; a lone "." reads as
// 0. Anything else (empty text, trailing junk, "nan") gives nothing.
std::optional<double> parseDouble(std::string_view text);
// A whole number, surrounding blanks allowed.
std::optional<long long> parseInt(std::string_view text);
// Comma-separated floating-point numbers; any empty or bad piece gives nothing.
std::optional<std::vector<double>> parseCsv(std::string_view text);
// Comma-separated whole numbers, blanks around each piece allowed; any bad piece gives nothing.
std::optional<std::vector<long long>> parseIntList(std::string_view text);
// The integers joined by ", ".
std::string joinInts(const std::vector<long long>& values);

// Which typed characters a numeric field accepts, given its text, the insertion point and the
// selected text. Control codes, Delete (127) and codes above 255 are always accepted.
enum class FieldKind { FLOAT, INT, CSV };
bool acceptsKey(FieldKind kind, int keyCode, std::string_view text, long insertionPoint,
                std::string_view selection);

// Whether a field of this kind could hold `text` as typed: every character accepted in turn,
// each typed at the end of the ones before it.
bool typeable(FieldKind kind, std::string_view text);

// Digits after the point in the increment's shortest decimal text: 5 -> 0, 0.2 -> 1, 0.05 -> 2.
int decimalPlaces(double increment);
// The value's shortest decimal text cut after `places` digits behind the point; the point stays
// when `places` is 0 (12.7 -> "12."). Exponent forms are written out in plain digits first.
std::string textForIncrement(double value, int places);
// One thousandth of the range, rounded to one significant digit (100 -> 0.1).
double defaultIncrement(double range);

// Line breaks to put above and below a label so that it sits vertically centred in a control
// `heightPx` high drawn in a `pointSize` font: floor((floor(h / pt) - lines) / 2) - 1, never < 0.
int centringPadding(int heightPx, int pointSize, int textLines);

}  // namespace vantrel::numberText
