/*
 * Forwards each positioner call to the matching callback and turns a missing callback into a
 * logic_error that names the handler and the callback, where calling an empty std::function would
 * throw a bare bad_function_call.
 */
#include "vantrel/handlers/genericPositioner.h"

#include <fmt/format.h>

#include <stdexcept>

#include "vantrel/depot.h"

namespace vantrel {

namespace {
template <class F>
const F& required(const F& f, const std::string& handler, const char* callback) {
  if (!f) throw std::logic_error(fmt::format("{} has no \"{}\" callback", handler, callback));
  return f;
}
}  // namespace

GenericPositionerHandler::GenericPositionerHandler(std::string name, std::string groupName,
                                                   bool isEligibleForExperiments, Callbacks callbacks)
    : DeviceHandler(std::move(name), std::move(groupName), isEligibleForExperiments, callbacks, GENERIC_POSITIONER),
      callbacks_(std::move(callbacks)) {
  guardCallbacks(callbacks_.moveAbsolute, callbacks_.moveRelative, callbacks_.getPosition, callbacks_.getMovementTime);
}

void GenericPositionerHandler::moveAbsolute(double position) {
  required(callbacks_.moveAbsolute, name, "moveAbsolute")(position);
}

void GenericPositionerHandler::moveRelative(double delta) {
  required(callbacks_.moveRelative, name, "moveRelative")(delta);
}

double GenericPositionerHandler::getPosition() { return required(callbacks_.getPosition, name, "getPosition")(); }

std::pair<Decimal, Decimal> GenericPositionerHandler::getMovementTime(double start, double stop) {
  return required(callbacks_.getMovementTime, name, "getMovementTime")(start, stop);
}

// Times depend on the distance alone here: a step from 5 to 8 is looked up as delta 3 and timed as
// a move from 0 to 3. The pair is packed into a tuple because the cache holds a Value, and
// unpacked again on the way out.
std::pair<Decimal, Decimal> GenericPositionerHandler::getDeltaMovementTime(double delta) {
  Value v = cached("getDeltaMovementTime", {delta}, [&] {
    auto [move, settle] = getMovementTime(0.0, delta);
    return Value::tuple({Value(move), Value(settle)});
  });
  return {v[0].asDecimal(), v[1].asDecimal()};
}

}  // namespace vantrel
