/*
 * Converts Value trees to Python-style literal text and back. On the way out, Writer builds the
 * one-line form of a value, which also checks that it can be written, and breaks a container over
 * several lines only when that form is too wide. On the way in, Parser descends recursively
 * through the text with one shared position: a parse method starts on the first character of its
 * token and leaves the position after what it consumed. Both directions use isKeyKind, so they
 * agree on which map keys are allowed.
 */
#include "vantrel/util/literal.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "vantrel/util/format.h"

namespace vantrel {

namespace {

// ---------------------------------------------------------------------------------------------
// Writing

bool isKeyKind(const Value& v) {
  // A tuple qualifies only when its elements do, checked recursively: (1, (2, 'a')) is a key, (1,
  // [2]) is not because of the list.
  switch (v.kind()) {
    case Value::Kind::None:
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::String: return true;
    case Value::Kind::Float: return std::isfinite(v.asDouble());
    case Value::Kind::Tuple:
      return std::all_of(v.asList().begin(), v.asList().end(), [](const Value& x) { return isKeyKind(x); });
    default: return false;
  }
}

// The final 3 relies on callers passing only keys that isKeyKind accepted; keyLess then reads such
// a key as a list.
int keyRank(const Value& v) {
  if (v.isNone()) return 0;
  if (v.isNumber()) return 1;
  if (v.isString()) return 2;
  return 3;  // tuple
}

// Sort order of map keys: numbers by value, texts by code point (UTF-8 byte order is the same),
// tuples element by element; different kinds grouped by kind.
bool keyLess(const Value& a, const Value& b) {
  int ra = keyRank(a), rb = keyRank(b);
  if (ra != rb) return ra < rb;
  switch (ra) {
    // Comparing as decimals puts integers and floats in one order, such as 1, 1.5, 2.
    case 1: return a.asDecimal() < b.asDecimal();
    case 2: return a.asString() < b.asString();
    case 3: {
      const auto& x = a.asList();
      const auto& y = b.asList();
      // The first differing element decides, and a tuple that is a prefix of another comes first:
      // (1,) before (1, 2) before (1, 3).
      return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), keyLess);
    }
    default: return false;
  }
}

class Writer {
 public:
  explicit Writer(size_t width) : width_(width) {}

