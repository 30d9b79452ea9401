/*
 * Builds text by Python's conventions: % formatting, the repr forms of floats, strings and bytes,
 * and padding to a width. pyFormat parses each conversion into a Conversion and passes it with the
 * next argument to the formatter for its letter. The formatters make a body and, for numbers, a
 * separate sign prefix, which pad joins and fills out. Text lengths are counted in code points,
 * through decodeUtf8, rather than in bytes. Formatting errors are thrown as std::runtime_error,
 * and no state is kept between calls.
 */
#include "vantrel/util/format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace vantrel {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and sets len, or returns -1 (with
// len 1) for an invalid byte, an overlong form, a surrogate or a value past U+10FFFF.
int32_t decodeUtf8(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  int n;
  int32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text is invalid. len is still 1 here, as in the other
  // failures, so callers resume at the very next byte.
  if (i + static_cast<size_t>(n) > s.size()) return -1;
  for (int k = 1; k < n; ++k) {
    unsigned char cc = b(i + static_cast<size_t>(k));
    if ((cc & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80 decodes
  // to 0, below 0x80, and is refused as overlong.
  static const int32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = static_cast<size_t>(n);
  return cp;
}

// Python's str.isprintable for one character: false for control, format, separator (other than
// the ASCII space), surrogate and private-use characters. Python consults the full Unicode
// database; this table covers the non-printable assigned characters that occur in practice.
bool isPrintable(int32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  if (c < 0xA0) return false;
  struct Range {
    int32_t lo, hi;
  };
  static const Range hidden[] = {
      {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const Range& r : hidden)
    if (c >= r.lo && c <= r.hi) return false;
  return true;
}

// Double quotes are chosen only when the text has a single quote and no double quote. With both
// present the result is a single quote, and the repr functions escape the ones inside.
char quoteFor(std::string_view s) {
  bool single = s.find('\'') != std::string_view::npos;
  bool dbl = s.find('"') != std::string_view::npos;
  return single && !dbl ? '"' : '\'';
}

}  // namespace

// cp must not exceed 0x10FFFF, which formatChar checks before calling. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  auto u = static_cast<uint32_t>(cp);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

namespace {

[[noreturn]] void formatError(const std::string& message) { throw std::runtime_error(message); }

// Python's name of a value's type, for error messages.
const char* typeName(const Value& v) { return Value::kindName(v.kind()); }

// A precision of -1 means none was given, which differs from an explicit 0: "%f" shows six
// decimals, "%.0f" shows none.
struct Conversion {
  bool minus = false, plus = false, space = false, zero = false, alt = false;
  size_t width = 0;
  int precision = -1;
  char conv = 0;
};

// Joins sign/prefix and body and pads to the width the way Python's % operator does:
// '-' pads on the right, '0' (numbers only) inserts zeros after the sign, else spaces on the left.
std::string pad(const Conversion& conv, std::string prefix, std::string body, bool numeric) {
  size_t len = codePointCount(prefix) + codePointCount(body);
  if (conv.width <= len) return prefix + body;
  size_t fill = conv.width - len;
  // Tested before the zero flag, so '-' wins: "%-05d" of 42 gives "42" and three spaces.
  if (conv.minus) return prefix + body + std::string(fill, ' ');
  if (conv.zero && numeric) return prefix + std::string(fill, '0') + body;
  return std::string(fill, ' ') + prefix + body;
}

// '+' takes precedence over the space flag when both are present.
std::string signOf(const Conversion& conv, bool negative) {
  if (negative) return "-";
  if (conv.plus) return "+";
  if (conv.space) return " ";
  return "";
}

// Cuts after whole code points, so a multi-byte character is never split; an invalid byte counts
// as one character. A negative precision keeps everything.
std::string truncateChars(std::string s, int precision) {
  if (precision < 0) return s;
  size_t i = 0, n = 0;
  while (i < s.size() && n < static_cast<size_t>(precision)) {
    size_t len;
    decodeUtf8(s, i, len);
    i += len;
    ++n;
  }
  s.resize(i);
  return s;
}

// Sign and digits are kept apart so that zeros from both the precision and the width land between
// them: "%+06.3d" of 7 makes "007", then pad adds two zeros after the sign to give "+00007".
std::string formatInteger(const Conversion& conv, const Value& v) {
  std::string digits;
  bool negative = false;
  char c = conv.conv;
  bool decimalConv = c == 'd' || c == 'i' || c == 'u';
  if (v.isBool() || v.isInt()) {
    int64_t i = v.asInt();
    negative = i < 0;
    // The negation is done on the unsigned value, so the smallest int64 yields 2^63 without signed
    // overflow.
    uint64_t mag = negative ? (~static_cast<uint64_t>(i) + 1) : static_cast<uint64_t>(i);
    int base = decimalConv ? 10 : (c == 'o' ? 8 : 16);
    char buf[80];
    auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
    digits.assign(buf, r.ptr);
    if (c == 'X')
      for (char& ch : digits) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  } else if (decimalConv && (v.isFloat() || v.isDecimal())) {
    if (v.isFloat()) {
      double d = v.asDouble();
      if (std::isnan(d)) formatError("cannot convert float NaN to integer");
      if (std::isinf(d)) formatError("cannot convert float infinity to integer");
      // Going through Decimal prints every digit of doubles too large for an int64: 1e22 becomes a
      // 1 followed by 22 zeros.
      digits = Decimal::fromDouble(std::trunc(d)).toIntegerString();
    } else {
      digits = v.asDecimal().toIntegerString();
    }
    // The sign is taken from the truncated text, so -0.5 becomes "0" and prints without a minus.
    if (!digits.empty() && digits[0] == '-') {
      negative = true;
      digits.erase(0, 1);
    }
  } else if (decimalConv) {
    formatError(fmt::format("%{} format: a real number is required, not {}", c, typeName(v)));
  } else {
    formatError(fmt::format("%{} format: an integer is required, not {}", c, typeName(v)));
  }
  if (conv.precision >= 0 && digits.size() < static_cast<size_t>(conv.precision))
    digits.insert(0, static_cast<size_t>(conv.precision) - digits.size(), '0');
  std::string prefix = signOf(conv, negative);
  if (conv.alt && c == 'x') prefix += "0x";
  if (conv.alt && c == 'X') prefix += "0X";
  if (conv.alt && c == 'o') prefix += "0o";
  return pad(conv, prefix, digits, true);
}

std::string formatReal(const Conversion& conv, const Value& v) {
  if (!v.isNumber()) formatError(fmt::format("must be real number, not {}", typeName(v)));
  double d = v.asDouble();
  char c = conv.conv;
  bool upper = c == 'E' || c == 'F' || c == 'G';
  int precision = conv.precision < 0 ? 6 : conv.precision;
  std::string body;
  // signbit also catches -0.0, which a comparison with zero would miss; NaN is shown without a
  // minus.
  bool negative = std::signbit(d) && !std::isnan(d);
  double mag = std::fabs(d);
  if (std::isnan(d)) {
    body = "nan";
  } else if (std::isinf(d)) {
    body = "inf";
  } else {
    switch (c) {
      case 'f':
      case 'F': body = fmt::format("{:.{}f}", mag, precision); break;
      case 'e':
      case 'E': body = fmt::format("{:.{}e}", mag, precision); break;
      default:
        // For %g the precision counts significant digits, so 0 is treated as 1.
        if (precision == 0) precision = 1;
        if (!conv.alt) {
          body = fmt::format("{:.{}g}", mag, precision);
        } else {
          // C's alternate %g: the %e exponent picks the notation, trailing zeros stay.
          std::string e = fmt::format("{:.{}e}", mag, precision - 1);
          // The exponent is read after rounding, which can raise it: 999999.9 at precision 6
          // becomes 1.00000e+06, and since 6 is not below 6 the exponent form stays.
          int exp = std::stoi(e.substr(e.find('e') + 1));
          body = (exp >= -4 && exp < precision) ? fmt::format("{:.{}f}", mag, precision - 1 - exp) : e;
        }
        break;
    }
    // The alternate form always shows a decimal point.
    if (conv.alt && body.find('.') == std::string::npos) {
      // The point goes before the exponent if there is one: "%#.0e" of 5 turns "5e+00" into
      // "5.e+00".
      size_t e = body.find('e');
      body.insert(e == std::string::npos ? body.size() : e, ".");
    }
  }
  if (upper)
    for (char& ch : body) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return pad(conv, signOf(conv, negative), body, true);
}

// An integer is taken as a code point, while a string must hold exactly one. The body is padded as
// text, so the zero flag has no effect.
std::string formatChar(const Conversion& conv, const Value& v) {
  std::string body;
  if (v.isInt() || v.isBool()) {
    int64_t cp = v.asInt();
    if (cp < 0 || cp > 0x10FFFF) formatError("%c arg not in range(0x110000)");
    appendUtf8(body, static_cast<char32_t>(cp));
  } else if (v.isString() && codePointCount(v.asString()) == 1) {
    body = v.asString();
  } else {
    formatError(fmt::format("%c requires int or char"));
  }
  return pad(conv, "", body, false);
}

}  // namespace

// Starts from the shortest digits that read back as the same double, then lays them out as
// Python's repr does. 0.1 therefore prints as "0.1", not as its long binary expansion.
std::string formatFloat(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (s.front() == '-') {
    out = "-";
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  std::string digits;
  for (char ch : s.substr(0, e))
    if (ch != '.') digits += ch;
  int exp = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is skipped.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  int decpt = exp + 1;  // value = 0.DIGITS x 10^decpt
  auto n = static_cast<int>(digits.size());
  // 0.0001 has decpt -3 and stays plain, while 0.00001 has -4 and becomes "1e-05". At the other
  // end, 1e15 has 16 and stays plain, while 1e16 has 17 and becomes "1e+16".
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  } else if (decpt <= 0) {
    out += "0." + std::string(static_cast<size_t>(-decpt), '0') + digits;
  } else if (decpt >= n) {
    // The digits are filled up to the point, and ".0" marks the value as a float: 100 has digits
    // "1" and decpt 3, giving "100.0".
    out += digits + std::string(static_cast<size_t>(decpt - n), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(decpt)) + "." + digits.substr(static_cast<size_t>(decpt));
  }
  return out;
}

std::string reprText(std::string_view text) {
  char quote = quoteFor(text);
  std::string out(1, quote);
  for (size_t i = 0; i < text.size();) {
    size_t len;
    int32_t cp = decodeUtf8(text, i, len);
    if (cp < 0) {
      // A byte that does not decode is shown by its own value, and len is 1, so decoding starts
      // afresh at the next byte.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
    } else if (cp == quote || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (isPrintable(cp)) {
      out.append(text.substr(i, len));
    } else if (cp <= 0xFF) {
      out += fmt::format("\\x{:02x}", cp);
    } else if (cp <= 0xFFFF) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out += fmt::format("\\U{:08x}", cp);
    }
    i += len;
  }
  out += quote;
  return out;
}

// Works byte by byte without decoding, so a multi-byte character appears as several \x escapes,
// unlike in reprText.
std::string reprBytes(std::string_view bytes) {
  char quote = quoteFor(bytes);
  std::string out = "b";
  out += quote;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  out += quote;
  return out;
}

// Arguments are consumed from left to right; within one conversion a '*' width comes first, then a
// '*' precision, then the value. "%-*d|" with 5 and 42 gives "42", three spaces and the bar.
std::string pyFormat(std::string_view f, const std::vector<Value>& args) {
  std::string out;
  size_t next = 0;
  auto takeArg = [&]() -> const Value& {
    if (next >= args.size()) formatError("not enough arguments for format string");
    return args[next++];
  };
  size_t i = 0;
  while (i < f.size()) {
    size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, pct - i));
    i = pct + 1;
    if (i >= f.size()) formatError("incomplete format");
    if (f[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    if (f[i] == '(') formatError("format requires a mapping");
    Conversion conv;
    // Flags may come in any order and repeat. A '0' here is always a flag, so the width digits
    // read below cannot start with one.
    for (; i < f.size(); ++i) {
      char c = f[i];
      if (c == '-') conv.minus = true;
      else if (c == '+') conv.plus = true;
      else if (c == ' ') conv.space = true;
      else if (c == '0') conv.zero = true;
      else if (c == '#') conv.alt = true;
      else break;
    }
    if (i < f.size() && f[i] == '*') {
      const Value& w = takeArg();
      if (!w.isInt() && !w.isBool()) formatError("* wants int");
      int64_t width = w.asInt();
      if (width < 0) {
        // A negative '*' width means left alignment in its absolute value.
        conv.minus = true;
        width = -width;
      }
      conv.width = static_cast<size_t>(width);
      ++i;
    } else {
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        conv.width = conv.width * 10 + static_cast<size_t>(f[i++] - '0');
        // Checking after each digit stops the number long before it could overflow.
        if (conv.width > 1000000) formatError("width too big");
      }
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A point with no digits after it means precision 0, so "%.f" of 2.6 gives "3".
      conv.precision = 0;
      if (i < f.size() && f[i] == '*') {
        const Value& p = takeArg();
        if (!p.isInt() && !p.isBool()) formatError("* wants int");
        // Clamped while still 64 bits wide, so the cast to int cannot change the value; a negative
        // precision becomes 0 rather than "not given".
        conv.precision = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(p.asInt(), 1000000)));
        ++i;
      } else {
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
          conv.precision = conv.precision * 10 + (f[i++] - '0');
          if (conv.precision > 1000000) formatError("precision too big");
        }
      }
    }
    while (i < f.size() && (f[i] == 'h' || f[i] == 'l' || f[i] == 'L')) ++i;  // ignored, as in Python
    if (i >= f.size()) formatError("incomplete format");
    conv.conv = f[i];
    size_t convIndex = i++;
    switch (conv.conv) {
      case 's': out += pad(conv, "", truncateChars(takeArg().str(), conv.precision), false); break;
      case 'r':
      case 'a': out += pad(conv, "", truncateChars(takeArg().repr(), conv.precision), false); break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': out += formatInteger(conv, takeArg()); break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': out += formatReal(conv, takeArg()); break;
      case 'c': out += formatChar(conv, takeArg()); break;
      default: {
        auto c = static_cast<unsigned char>(conv.conv);
        formatError(fmt::format("unsupported format character '{}' (0x{:x}) at index {}", conv.conv, c, convIndex));
      }
    }
  }
  // Surplus arguments are an error just like missing ones, so the argument count must match the
  // format exactly.
  if (next < args.size()) formatError("not all arguments converted during string formatting");
  return out;
}

