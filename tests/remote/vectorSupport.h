/*
 * Turns captured messages into text that can be compared with the capture tool's descriptions. A
 * path relative to the vector directory is read as raw bytes, parsed into a message and decoded
 * into a Value. describe then renders that Value recursively in Python's notation, while
 * normaliseDescription rewrites the recorded text into the same form. Both print array numbers
 * through detail::number or the same fmt formatting, so a change to the spelling on one side needs
 * its match on the other.
 */
#pragma once
// Helpers for tests over the captured protocol messages in tests/data/remote/vectors
// (recorded between the Python library's proxies and daemons; values.json gives, for each
// message, the capture tool's description of the value its payload unpickles to).
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testPaths.h"
#include "vantrel/remote/message.h"
#include "vantrel/remote/pickledObject.h"
#include "vantrel/util/format.h"
#include "vantrel/util/value.h"

namespace vantrel::remote::test {

inline std::filesystem::path vectorPath(const std::string& relative) {
  return std::filesystem::path(testsupport::testDataPath("remote/vectors")) / relative;
}

inline std::string readFileBytes(const std::filesystem::path& p) {
  // Binary mode keeps the bytes exact where text mode would translate line endings. A file that
  // cannot be opened throws, while an empty one yields an empty string.
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Message loadMessage(const std::string& relative) {
  return parseMessage(SharedBytes::adopt(readFileBytes(vectorPath(relative))));
}

inline Value loadValue(const std::string& relative) { return decodePayload(loadMessage(relative)); }

struct VectorEntry {
  std::string file;
  std::string value;
  bool checksumOk = true;
};

inline std::vector<VectorEntry> allVectors() {
  auto json = nlohmann::json::parse(readFileBytes(vectorPath("values.json")));
  std::vector<VectorEntry> out;
  for (const auto& m : json["messages"])
    out.push_back({m["file"].get<std::string>(), m["value"].get<std::string>(), m["checksum_ok"].get<bool>()});
  return out;
}

namespace detail {

// The capture tool shortens long reprs and long lists.
inline std::string shortened(std::string repr) {
  // The limit counts bytes of the repr, quotes and prefix included: 100 stay whole, while 150
  // become the first 100 followed by "...(150 chars)".
  if (repr.size() <= 100) return repr;
  return fmt::format("{}...({} chars)", repr.substr(0, 100), repr.size());
}

inline std::string number(double d) { return fmt::format("{}", d); }

// Formats the element at flat index i, which must be below the element count; the data is read as
// contiguous, i * size bytes from the start.
inline std::string element(const NdArray& a, size_t i) {
  size_t size = dtypeSize(a.dtype);
  std::byte b[16];
  std::memcpy(b, a.data + i * size, size);
  // Big-endian elements are turned round before the typed load: on a little-endian host the uint16
  // bytes 01 02 become 02 01 and read as 258.
  if (a.bigEndian) std::reverse(b, b + size);
  // Copying into a T avoids an unaligned or aliased read; the argument only selects the type.
  auto get = [&]<class T>(T) {
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
  };
  switch (a.dtype) {
    case DType::Bool: return b[0] != std::byte{0} ? "True" : "False";
    case DType::Int8: return number(get(int8_t{}));
    case DType::UInt8: return number(get(uint8_t{}));
    case DType::Int16: return number(get(int16_t{}));
    case DType::UInt16: return number(get(uint16_t{}));
    case DType::Int32: return number(get(int32_t{}));
    case DType::UInt32: return number(get(uint32_t{}));
    // Goes through double because normaliseDescription parses the recorded numbers as double, so
    // integers beyond 2^53 round alike on both sides.
    case DType::Int64: return number(static_cast<double>(get(int64_t{})));
    case DType::UInt64: return number(static_cast<double>(get(uint64_t{})));
    // Formatted as float, since widening first would print 0.1f as 0.10000000149011612 instead of
    // 0.1.
    case DType::Float32: return fmt::format("{}", get(float{}));
    case DType::Float64: return number(get(double{}));
    default: return "?";
  }
}

inline std::string dtypeText(DType t) {
  static const std::map<DType, std::string> codes = {
      {DType::Bool, "b1"}, {DType::Int8, "i1"},   {DType::UInt8, "u1"},   {DType::Int16, "i2"},
      {DType::UInt16, "u2"}, {DType::Int32, "i4"}, {DType::UInt32, "u4"}, {DType::Int64, "i8"},
      {DType::UInt64, "u8"}, {DType::Float32, "f4"}, {DType::Float64, "f8"}};
  // A dtype outside the table throws std::out_of_range, so describe fails on such an array even
  // though element would give "?".
  return codes.at(t);
}

inline std::string shapeText(const std::vector<int64_t>& shape) {
  std::string out = "(";
  for (size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
  // One dimension takes Python's trailing comma, "(5,)"; no dimensions give "()".
  return out + (shape.size() == 1 ? ",)" : ")");
}

// Whole parts lose their ".0" and the imaginary part always carries a sign, so 1.0 and -2.0 give
// "(1-2j)".
inline std::string complexText(double re, double im) {
  auto part = [](double d) {
    std::string s = formatFloat(d);
    if (s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
  };
  std::string imag = part(im);
  if (imag[0] != '-') imag = "+" + imag;
  return "(" + part(re) + imag + "j)";
}

}  // namespace detail

inline std::string describe(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::String:
    case K::Bytes: return detail::shortened(v.repr());
    case K::Decimal: {
      const Decimal& d = v.asDecimal();
      return d.exponent() == 0 ? d.toIntegerString() : v.repr();
    }
    case K::List: {
      const auto& items = v.asList();
      std::string out = "[";
      // Up to 20 items are listed in full; 25 items show the first five and then "... 25 items".
      // Tuples and maps are not cut.
      size_t shown = items.size() > 20 ? 5 : items.size();
      for (size_t i = 0; i < shown; ++i) out += (i ? ", " : "") + describe(items[i]);
      if (shown < items.size()) out += fmt::format(", ... {} items", items.size());
      return out + "]";
    }
    case K::Tuple: {
      const auto& items = v.asList();
      std::string out = "(";
      for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + describe(items[i]);
      return out + (items.size() == 1 ? ",)" : ")");
    }
    case K::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, x] : v.asMap()) {
        out += (first ? "" : ", ") + describe(k) + ": " + describe(x);
        first = false;
      }
      return out + "}";
    }
    case K::Array: {
      const NdArray& a = *v.asArray();
      std::string values;
      // At most 12 values are listed, joined by a bare comma as normaliseDescription joins them.
      for (size_t i = 0; i < std::min<size_t>(a.count(), 12); ++i) values += (i ? "," : "") + detail::element(a, i);
      return fmt::format("ndarray(dtype={}, shape={}, values=[{}])", detail::dtypeText(a.dtype),
                         detail::shapeText(a.shape), values);
    }
    case K::Ref: {
      if (auto e = asRemoteException(v)) {
        // The opening brace is added here; its partner is the escaped "}}" at the end of the
        // format string below.
        std::string attrs = "{";
        bool first = true;
        for (const auto& [k, x] : e->attributes) {
          // The traceback is reduced to its number of entries, so its text takes no part in the
          // comparison.
          std::string shown = k == Value("_pyroTraceback") ? fmt::format("'<{} traceback lines>'", x.size()) : describe(x);
          attrs += (first ? "" : ", ") + describe(k) + ": " + shown;
          first = false;
        }
        return fmt::format("exception {}{} attrs={}}}", e->className(), describe(e->args), attrs);
      }
      if (auto o = asPickledObject(v)) {
        if (o->className() == "builtins.set" || o->className() == "builtins.frozenset") {
          std::string items;
          for (const auto& i : o->args[0].asList()) items += (items.empty() ? "" : ", ") + describe(i);
          return o->name == "set" ? "{" + items + "}" : "frozenset({" + items + "})";
        }
        if (o->className() == "builtins.complex") return detail::complexText(o->args[0].asDouble(), o->args[1].asDouble());
        // An object pickled as getattr(class, name), as enum members can be, becomes
        // "<Class.name>"; normaliseDescription drops the value from "<Class.name: 1>" to match.
        if (o->className() == "builtins.getattr") {
          auto cls = asPickledObject(o->args[0]);
          return fmt::format("<{}.{}>", cls ? cls->name : "?", o->args[1].str());
        }
        return "<" + o->className() + " object>";
      }
      return v.repr();
    }
    default: return v.repr();
  }
}

