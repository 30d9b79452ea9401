#pragma once
// Runs one call to a device's server and tells the device's link how it went: answered (a remote
// exception counts: the server is there) or failed on the connection. Without a link the call
// just runs.
#include <type_traits>

#include "vantrel/handlers/deviceLink.h"
#include "vantrel/remote/errors.h"

namespace vantrel::remote {

template <class F>
auto reportedTo(DeviceLink* link, F&& f) -> decltype(f()) {
  if (!link) return f();
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      link->markReached();
    } else {
      auto result = f();
      link->markReached();
      return result;
    }
  } catch (const RemoteError&) {
    link->markReached();
    throw;
  } catch (const CommunicationError& e) {
    link->markFailed(e.what());
    throw;
  }
}

}  // namespace vantrel::remote
