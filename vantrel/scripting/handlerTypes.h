#pragma once
// Handlers reach Python as the most derived kind the module binds: devices make their own
// subclasses (an analogue-and-digital board, an analogue line ...) that the module does not name,
// and pybind11 alone would then fall back to the bare DeviceHandler.
#include <pybind11/pybind11.h>

#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/drawer.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/handlers/filter.h"
#include "vantrel/handlers/genericPositioner.h"
#include "vantrel/handlers/imager.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/handlers/powerControl.h"
#include "vantrel/handlers/simpleExecutor.h"
#include "vantrel/handlers/stagePositioner.h"

namespace vantrel::scripting {

template <class Kind, class... Rest>
const void* boundKind(const DeviceHandler* src, const std::type_info*& type) {
  if (auto* p = dynamic_cast<const Kind*>(src)) {
    type = &typeid(Kind);
    return p;
  }
  if constexpr (sizeof...(Rest) > 0) {
    return boundKind<Rest...>(src, type);
  } else {
    type = &typeid(DeviceHandler);
    return src;
  }
}

}  // namespace vantrel::scripting

namespace pybind11 {
template <>
struct polymorphic_type_hook<vantrel::DeviceHandler> {
  static const void* get(const vantrel::DeviceHandler* src, const std::type_info*& type) {
    if (!src) return src;
    using namespace vantrel;
    return scripting::boundKind<CameraHandler, LightHandler, LightPowerHandler, PositionerHandler,
                                GenericPositionerHandler, ObjectiveHandler, FilterHandler, DrawerHandler,
                                ExecutorHandler, ImagerHandler, PowerControlHandler, SimpleExecutor>(src, type);
  }
};
}  // namespace pybind11
