#pragma once
// Calls on a device server's object whose connection failures name the device, so that a
// server that does not answer is reported as that device's fault. The failure keeps its kind
// (lost connection, time-out, ...) because drivers treat the kinds differently.
#include <string>
#include <string_view>

#include "vantrel/util/value.h"

namespace vantrel {

namespace remote {
class Proxy;
}

Value namedCall(remote::Proxy& proxy, const std::string& deviceName, std::string_view method, Value::List args = {});

}  // namespace vantrel
