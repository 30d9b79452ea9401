/*
 * Parses each key of its section except 'type' into an objective while the device is being
 * constructed, so a bad entry stops its creation, and offers the resulting list through one
 * handler.
 */
#include "vantrel/devices/objective.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace vantrel {
namespace {
// Micrometres per pixel: a millimetre is beyond any microscope objective.
constexpr double MAX_PIXEL_SIZE = 1000;
}  // namespace

ObjectiveDevice::ObjectiveDevice(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {
  for (auto& [key, value] : this->config) {
    if (key == "type") continue;
    std::string text = value.isString() ? value.asString() : value.str();
    try {
      ObjectiveSpec parsed = parseObjective(text);
      // Written as a negated test so that NaN, for which both comparisons are false, is refused
      // too.
      if (!(parsed.pixelSize > 0 && parsed.pixelSize <= MAX_PIXEL_SIZE))
        throw std::invalid_argument(fmt::format("the pixel size must be above 0 and at most {:g} micrometres, not {:g}",
                                                MAX_PIXEL_SIZE, parsed.pixelSize));
      for (double v : parsed.offset)
        if (!std::isfinite(v)) throw std::invalid_argument("the offset must be finite");
      objectives_.set(key, parsed);
    } catch (const std::exception& e) {
      throw std::invalid_argument(fmt::format("Device '{}': objective '{}' = '{}': {}", this->name, key, text, e.what()));
    }
  }
  // Reached only after each entry has passed, so the simulated list replaces an empty section and
  // not a faulty one.
  if (objectives_.empty()) objectives_ = simulatedObjectives();
}

std::vector<HandlerPtr> ObjectiveDevice::getHandlers() {
  return {ObjectiveHandler::create("objective", "miscellaneous", objectives_, objectives_.begin()->first)};
}

}  // namespace vantrel
