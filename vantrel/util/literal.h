#pragma once
// The plain-text literal notation of the user settings file: texts in quotes, integers, floats,
// True/False/None, [lists], (tuples) and {maps}, written pretty-printed to 80 columns with map
// keys sorted. Reading only parses data; nothing in the text is ever evaluated.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vantrel/util/value.h"

namespace vantrel {

inline constexpr const char* NON_WRITABLE_MESSAGE = "user config file has non-writable data";

// Thrown when a value cannot be written as a literal that reads back equal: NaN, infinities,
// bytes, Decimals, arrays, object references, text that is not UTF-8, unhashable map keys, or a
// container that contains itself.
class NonWritableData : public std::runtime_error {
 public:
  NonWritableData() : std::runtime_error(NON_WRITABLE_MESSAGE) {}
};

// A syntax error, with its 1-based line and column (in characters).
class LiteralSyntaxError : public std::runtime_error {
 public:
  LiteralSyntaxError(const std::string& message, size_t line, size_t column)
      : std::runtime_error(message), line(line), column(column) {}
  size_t line;
  size_t column;
};

// The value as literal text (no final newline). A container whose one-line form does not fit in
// `width` columns is written one element per line, continuation lines indented to the column
// after its opening bracket. Throws NonWritableData.
std::string writeLiteral(const Value& value, size_t width = 80);
bool isWritableLiteral(const Value& value);

// Parses exactly one literal (white space, line breaks and # comments allowed between tokens).
// Adjacent texts are joined and a parenthesised single value is that value, as in Python.
// Throws LiteralSyntaxError naming the problem and where it is.
Value parseLiteral(std::string_view text);

}  // namespace vantrel
