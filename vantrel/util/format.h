#pragma once
// Text helpers that print exactly what Python prints, because messages, file names and stored
// files are compared with what the same operations produce there.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/util/value.h"

namespace vantrel {

// repr(float): the shortest text that reads back to the same double, "5.0", "0.1", "1e-05",
// "1e+16", "inf", "-inf", "nan", "-0.0".
std::string formatFloat(double value);

// repr(str): quoted with ' unless the text holds ' and no ", with backslash escapes for the
// quote, backslash, \t \n \r, control and non-printable characters (\xhh, \uhhhh, \Uhhhhhhhh).
// Bytes that are not valid UTF-8 are shown as \xhh.
std::string reprText(std::string_view text);
// repr(bytes): b'..' with \xhh for anything outside printable ASCII.
std::string reprBytes(std::string_view bytes);

// fmt % tuple(args): %s %r %a %d %i %u %x %X %o %e %E %f %F %g %G %c %%, with flags - + 0 space #,
// width and precision (either may be *). %d truncates floats and Decimals toward zero.
// Errors (wrong argument kind, too few or too many arguments, bad format) throw
// std::runtime_error with Python's wording.
std::string pyFormat(std::string_view fmt, const std::vector<Value>& args);

// str.center, str.ljust, str.rjust; widths count characters (UTF-8 code points).
// center puts the odd padding character on the left when the width is odd, as Python does.
std::string center(std::string_view text, size_t width, char fill = ' ');
std::string ljust(std::string_view text, size_t width, char fill = ' ');
std::string rjust(std::string_view text, size_t width, char fill = ' ');

// Characters (code points) in UTF-8 text; an invalid byte counts as one.
size_t codePointCount(std::string_view text);
bool isValidUtf8(std::string_view text);
// Appends a code point (at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace vantrel
