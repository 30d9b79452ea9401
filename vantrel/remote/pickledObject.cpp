/*
 * Builds, recognizes and compares the two carriers that stand for Python objects and exceptions
 * inside a Value. The make functions wrap a carrier in a Ref with a display text, and the as
 * functions get it back, so callers tell the carriers apart by which of them returns non-null. Two
 * tests classify globals by module and class name without resolving them. The comparisons are
 * mutually recursive: sameValue picks the rule for a kind, and the list and map helpers return to
 * it for their elements.
 */
#include "vantrel/remote/pickledObject.h"

#include <cmath>
#include <cstring>
#include <set>

namespace vantrel::remote {

namespace {

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Compares raw element bytes, so the same numbers in opposite byte orders differ, and a NaN
// element matches only its own bit pattern, unlike a float Value. The size test keeps memcmp from
// receiving a null pointer, which it does not allow even for length zero.
bool sameArray(const NdArray& a, const NdArray& b) {
  if (a.dtype != b.dtype || a.shape != b.shape || a.bigEndian != b.bigEndian) return false;
  return a.nbytes() == 0 || std::memcmp(a.data, b.data, a.nbytes()) == 0;
}

bool sameMap(const Value::Map& a, const Value::Map& b) {
  if (a.size() != b.size()) return false;
  auto ia = a.begin();
  // Entries are paired by position, not looked up by key. The size check above keeps ia within its
  // map.
  for (auto ib = b.begin(); ib != b.end(); ++ia, ++ib)
    if (!sameValue(ia->first, ib->first) || !sameValue(ia->second, ib->second)) return false;
  return true;
}

bool sameList(const Value::List& a, const Value::List& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameValue(a[i], b[i])) return false;
  return true;
}

}  // namespace

std::string RemoteException::message() const {
  if (!args.isSequence()) return args.str();
  const auto& items = args.asList();
  if (items.empty()) return "";
  // Python prints the key of a KeyError in repr form, so a missing 'gain' keeps its quotes. The
  // test looks at the class name only, whatever the module.
  if (items.size() == 1) return name == "KeyError" ? items[0].repr() : items[0].str();
  return args.str();
}

std::string RemoteException::traceback() const {
  const Value* lines = attributes.find(Value("_pyroTraceback"));
  if (!lines) return "";
  if (lines->isString()) return lines->asString();
  if (!lines->isSequence()) return "";
  std::string out;
  // Nothing is put between the lines, so each has to bring its own line break.
  for (const Value& line : lines->asList()) out += line.isString() ? line.asString() : line.str();
  return out;
}

Value makeObjectValue(std::shared_ptr<const PickledObject> object) {
  std::string text;
  if (object->form == PickledObject::Form::Global)
    text = "<class '" + object->className() + "'>";
  else
    text = "<" + object->className() + " object>";
  return Value::ref(std::move(object), std::move(text));
}

Value makeExceptionValue(std::shared_ptr<const RemoteException> exception) {
  std::string text = exception->name + exception->args.repr();
  if (exception->args.isTuple() && exception->args.size() == 1) text.erase(text.size() - 2, 1);  // "(x,)" -> "(x)"
  return Value::ref(std::move(exception), std::move(text));
}

Value makeException(std::string_view className, std::string message, Value::List tracebackLines) {
  auto e = std::make_shared<RemoteException>();
  // Splits at the last dot: "Pyro4.errors.NamingError" gives module "Pyro4.errors" and name
  // "NamingError", while "ValueError" has no dot and falls to builtins.
  auto dot = className.rfind('.');
  e->module = dot == std::string_view::npos ? "builtins" : std::string(className.substr(0, dot));
  e->name = std::string(dot == std::string_view::npos ? className : className.substr(dot + 1));
  e->args = Value::tuple({Value(std::move(message))});
  // Without lines the attribute is left out, and traceback() then returns an empty string.
  if (!tracebackLines.empty()) e->attributes.set(Value("_pyroTraceback"), Value(std::move(tracebackLines)));
  return makeExceptionValue(std::move(e));
}

