/*
 * Builds the what() text of a remote exception without its built-in module prefix.
 */
#include "vantrel/remote/errors.h"

namespace vantrel::remote {

namespace {

// Python shows built-in exception classes without their module.
std::string shownClassName(const std::string& className) {
  for (const char* prefix : {"builtins.", "exceptions.", "__builtin__."}) {
    std::string p(prefix);
    if (className.compare(0, p.size(), p) == 0) return className.substr(p.size());
  }
  return className;
}

}  // namespace

// The base is initialised before the members, so the text is built before className and message
// are moved from. "builtins.ValueError" with "bad" gives "ValueError: bad", while remoteClass_
// keeps the full name.
RemoteError::RemoteError(std::string className, std::string message, std::string traceback, Value exception)
    : std::runtime_error(message.empty() ? shownClassName(className) : shownClassName(className) + ": " + message),
      remoteClass_(std::move(className)),
      remoteMessage_(std::move(message)),
      remoteTraceback_(std::move(traceback)),
      exception_(std::move(exception)) {}

}  // namespace vantrel::remote
