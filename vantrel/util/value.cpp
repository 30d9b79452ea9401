#include "vantrel/util/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "vantrel/util/format.h"

namespace vantrel {

namespace {

[[noreturn]] void wrongKind(const Value& v, const char* wanted) {
  std::string shown = v.repr();
  if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
  throw std::runtime_error(fmt::format("expected {}, got {} {}", wanted, Value::kindName(v.kind()), shown));
}

size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

size_t hashInt(int64_t i) { return std::hash<int64_t>()(i); }

// A double that holds an integer in int64's range hashes as that integer, so that 1 == 1.0
// also means hash(1) == hash(1.0).
size_t hashDouble(double d) {
  if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
    return hashInt(static_cast<int64_t>(d));
  return std::hash<double>()(d);
}

size_t hashDecimal(const Decimal& d) {
  if (d.isInteger()) {
    try {
      return hashInt(d.toInt64());
    } catch (const std::overflow_error&) {
      // larger than int64: hashes as the float it may equal, or as itself
    }
  }
  double f = d.toDouble();
  if (std::isfinite(f) && Decimal::fromDouble(f) == d) return hashDouble(f);
  return d.hash();
}

// int64 == double without rounding either side (2**53 + 1 != 2.0**53).
bool intEqualsDouble(int64_t i, double d) {
  if (!std::isfinite(d) || d != std::trunc(d)) return false;
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  return static_cast<int64_t>(d) == i;
}

bool decimalEqualsDouble(const Decimal& a, double d) {
  if (!std::isfinite(d)) return false;
  return a == Decimal::fromDouble(d);
}

// Numbers compare across bool, int, float and Decimal by exact value.
bool numbersEqual(const Value& a, const Value& b) {
  using K = Value::Kind;
  K ka = a.kind(), kb = b.kind();
  if (ka == K::Bool) ka = K::Int;
  if (kb == K::Bool) kb = K::Int;
  if (ka == K::Float && kb == K::Float) return a.asDouble() == b.asDouble();
  if (ka == K::Int && kb == K::Int) return a.asInt() == b.asInt();
  if (ka == K::Int && kb == K::Float) return intEqualsDouble(a.asInt(), b.asDouble());
  if (ka == K::Float && kb == K::Int) return intEqualsDouble(b.asInt(), a.asDouble());
  if (ka == K::Decimal && kb == K::Float) return decimalEqualsDouble(a.asDecimal(), b.asDouble());
  if (ka == K::Float && kb == K::Decimal) return decimalEqualsDouble(b.asDecimal(), a.asDouble());
  return a.asDecimal() == b.asDecimal();  // int/decimal mixes
}

bool arraysEqual(const NdArray& a, const NdArray& b) {
  if (&a == &b) return true;
  if (a.dtype != b.dtype || a.shape != b.shape || a.bigEndian != b.bigEndian) return false;
  if (a.data == b.data) return true;
  return std::memcmp(a.data, b.data, a.nbytes()) == 0;
}

bool arrayTruthy(const NdArray& a) {
  size_t n = a.count();
  if (n == 0) return false;
  if (n > 1) throw std::runtime_error("The truth value of an array with more than one element is ambiguous");
  size_t size = dtypeSize(a.dtype);
  std::byte bytes[16];
  std::memcpy(bytes, a.data, size);
  if (a.bigEndian) std::reverse(bytes, bytes + (a.dtype == DType::Complex64 || a.dtype == DType::Complex128 ? 0 : size));
  switch (a.dtype) {
    case DType::Float32: {
      float f;
      std::memcpy(&f, bytes, 4);
      return f != 0;
    }
    case DType::Float64: {
      double d;
      std::memcpy(&d, bytes, 8);
      return d != 0;
    }
    case DType::Complex64:
    case DType::Complex128: {
      size_t half = size / 2;
      if (a.bigEndian) {
        std::reverse(bytes, bytes + half);
        std::reverse(bytes + half, bytes + size);
      }
      if (half == 4) {
        float re, im;
        std::memcpy(&re, bytes, 4);
        std::memcpy(&im, bytes + 4, 4);
        return re != 0 || im != 0;
      }
      double re, im;
      std::memcpy(&re, bytes, 8);
      std::memcpy(&im, bytes + 8, 8);
      return re != 0 || im != 0;
    }
    default:
      for (size_t i = 0; i < size; ++i)
        if (bytes[i] != std::byte{0}) return true;
      return false;
  }
}

// Containers being printed by this thread, so that a container holding itself prints as
// Python does ("[...]") instead of recursing forever.
thread_local std::vector<const void*> printing;

struct PrintGuard {
  bool cycle;
  explicit PrintGuard(const void* p) {
    cycle = std::find(printing.begin(), printing.end(), p) != printing.end();
    if (!cycle) printing.push_back(p);
  }
  ~PrintGuard() {
    if (!cycle) printing.pop_back();
  }
};

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string out = "(";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(shape[i]);
  }
  if (shape.size() == 1) out += ",";
  return out + ")";
}

}  // namespace

