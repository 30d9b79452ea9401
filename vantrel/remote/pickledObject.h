#pragma once
// How values that have no native Value kind travel: objects of classes the decoder does not
// rebuild, and exception objects. Both are carried in a Value as a Ref (Value::ref), so any
// container can hold them, and both encode back to the same constructor calls.
//
//   asPickledObject(v)   -> the inert object: global (module, name), constructor arguments,
//                           BUILD state, items appended or set on it. Sets, frozensets,
//                           complex numbers, enum members (builtins.getattr(cls, name)) and
//                           plain class instances arrive this way.
//   asRemoteException(v) -> an exception: class, args, instance attributes; the remote
//                           traceback is the attribute "_pyroTraceback" (a list of lines).
#include <memory>
#include <string>
#include <string_view>

#include "vantrel/util/value.h"

namespace vantrel::remote {

struct PickledObject {
  enum class Form {
    Global,  // a bare reference to module.name (a class passed as a value)
    Reduce,  // module.name(*args)
    NewObj,  // module.name.__new__(module.name, *args[, **kwargs])
  };
  std::string module;
  std::string name;
  Form form = Form::Reduce;
  Value args = Value::tuple({});  // tuple
  Value kwargs;                    // NewObj with keyword arguments (a map), else None
  bool hasState = false;
  Value state;                     // the BUILD argument when hasState
  Value::List listItems;           // APPEND/APPENDS made on the object
  Value::Map dictItems;            // SETITEM/SETITEMS made on the object

  std::string className() const { return module + "." + name; }
};

struct RemoteException {
  std::string module;  // "builtins", "Pyro4.errors", "lab_objects", ...
  std::string name;    // "ValueError"
  Value args = Value::tuple({});
  Value::Map attributes;

  std::string className() const { return module + "." + name; }
  // str() of the exception as Python prints it: the single argument, or the argument tuple.
  std::string message() const;
  // The remote traceback lines joined; empty when the exception carries none.
  std::string traceback() const;
};

Value makeObjectValue(std::shared_ptr<const PickledObject> object);
Value makeExceptionValue(std::shared_ptr<const RemoteException> exception);
// An exception of a built-in class with a one-line message and the given traceback lines.
Value makeException(std::string_view className, std::string message, Value::List tracebackLines = {});

// Null when the value is not of that carrier.
std::shared_ptr<const PickledObject> asPickledObject(const Value& v);
std::shared_ptr<const RemoteException> asRemoteException(const Value& v);

// Whether an object made from module.name(args) with `state` is an exception: Python's built-in
// exception classes, the remote library's own errors, classes named *Error or *Exception, and
// anything carrying a remote traceback.
bool isExceptionClass(std::string_view module, std::string_view name);

// Globals through which a pickle runs code when read: the modules os, posix, nt, subprocess,
// sys, importlib, pickle, ctypes, shutil and socket (with their submodules), and the builtins
// eval, exec, compile, __import__, getattr and open. Objects naming them are never sent on.
bool isForbiddenGlobal(std::string_view module, std::string_view name);

// Structural equality for tests and checks: like ==, but NaN equals NaN (by bits), -0.0 differs
// from 0.0, list differs from tuple, and objects and exceptions compare by content.
bool sameValue(const Value& a, const Value& b);

}  // namespace vantrel::remote