// Each invalid byte counts as one, so the count is defined for any input and agrees with how
// truncateChars steps.
size_t codePointCount(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    decodeUtf8(text, i, len);
    i += len;
    ++n;
  }
  return n;
}

bool isValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len;
    if (decodeUtf8(text, i, len) < 0) return false;
    i += len;
  }
  return true;
}

std::string center(std::string_view text, size_t width, char fill) {
  size_t n = codePointCount(text);
  if (width <= n) return std::string(text);
  size_t margin = width - n;
  // An odd margin puts the extra fill on the left only if the width is odd too: "ab" in 5 gets 2
  // left and 1 right, "abc" in 6 gets 1 left and 2 right.
  size_t left = margin / 2 + (margin & width & 1);
  return std::string(left, fill) + std::string(text) + std::string(margin - left, fill);
}

// Text already at or beyond the width is returned whole, never cut.
std::string ljust(std::string_view text, size_t width, char fill) {
  size_t n = codePointCount(text);
  if (width <= n) return std::string(text);
  return std::string(text) + std::string(width - n, fill);
}

std::string rjust(std::string_view text, size_t width, char fill) {
  size_t n = codePointCount(text);
  if (width <= n) return std::string(text);
  return std::string(width - n, fill) + std::string(text);
}

}  // namespace vantrel