// Removes what describe does not print: scalar and bytearray wrappers, enum values, object
// addresses, array order and byte order. For example, "dtype=<f4" becomes "dtype=f4".
inline std::string normaliseDescription(const std::string& text) {
  std::string s = text;
  s = std::regex_replace(s, std::regex(R"(numpy-scalar\([^,]+, ([^)]+)\))"), "$1");
  s = std::regex_replace(s, std::regex(R"(bytearray\((b'[^']*')\))"), "$1");
  s = std::regex_replace(s, std::regex(R"(<(\w+)\.(\w+): [^>]+>)"), "<$1.$2>");
  s = std::regex_replace(s, std::regex(R"( at 0x[0-9a-f]+>)"), ">");
  s = std::regex_replace(s, std::regex(R"(, order=[CF])"), "");
  // The byte order is checked on its own: the tool prints numpy's view of it.
  s = std::regex_replace(s, std::regex(R"(dtype=[<>|=])"), "dtype=");
  // Array values: numpy pads and prints floats its own way; compare the numbers.
  std::string out;
  size_t at = 0;
  while (true) {
    size_t start = s.find("values=[", at);
    if (start == std::string::npos) break;
    // Skips the eight characters of "values=[", so the copy below keeps the prefix and the list
    // starts at its first number.
    start += 8;
    size_t end = s.find(']', start);
    out += s.substr(at, start - at);
    std::string list = s.substr(start, end - start);
    std::string normal;
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
      // Padding has to go first: from_chars does not skip leading spaces and would leave d at 0.
      // An item of spaces alone becomes empty and is skipped.
      item.erase(0, item.find_first_not_of(' '));
      item.erase(item.find_last_not_of(' ') + 1);
      if (item.empty()) continue;
      std::string shown = item;
      // Booleans stay as words; the others are reparsed, so "0. " and "0" both come out as
      // number(0).
      if (item != "True" && item != "False") {
        double d = 0;
        std::from_chars(item.data(), item.data() + item.size(), d);
        shown = detail::number(d);
      }
      normal += (normal.empty() ? "" : ",") + shown;
    }
    out += normal;
    // Resumes at the closing bracket, which the next copy or the final append carries over.
    at = end;
  }
  out += s.substr(at);
  return out;
}

// Gives the dtype with its byte order, which describe omits: ">u2" or "<u2", and "|u1" for single
// bytes not flagged big-endian.
inline std::string describeArrayDtype(const NdArray& a) {
  return fmt::format("{}{}", a.bigEndian ? '>' : (dtypeSize(a.dtype) == 1 ? '|' : '<'), detail::dtypeText(a.dtype));
}

}  // namespace vantrel::remote::test