Value Value::tuple(List items) {
  Value v;
  v.v_ = std::make_shared<Tuple>(Tuple{std::move(items)});
  return v;
}

Value Value::map(std::initializer_list<std::pair<Value, Value>> items) {
  Map m;
  for (const auto& kv : items) m.set(kv.first, kv.second);
  return Value(std::move(m));
}

const char* Value::kindName(Kind k) {
  switch (k) {
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::String: return "str";
    case Kind::Bytes: return "bytes";
    case Kind::Decimal: return "Decimal";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    case Kind::Map: return "dict";
    case Kind::Array: return "ndarray";
    case Kind::Ref: return "object";
  }
  return "?";
}

bool Value::isNumber() const {
  Kind k = kind();
  return k == Kind::Bool || k == Kind::Int || k == Kind::Float || k == Kind::Decimal;
}

bool Value::asBool() const {
  if (!isBool()) wrongKind(*this, "bool");
  return std::get<bool>(v_);
}

int64_t Value::asInt() const {
  if (isInt()) return std::get<int64_t>(v_);
  if (isBool()) return std::get<bool>(v_) ? 1 : 0;
  wrongKind(*this, "int");
}

double Value::asDouble() const {
  switch (kind()) {
    case Kind::Float: return std::get<double>(v_);
    case Kind::Int: return static_cast<double>(std::get<int64_t>(v_));
    case Kind::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
    case Kind::Decimal: return std::get<Decimal>(v_).toDouble();
    default: wrongKind(*this, "a number");
  }
}

Decimal Value::asDecimal() const {
  switch (kind()) {
    case Kind::Decimal: return std::get<Decimal>(v_);
    case Kind::Int: return Decimal(std::get<int64_t>(v_));
    case Kind::Bool: return Decimal(std::get<bool>(v_) ? 1 : 0);
    case Kind::Float: {
      double d = std::get<double>(v_);
      if (!std::isfinite(d)) wrongKind(*this, "a finite number");
      return Decimal::fromDouble(d);
    }
    default: wrongKind(*this, "a number");
  }
}

const std::string& Value::asString() const {
  if (!isString()) wrongKind(*this, "str");
  return std::get<std::string>(v_);
}

const Bytes& Value::asBytes() const {
  if (!isBytes()) wrongKind(*this, "bytes");
  return std::get<Bytes>(v_);
}

const Value::List& Value::asList() const {
  if (isList()) return *std::get<std::shared_ptr<List>>(v_);
  if (isTuple()) return std::get<std::shared_ptr<Tuple>>(v_)->items;
  wrongKind(*this, "list or tuple");
}

Value::List& Value::mutableList() {
  if (isList()) {
    auto& p = std::get<std::shared_ptr<List>>(v_);
    if (p.use_count() > 1) p = std::make_shared<List>(*p);
    return *p;
  }
  if (isTuple()) {
    auto& p = std::get<std::shared_ptr<Tuple>>(v_);
    if (p.use_count() > 1) p = std::make_shared<Tuple>(*p);
    return p->items;
  }
  wrongKind(*this, "list or tuple");
}

const Value::Map& Value::asMap() const {
  if (!isMap()) wrongKind(*this, "dict");
  return *std::get<std::shared_ptr<Map>>(v_);
}

Value::Map& Value::mutableMap() {
  if (!isMap()) wrongKind(*this, "dict");
  auto& p = std::get<std::shared_ptr<Map>>(v_);
  if (p.use_count() > 1) p = std::make_shared<Map>(*p);
  return *p;
}

const std::shared_ptr<const NdArray>& Value::asArray() const {
  if (!isArray()) wrongKind(*this, "ndarray");
  return std::get<std::shared_ptr<const NdArray>>(v_);
}

const Ref& Value::asRef() const {
  if (!isRef()) wrongKind(*this, "object reference");
  return std::get<Ref>(v_);
}

size_t Value::size() const {
  switch (kind()) {
    case Kind::List:
    case Kind::Tuple: return asList().size();
    case Kind::Map: return asMap().size();
    case Kind::String: return codePointCount(asString());
    case Kind::Bytes: return asBytes().data.size();
    case Kind::Array: {
      const auto& a = asArray();
      if (a->shape.empty()) throw std::runtime_error("len() of unsized object");
      return static_cast<size_t>(a->shape[0]);
    }
    default: wrongKind(*this, "a sized value");
  }
}

const Value& Value::operator[](size_t i) const {
  const List& items = asList();
  if (i >= items.size())
    throw std::out_of_range(fmt::format("{} index {} out of range (size {})", kindName(kind()), i, items.size()));
  return items[i];
}

const Value* Value::get(const Value& key) const { return asMap().find(key); }

