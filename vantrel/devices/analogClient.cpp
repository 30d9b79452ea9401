/*
 * Finds the executor that a device names as its analogue source and registers the device there,
 * returning the line handler the executor gives back.
 */
#include "vantrel/devices/analogClient.h"

#include <stdexcept>

#include "vantrel/depot.h"

namespace vantrel {

std::shared_ptr<AnalogLineHandler> registerOnAnalogSource(const Device& device, MovementTime movementTime) {
  std::string sourceName = device.configText("analogsource");
  auto sources = sourceName.empty() ? std::vector<HandlerPtr>{} : depot().getHandler(sourceName, EXECUTOR);
  std::shared_ptr<ExecutorHandler> source =
      sources.empty() ? nullptr : std::dynamic_pointer_cast<ExecutorHandler>(sources.front());
  // An empty name, a device without executor handlers and a first handler of another class all end
  // here.
  if (!source) throw std::runtime_error("No control source.");
  // The executor keys its clients by handler: the device stands behind a plain one of its name.
  auto client = std::make_shared<DeviceHandler>(device.name, device.name, false, DeviceHandler::Callbacks{},
                                                GENERIC_DEVICE);
  // Without a configured line the executor is passed a default Value, not an error raised here.
  const Value* line = device.config.find("analogline");
  const Value* offset = device.config.find("offset");
  const Value* gain = device.config.find("gain");
  return source->registerAnalog(client, line ? *line : Value(), offset ? offset->asDouble() : 0,
                                gain ? gain->asDouble() : 1, std::move(movementTime));
}

}  // namespace vantrel
