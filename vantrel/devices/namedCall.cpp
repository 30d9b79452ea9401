/*
 * Forwards a call to the server's object and rewrites communication failures into the form
 * "<device>: <method> failed: <reason>".
 */
#include "vantrel/devices/namedCall.h"

#include <fmt/format.h>

#include "vantrel/remote/errors.h"
#include "vantrel/remote/proxy.h"

namespace vantrel {

Value namedCall(remote::Proxy& proxy, const std::string& deviceName, std::string_view method, Value::List args) {
  auto text = [&](const std::exception& e) { return fmt::format("{}: {} failed: {}", deviceName, method, e.what()); };
  try {
    return proxy.call(method, std::move(args));
  } catch (const remote::CallTimeoutError& e) {
    throw remote::CallTimeoutError(text(e));
  } catch (const remote::ConnectionLostError& e) {
    throw remote::ConnectionLostError(text(e));
  } catch (const remote::ProtocolError& e) {
    throw remote::ProtocolError(text(e));
  } catch (const remote::CommunicationError& e) {
    // The general kind comes last: placed first, it would catch the specific kinds and they would
    // lose their type. Other exceptions pass through unchanged.
    throw remote::CommunicationError(text(e));
  }
}

}  // namespace vantrel
