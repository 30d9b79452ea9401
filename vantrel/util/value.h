#pragma once
// The dynamic value carried by callbacks, settings, events and the remote-object protocol.
// It follows Python's rules for equality, truthiness and text form, because stored files and
// messages depend on them. Containers are shared on copy and copied on write, so passing a
// Value around is cheap and never aliases a mutation.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include "vantrel/util/decimal.h"
#include "vantrel/util/ndarray.h"
#include "vantrel/util/orderedMap.h"

namespace vantrel {

class Value;

struct ValueHash {
  size_t operator()(const Value& v) const;
};

// Raw bytes, distinct from text.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// An opaque reference to a program object (handler, image, experiment). Equal by identity.
struct Ref {
  std::shared_ptr<void> ptr;
  const std::type_info* type = nullptr;
  std::string description;  // text form, e.g. the handler's name
  bool operator==(const Ref& o) const { return ptr == o.ptr; }
};

class Value {
 public:
  enum class Kind { None, Bool, Int, Float, String, Bytes, Decimal, List, Tuple, Map, Array, Ref };
  using List = std::vector<Value>;
  using Map = OrderedMap<Value, Value, ValueHash>;
  struct Tuple {
    List items;
  };

  Value() = default;  // None
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(long i) : v_(static_cast<int64_t>(i)) {}
  Value(long long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(Decimal d) : v_(std::move(d)) {}
  Value(List l) : v_(std::make_shared<List>(std::move(l))) {}
  Value(Map m) : v_(std::make_shared<Map>(std::move(m))) {}
  Value(std::shared_ptr<const NdArray> a) : v_(std::move(a)) {}
  Value(Ref r) : v_(std::move(r)) {}

  static Value list(std::initializer_list<Value> items) { return Value(List(items)); }
  static Value tuple(List items);
  static Value tuple(std::initializer_list<Value> items) { return tuple(List(items)); }
  static Value map(std::initializer_list<std::pair<Value, Value>> items);
  template <class T>
  static Value ref(std::shared_ptr<T> p, std::string description = {}) {
    return Value(Ref{std::static_pointer_cast<void>(std::const_pointer_cast<std::remove_const_t<T>>(p)),
                     &typeid(T), std::move(description)});
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNone() const { return kind() == Kind::None; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInt() const { return kind() == Kind::Int; }
  bool isFloat() const { return kind() == Kind::Float; }
  bool isNumber() const;  // bool, int, float or decimal
  bool isString() const { return kind() == Kind::String; }
  bool isBytes() const { return kind() == Kind::Bytes; }
  bool isDecimal() const { return kind() == Kind::Decimal; }
  bool isList() const { return kind() == Kind::List; }
  bool isTuple() const { return kind() == Kind::Tuple; }
  bool isSequence() const { return isList() || isTuple(); }
  bool isMap() const { return kind() == Kind::Map; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isRef() const { return kind() == Kind::Ref; }

  // Checked accessors: a wrong kind throws std::runtime_error naming both kinds.
  bool asBool() const;        // bool only
  int64_t asInt() const;      // bool or int
  double asDouble() const;    // bool, int, float or decimal
  Decimal asDecimal() const;  // bool, int, decimal, or float by its exact expansion
  const std::string& asString() const;
  const Bytes& asBytes() const;
  const List& asList() const;  // list or tuple items
  List& mutableList();         // list or tuple items, unshared first
  const Map& asMap() const;
  Map& mutableMap();
  const std::shared_ptr<const NdArray>& asArray() const;
  const Ref& asRef() const;
  template <class T>
  std::shared_ptr<T> refAs() const {
    const Ref& r = asRef();
    if (!r.type || *r.type != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(r.ptr);
  }

  // Sequence and map conveniences.
  size_t size() const;  // items of a list, tuple, map, string or bytes
  const Value& operator[](size_t i) const;
  const Value* get(const Value& key) const;  // map lookup, null when absent

  // Python semantics.
  bool truthy() const;
  std::string str() const;   // str(x)
  std::string repr() const;  // repr(x)
  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }
  size_t hash() const;  // equal values hash equal (1 == 1.0 == True)

  static const char* kindName(Kind k);

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, Decimal,
                               std::shared_ptr<List>, std::shared_ptr<Tuple>, std::shared_ptr<Map>,
                               std::shared_ptr<const NdArray>, Ref>;
  Storage v_;
};

inline size_t ValueHash::operator()(const Value& v) const { return v.hash(); }

}  // namespace vantrel