std::shared_ptr<const PickledObject> asPickledObject(const Value& v) {
  if (!v.isRef()) return nullptr;
  return v.refAs<const PickledObject>();
}

std::shared_ptr<const RemoteException> asRemoteException(const Value& v) {
  if (!v.isRef()) return nullptr;
  return v.refAs<const RemoteException>();
}

// Judges by names alone. A Warning suffix counts only for the built-in modules, so
// lab.StageWarning is no exception here while lab.StageError is; in Pyro4.errors and its
// submodules every name counts.
bool isExceptionClass(std::string_view module, std::string_view name) {
  static const std::set<std::string_view> builtinOthers = {"BaseException", "GeneratorExit", "KeyboardInterrupt",
                                                           "StopIteration", "StopAsyncIteration", "SystemExit"};
  if (module == "builtins" || module == "exceptions" || module == "__builtin__")
    return endsWith(name, "Error") || endsWith(name, "Exception") || endsWith(name, "Warning") ||
           builtinOthers.count(name) > 0;
  if (module == "Pyro4.errors" || module.starts_with("Pyro4.errors.")) return true;
  return endsWith(name, "Error") || endsWith(name, "Exception");
}

bool isForbiddenGlobal(std::string_view module, std::string_view name) {
  static const std::set<std::string_view> modules = {"os",     "posix",  "nt",     "subprocess", "sys",
                                                     "importlib", "pickle", "ctypes", "shutil", "socket"};
  static const std::set<std::string_view> builtins = {"eval", "exec", "compile", "__import__", "getattr", "open"};
  // Only the first dotted segment is compared, so os.path is matched through os, but a module that
  // merely begins with those letters is not. Without a dot, find returns npos and substr keeps the
  // whole name.
  std::string_view top = module.substr(0, module.find('.'));
  if (modules.count(top)) return true;
  return (module == "builtins" || module == "__builtin__") && builtins.count(name) > 0;
}

bool sameValue(const Value& a, const Value& b) {
  using K = Value::Kind;
  // The int 1 and the float 1.0 differ here. The cases below rely on this check when they read b
  // with the accessor for a's kind.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::Float: {
      double x = a.asDouble(), y = b.asDouble();
      // The bit comparison separates 0.0 from -0.0; the second test lets two NaNs match even when
      // their payloads differ.
      return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y));
    }
    case K::Decimal:
      // Equal numbers with different exponents count as different, such as 10 with exponent -1 and
      // 100 with exponent -2.
      return a.asDecimal().coefficient() == b.asDecimal().coefficient() &&
             a.asDecimal().exponent() == b.asDecimal().exponent();
    case K::List:
    case K::Tuple: return sameList(a.asList(), b.asList());
    case K::Map: return sameMap(a.asMap(), b.asMap());
    case K::Array: return sameArray(*a.asArray(), *b.asArray());
    case K::Ref: {
      if (a == b) return true;
      if (auto x = asPickledObject(a)) {
        // y is null when b holds another carrier, which makes the result false.
        auto y = asPickledObject(b);
        return y && x->module == y->module && x->name == y->name && x->form == y->form &&
               sameValue(x->args, y->args) && sameValue(x->kwargs, y->kwargs) && x->hasState == y->hasState &&
               sameValue(x->state, y->state) && sameList(x->listItems, y->listItems) &&
               sameMap(x->dictItems, y->dictItems);
      }
      if (auto x = asRemoteException(a)) {
        auto y = asRemoteException(b);
        return y && x->module == y->module && x->name == y->name && sameValue(x->args, y->args) &&
               sameMap(x->attributes, y->attributes);
      }
      return false;
    }
    default: return a == b;
  }
}

}  // namespace vantrel::remote