  // The one-line form, checking writability on the way.
  std::string rep(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::None:
      case Value::Kind::Bool:
      case Value::Kind::Int: return v.repr();
      case Value::Kind::Float:
        // The reader has no spelling for these: nan or inf would be refused there as a name.
        if (!std::isfinite(v.asDouble())) throw NonWritableData();
        return v.repr();
      case Value::Kind::String:
        if (!isValidUtf8(v.asString())) throw NonWritableData();
        return v.repr();
      case Value::Kind::List:
      case Value::Kind::Tuple: {
        // The address of the list identifies the container. The guard ends with this case, so the
        // same list may appear twice side by side but not inside itself.
        Enter enter(this, &v.asList());
        bool tuple = v.isTuple();
        std::string out = tuple ? "(" : "[";
        const auto& items = v.asList();
        for (size_t i = 0; i < items.size(); ++i) {
          if (i) out += ", ";
          out += rep(items[i]);
        }
        // Without the comma, (1) would read back as the plain value 1.
        if (tuple && items.size() == 1) out += ",";
        return out + (tuple ? ")" : "]");
      }
      case Value::Kind::Map: {
        Enter enter(this, &v.asMap());
        std::string out = "{";
        bool first = true;
        for (const auto* kv : sortedItems(v)) {
          if (!first) out += ", ";
          first = false;
          out += rep(kv->first) + ": " + rep(kv->second);
        }
        return out + "}";
      }
      default: throw NonWritableData();
    }
  }

  // Python's pprint: write the one-line form when it fits in what is left of the line after
  // `indent` columns and `allowance` closing characters, else break the container.
  void format(const Value& v, std::string& out, size_t indent, size_t allowance) {
    // For the outermost value this walks the whole tree, so unwritable data or a cycle throws
    // before anything is appended and before the recursion below, which has no cycle check of its
    // own.
    std::string r = rep(v);
    // The sizes are unsigned, so the comparison prevents a wrap to a huge width when nothing is
    // left. With width 80, indent 10 and allowance 2, 68 columns remain.
    size_t maxWidth = width_ > indent + allowance ? width_ - indent - allowance : 0;
    // A scalar cannot be broken, so it is written even when it is too wide.
    if (codePointCount(r) <= maxWidth || !(v.isList() || v.isTuple() || v.isMap())) {
      out += r;
      return;
    }
    if (v.isMap()) {
      out += '{';
      auto items = sortedItems(v);
      size_t inner = indent + 1;
      for (size_t i = 0; i < items.size(); ++i) {
        bool last = i + 1 == items.size();
        std::string key = rep(items[i]->first);
        out += key + ": ";
        // The value starts after the bracket, the key and ": ": at indent 0 the key 'ab' takes 4
        // columns with its quotes, so the value's indent is 1 + 4 + 2 = 7. The last value must
        // leave room for the brace and whatever closes outside it, the others only for their
        // comma.
        format(items[i]->second, out, inner + codePointCount(key) + 2, last ? allowance + 1 : 1);
        if (!last) out += ",\n" + std::string(inner, ' ');
      }
      out += '}';
      return;
    }
    bool tuple = v.isTuple();
    const auto& items = v.asList();
    // A one-element tuple closes with two characters, and the last element's allowance below grows
    // by this length.
    std::string close = tuple && items.size() == 1 ? ",)" : (tuple ? ")" : "]");
    out += tuple ? '(' : '[';
    size_t inner = indent + 1;
    for (size_t i = 0; i < items.size(); ++i) {
      bool last = i + 1 == items.size();
      format(items[i], out, inner, last ? allowance + close.size() : 1);
      if (!last) out += ",\n" + std::string(inner, ' ');
    }
    out += close;
  }

 private:
  // Marks a container as being written; meeting it again inside itself is a cycle.
  struct Enter {
    Writer* w;
    Enter(Writer* writer, const void* p) : w(writer) {
      // Throwing before the push keeps the stack balanced, because the destructor does not run for
      // an object whose constructor threw.
      if (std::find(w->open_.begin(), w->open_.end(), p) != w->open_.end()) throw NonWritableData();
      w->open_.push_back(p);
    }
    ~Enter() { w->open_.pop_back(); }
  };

  // Returns pointers into the map of v, so they hold only while that map is unchanged. Every key
  // is checked before sorting because keyLess can handle only accepted kinds; keys that compare
  // equal keep their map order.
  std::vector<const Value::Map::value_type*> sortedItems(const Value& v) {
    std::vector<const Value::Map::value_type*> items;
    for (const auto& kv : v.asMap()) {
      if (!isKeyKind(kv.first)) throw NonWritableData();
      items.push_back(&kv);
    }
    std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) { return keyLess(a->first, b->first); });
    return items;
  }

  size_t width_;
  // The containers being written, outermost first; Enter pushes and pops them, also when an
  // exception unwinds.
  std::vector<const void*> open_;
};

// ---------------------------------------------------------------------------------------------
// Reading

constexpr int MAX_DEPTH = 200;