bool Value::truthy() const {
  switch (kind()) {
    case Kind::None: return false;
    case Kind::Bool: return std::get<bool>(v_);
    case Kind::Int: return std::get<int64_t>(v_) != 0;
    case Kind::Float: return std::get<double>(v_) != 0;  // NaN is true, as in Python
    case Kind::String: return !std::get<std::string>(v_).empty();
    case Kind::Bytes: return !std::get<Bytes>(v_).data.empty();
    case Kind::Decimal: return !std::get<Decimal>(v_).isZero();
    case Kind::List:
    case Kind::Tuple: return !asList().empty();
    case Kind::Map: return !asMap().empty();
    case Kind::Array: return arrayTruthy(*asArray());
    case Kind::Ref: return true;
  }
  return false;
}

std::string Value::str() const {
  switch (kind()) {
    case Kind::String: return std::get<std::string>(v_);
    case Kind::Decimal: return std::get<Decimal>(v_).str();
    default: return repr();
  }
}

std::string Value::repr() const {
  switch (kind()) {
    case Kind::None: return "None";
    case Kind::Bool: return std::get<bool>(v_) ? "True" : "False";
    case Kind::Int: return std::to_string(std::get<int64_t>(v_));
    case Kind::Float: return formatFloat(std::get<double>(v_));
    case Kind::String: return reprText(std::get<std::string>(v_));
    case Kind::Bytes: return reprBytes(std::get<Bytes>(v_).data);
    case Kind::Decimal: return "Decimal('" + std::get<Decimal>(v_).str() + "')";
    case Kind::List:
    case Kind::Tuple: {
      const List& items = asList();
      bool isTupleKind = isTuple();
      PrintGuard guard(&items);
      if (guard.cycle) return isTupleKind ? "(...)" : "[...]";
      std::string out = isTupleKind ? "(" : "[";
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i].repr();
      }
      if (isTupleKind && items.size() == 1) out += ",";
      return out + (isTupleKind ? ")" : "]");
    }
    case Kind::Map: {
      const Map& m = asMap();
      PrintGuard guard(&m);
      if (guard.cycle) return "{...}";
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : m) {
        if (!first) out += ", ";
        first = false;
        out += k.repr() + ": " + v.repr();
      }
      return out + "}";
    }
    case Kind::Array: {
      const auto& a = asArray();
      return fmt::format("array(shape={}, dtype={})", shapeText(a->shape), dtypeName(a->dtype));
    }
    case Kind::Ref: {
      const Ref& r = std::get<Ref>(v_);
      if (!r.description.empty()) return r.description;
      return fmt::format("<object at {}>", r.ptr.get());
    }
  }
  return "?";
}

bool Value::operator==(const Value& o) const {
  if (isNumber() && o.isNumber()) return numbersEqual(*this, o);
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case Kind::None: return true;
    case Kind::String: return std::get<std::string>(v_) == std::get<std::string>(o.v_);
    case Kind::Bytes: return std::get<Bytes>(v_) == std::get<Bytes>(o.v_);
    case Kind::List:
    case Kind::Tuple: {
      const List& a = asList();
      const List& b = o.asList();
      if (&a == &b) return true;
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    case Kind::Map: {
      const Map& a = asMap();
      const Map& b = o.asMap();
      return &a == &b || a == b;
    }
    case Kind::Array: return arraysEqual(*asArray(), *o.asArray());
    case Kind::Ref: return std::get<Ref>(v_) == std::get<Ref>(o.v_);
    default: return false;
  }
}

size_t Value::hash() const {
  switch (kind()) {
    case Kind::None: return 0x5bd1e995;
    case Kind::Bool: return hashInt(std::get<bool>(v_) ? 1 : 0);
    case Kind::Int: return hashInt(std::get<int64_t>(v_));
    case Kind::Float: return hashDouble(std::get<double>(v_));
    case Kind::Decimal: return hashDecimal(std::get<Decimal>(v_));
    case Kind::String: return std::hash<std::string>()(std::get<std::string>(v_));
    case Kind::Bytes: return mix(0xb7e15163, std::hash<std::string>()(std::get<Bytes>(v_).data));
    case Kind::List:
    case Kind::Tuple: {
      size_t h = isTuple() ? 0x345678 : 0x2468ace;
      for (const Value& v : asList()) h = mix(h, v.hash());
      return h;
    }
    case Kind::Map: {
      // Order-independent, because equal maps may hold their keys in different orders.
      size_t h = 0x7f4a7c15;
      for (const auto& [k, v] : asMap()) h += mix(k.hash(), v.hash());
      return h;
    }
    case Kind::Array: {
      const auto& a = asArray();
      size_t h = static_cast<size_t>(a->dtype);
      for (int64_t d : a->shape) h = mix(h, hashInt(d));
      return h;
    }
    case Kind::Ref: return std::hash<const void*>()(std::get<Ref>(v_).ptr.get());
  }
  return 0;
}

}  // namespace vantrel
