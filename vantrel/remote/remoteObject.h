#pragma once
// A local object served to remote callers: a table of named methods taking positional
// arguments and keyword arguments as Values.
//
// A method reports failure by throwing. RemoteError sends its class and message (use built-in
// class names such as "builtins.ValueError" so that Python callers can rebuild the exception);
// std::invalid_argument arrives as ValueError, std::out_of_range as IndexError, any other
// exception as RuntimeError.
#include <functional>
#include <map>
#include <set>
#include <string>

#include "vantrel/util/value.h"

namespace vantrel::remote {

using RemoteMethod = std::function<Value(const Value::List& args, const Value::Map& kwargs)>;

struct RemoteObject {
  std::map<std::string, RemoteMethod> methods;
  // Methods announced as one-way: callers send them without waiting for any reply.
  std::set<std::string> oneway;
};

}  // namespace vantrel::remote
