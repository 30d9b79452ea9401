/*
 * Registers a simulated line with an analogue source and gives it a made-up movement time, plus
 * fixed positions if the configuration lists some. Bad position text throws from getHandlers(),
 * after the line has been registered.
 */
#include "vantrel/devices/dummyAnalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vantrel/devices/analogClient.h"
#include "vantrel/util/numberText.h"

namespace vantrel {

DummyAnalogDevice::DummyAnalogDevice(std::string name, DeviceConfigMap config)
    : Device(std::move(name), std::move(config)) {
  convertTypedKeys({{"offset", KeyType::FLOAT}, {"gain", KeyType::FLOAT}});
}

std::vector<double> DummyAnalogDevice::parsePositions(const std::string& text) {
  std::string commas = text;
  // Both separators become commas so that one parser serves: "1; 2.5, 3" is read as 1, 2.5 and 3.
  std::replace(commas.begin(), commas.end(), ';', ',');
  std::optional<std::vector<double>> values = numberText::parseCsv(commas);
  if (!values) throw std::invalid_argument(fmt::format("Bad analogue positions '{}'.", text));
  return *values;
}

std::vector<HandlerPtr> DummyAnalogDevice::getHandlers() {
  // A move takes a microsecond per unit of travel, then settles for a microsecond.
  MovementTime movementTime([](double start, double stop) {
    // The pair is travel time, then settling time, in seconds. Moving from 10 to 30 takes 0.00002
    // and settles for 0.000001; direction does not matter.
    return std::pair{Decimal::fromDouble(std::fabs(stop - start) * 0.000001), Decimal::fromDouble(0.000001)};
  });
  auto line = registerOnAnalogSource(*this, movementTime);
  // An absent or empty key leaves the line's positions untouched.
  if (std::string text = configText("positions"); !text.empty()) {
    Value::List positions;
    for (double p : parsePositions(text)) positions.emplace_back(p);
    line->setPositions(Value(std::move(positions)));
  }
  return {line};
}

}  // namespace vantrel