// Bytes from 0x80 up count as letters, so a name with non-ASCII UTF-8 characters is taken whole,
// and such a character directly after a number makes that number invalid.
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The position only moves forward, and choices are made by looking at most one character ahead. A
// failure throws out of the whole parse, so no state is restored afterwards.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Value parseDocument() {
    Value v = parseValue();
    skipSpace();
    if (pos_ < s_.size()) fail("unexpected text after the value");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) { failAt(what, pos_); }

  [[noreturn]] void failAt(const std::string& what, size_t at) {
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < at && i < s_.size(); ++i)
      if (s_[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    size_t column = codePointCount(s_.substr(lineStart, at - lineStart)) + 1;
    throw LiteralSyntaxError(fmt::format("{} at line {}, column {}", what, line, column), line, column);
  }

  std::string shown(size_t at) {
    // Takes in the UTF-8 continuation bytes (10xxxxxx), so that the message shows a whole
    // character.
    size_t len = 1;
    while (at + len < s_.size() && (static_cast<unsigned char>(s_[at + len]) & 0xC0) == 0x80) ++len;
    return std::string(s_.substr(at, len));
  }

  void skipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  Value parseValue() {
    skipSpace();
    if (pos_ >= s_.size()) fail("unexpected end of text");
    // Bounds the recursion, and so the call stack. 200 nested lists are accepted if the innermost
    // is empty; an element inside the 200th is refused.
    if (depth_ >= MAX_DEPTH) fail("nesting too deep");
    char c = s_[pos_];
    if (c == '\'' || c == '"') return parseTexts();
    if (c == '[' || c == '(' || c == '{') {
      ++depth_;
      Value v = c == '[' ? parseList() : c == '(' ? parseParenthesised() : parseMap();
      --depth_;
      return v;
    }
    if (c == '-' || c == '+' || isDigit(c) || (c == '.' && pos_ + 1 < s_.size() && isDigit(s_[pos_ + 1])))
      return parseNumber();
    if (isIdentStart(c)) {
      size_t start = pos_;
      while (pos_ < s_.size() && isIdentChar(s_[pos_])) ++pos_;
      std::string_view name = s_.substr(start, pos_ - start);
      if (name == "True") return Value(true);
      if (name == "False") return Value(false);
      if (name == "None") return Value();
      // Gives b'x' or r'x' its own message instead of calling the prefix a disallowed name.
      if (pos_ < s_.size() && (s_[pos_] == '\'' || s_[pos_] == '"')) failAt("string prefixes are not supported", start);
      failAt(fmt::format("names are not allowed (found '{}')", name), start);
    }
    fail(fmt::format("unexpected character '{}'", shown(pos_)));
  }

  Value parseTexts() {
    std::string out;
    do {
      // The pieces share one buffer, so a forgotten comma is no error: ['a' 'b'] is a list holding
      // the single text ab.
      parseText(out);
      skipSpace();
    } while (pos_ < s_.size() && (s_[pos_] == '\'' || s_[pos_] == '"'));
    return Value(std::move(out));
  }

  void parseText(std::string& out) {
    size_t start = pos_;
    char quote = s_[pos_++];
    while (true) {
      // A bare line break ends the text with an error that points at its opening quote; only a
      // backslash before the break continues it.
      if (pos_ >= s_.size() || s_[pos_] == '\n') failAt("unterminated text", start);
      char c = s_[pos_++];
      if (c == quote) return;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) failAt("unterminated text", start);
      // The position of the backslash, used for error reports and by readHex to find the escape
      // letter right after it.
      size_t escapeAt = pos_ - 1;
      char e = s_[pos_++];
      switch (e) {
        case '\n': break;  // line continuation
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'x': appendCodePoint(out, readHex(2, escapeAt), escapeAt); break;
        case 'u': appendCodePoint(out, readHex(4, escapeAt), escapeAt); break;
        case 'U': appendCodePoint(out, readHex(8, escapeAt), escapeAt); break;
        case 'N': failAt("named escapes are not supported", escapeAt);
        default:
          if (e >= '0' && e <= '7') {
            uint32_t v = static_cast<uint32_t>(e - '0');
            // At most three octal digits are taken: \101 gives 1, then 8, then 65, the letter A.
            // The result is a code point, not a byte, so \377 becomes the two-byte UTF-8 form of
            // U+00FF.
            for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k)
              v = v * 8 + static_cast<uint32_t>(s_[pos_++] - '0');
            appendCodePoint(out, v, escapeAt);
          } else {
            // Python keeps an unknown escape as written.
            out += '\\';
            out += e;
          }
      }
    }
  }

  // Needs exactly `digits` hex digits; the largest count used, 8, just fills the 32 bits, so the
  // sum cannot overflow. \x41 gives 4 * 16 + 1 = 65.
  uint32_t readHex(int digits, size_t escapeAt) {
    uint32_t v = 0;
    for (int k = 0; k < digits; ++k) {
      int d = pos_ < s_.size() ? hexDigit(s_[pos_]) : -1;
      if (d < 0) failAt(fmt::format("truncated \\{} escape", s_[escapeAt + 1]), escapeAt);
      v = v * 16 + static_cast<uint32_t>(d);
      ++pos_;
    }
    return v;
  }

  void appendCodePoint(std::string& out, uint32_t cp, size_t escapeAt) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) failAt("escape is not a valid character", escapeAt);
    appendUtf8(out, static_cast<char32_t>(cp));
  }

  Value parseNumber() {
    size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-' || s_[pos_] == '+') {
      negative = s_[pos_] == '-';
      ++pos_;
      // White space and even comments may stand between sign and digits, so "- 5" is -5, while a
      // second sign is refused.
      skipSpace();
      if (pos_ >= s_.size() || !(isDigit(s_[pos_]) || s_[pos_] == '.')) failAt("a sign must be followed by a number", start);
    }
    size_t numStart = pos_;
    // Prefixed integers: 0x.., 0o.., 0b..
    if (s_[pos_] == '0' && pos_ + 1 < s_.size() && std::string_view("xXoObB").find(s_[pos_ + 1]) != std::string_view::npos) {
      char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[pos_ + 1])));
      int base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      pos_ += 2;
      // A digit too large for the base stops the reading, and checkNumberEnd then refuses it: 0b12
      // fails at the 2 instead of yielding 1.
      std::string digits = readDigits([base](char c) {
        int d = hexDigit(c);
        return d >= 0 && d < base;
      });
      if (digits.empty()) failAt("invalid number", numStart);
      checkNumberEnd(numStart);
      return makeInt(digits, base, negative, numStart);
    }
    std::string text = readDigits(isDigit);
    bool isFloat = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      isFloat = true;
      ++pos_;
      text += '.';
      if (pos_ < s_.size() && s_[pos_] == '_') failAt("invalid number", numStart);
      text += readDigits(isDigit);
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      isFloat = true;
      text += 'e';
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) text += s_[pos_++];
      std::string exp = readDigits(isDigit);
      if (exp.empty()) failAt("invalid number", numStart);
      text += exp;
    }
    checkNumberEnd(numStart);
    if (!isFloat) {
      // 007 is refused, but 0 and 000 pass as zero. Floats such as 00.5 do not come through here.
      if (text.size() > 1 && text[0] == '0' && text.find_first_not_of('0') != std::string::npos)
        failAt("leading zeros in an integer are not allowed", numStart);
      return makeInt(text, 10, negative, numStart);
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // Also catches a lone point: "-." leaves the text ".", from which from_chars reads nothing.
    if (ptr != text.data() + text.size()) failAt("invalid number", numStart);
    // from_chars gives the same code for too small and too large, so the text is read again as a
    // Decimal to tell them apart.
    if (ec == std::errc::result_out_of_range) {
      // Too small reads as zero, as in Python; too large would be infinity, which the writer
      // could not write back, so it is refused.
      Decimal exact;
      try {
        exact = Decimal(text);
      } catch (const std::exception&) {
        failAt("number out of range", numStart);
      }
      if (std::fabs(exact.toDouble()) != 0.0) failAt("number out of range", numStart);
      d = 0.0;
    }
    // Negating last keeps the sign of zero: -0.0 reads as negative zero.
    return Value(negative ? -d : d);
  }

  // Returns the digits without their underscores, so 1_000 gives "1000". In 1__0 or 1_ it stops
  // before the underscore, which checkNumberEnd then rejects.
  template <class Pred>
  std::string readDigits(Pred isDigitOfBase) {
    std::string out;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (isDigitOfBase(c)) {
        out += c;
        ++pos_;
      } else if (c == '_' && !out.empty() && pos_ + 1 < s_.size() && isDigitOfBase(s_[pos_ + 1])) {
        ++pos_;  // Python allows single underscores between digits
      } else {
        break;
      }
    }
    return out;
  }

  // Keeps 12abc or 1.2.3 from being read as a shorter number followed by other text.
  void checkNumberEnd(size_t numStart) {
    if (pos_ < s_.size() && (isIdentChar(s_[pos_]) || s_[pos_] == '.')) failAt("invalid number", numStart);
  }

  Value makeInt(const std::string& digits, int base, bool negative, size_t numStart) {
    uint64_t mag = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag, base);
    // The negative range reaches one further than the positive, so the magnitude
    // 9223372036854775808 is valid only with a minus sign.
    const uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    if (ec == std::errc::result_out_of_range || mag > limit) failAt("integer out of range", numStart);
    // Negates in unsigned arithmetic, because the largest negative magnitude has no positive
    // int64_t to negate.
    if (negative) return Value(static_cast<int64_t>(~mag + 1));
    return Value(static_cast<int64_t>(mag));
  }

  // After an element: a comma (then possibly the closing bracket) or the closing bracket.
  // Returns true when the container is closed.
  bool afterElement(char close) {
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == close) {
      ++pos_;
      return true;
    }
    if (pos_ < s_.size() && s_[pos_] == ',') {
      ++pos_;
      skipSpace();
      // Allows one trailing comma, as in [1, ]. In [1,,2] the second comma reaches parseValue,
      // which refuses it.
      if (pos_ < s_.size() && s_[pos_] == close) {
        ++pos_;
        return true;
      }
      return false;
    }
    if (pos_ >= s_.size()) fail(fmt::format("unexpected end of text, expected ',' or '{}'", close));
    fail(fmt::format("expected ',' or '{}'", close));
  }

  Value parseList() {
    ++pos_;
    Value::List items;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Value(std::move(items));
    }
    do {
      items.push_back(parseValue());
    } while (!afterElement(']'));
    return Value(std::move(items));
  }

  Value parseParenthesised() {
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ')') {
      ++pos_;
      return Value::tuple(Value::List{});
    }
    Value first = parseValue();
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ')') {
      ++pos_;
      return first;  // (x) is x
    }
    Value::List items{std::move(first)};
    // Here a comma must follow the first value. For (1,) afterElement consumes the comma and
    // bracket and returns true, leaving a one-element tuple; for (1, 2) it returns false and the
    // loop reads the rest.
    if (!afterElement(')')) {
      do {
        items.push_back(parseValue());
      } while (!afterElement(')'));
    }
    return Value::tuple(std::move(items));
  }

  Value parseMap() {
    ++pos_;
    Value::Map map;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return Value(std::move(map));
    }
    do {
      skipSpace();
      // Taken after the white space, so that a complaint about the key points at its first
      // character.
      size_t keyAt = pos_;
      Value key = parseValue();
      skipSpace();
      if (pos_ >= s_.size()) fail("unexpected end of text, expected ':'");
      if (s_[pos_] != ':') {
        if (s_[pos_] == ',' || s_[pos_] == '}') fail("sets are not supported, expected ':'");
        fail("expected ':'");
      }
      if (!isKeyKind(key)) failAt(fmt::format("unhashable map key of type {}", Value::kindName(key.kind())), keyAt);
      ++pos_;
      Value value = parseValue();
      map.set(key, std::move(value));
    } while (!afterElement('}'));
    return Value(std::move(map));
  }

  // A view, not a copy: the text must outlive the parser.
  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

std::string writeLiteral(const Value& value, size_t width) {
  Writer w(width);
  std::string out;
  w.format(value, out, 0, 0);
  return out;
}

bool isWritableLiteral(const Value& value) {
  try {
    // Only the one-line form is built, so the width has no effect here.
    Writer(80).rep(value);
    return true;
  } catch (const NonWritableData&) {
    return false;
  }
}

Value parseLiteral(std::string_view text) { return Parser(text).parseDocument(); }

}  // namespace vantrel
