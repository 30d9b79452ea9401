/*
 * Turns the configured "sivoltages" text into the position table of one analogue line, which
 * getHandlers registers and fills, so a malformed text throws there and not in the constructor.
 */
#include "vantrel/devices/polarizationRotator.h"

#include <fmt/format.h>

#include <sstream>
#include <stdexcept>

#include "vantrel/devices/analogClient.h"
#include "vantrel/util/numberText.h"

namespace vantrel {

PolarizationDevice::PolarizationDevice(std::string name, DeviceConfigMap config)
    : Device(std::move(name), std::move(config)) {
  convertTypedKeys({{"offset", KeyType::FLOAT}, {"gain", KeyType::FLOAT}, {"idlevoltage", KeyType::FLOAT}});
}

Value PolarizationDevice::voltageTable(const std::string& text, double idleVoltage) {
  Value::Map table;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Blank lines are skipped first, since they would otherwise fail the check for a ":".
    if (numberText::trim(line).empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      throw std::invalid_argument(fmt::format("sivoltages line '{}' has no ':' after the wavelength.", line));
    // The wavelength stays text: "488: 1, 2" is stored under "488", so a row written "488.0" has
    // another key.
    std::string key(numberText::trim(std::string_view(line).substr(0, colon)));
    std::optional<std::vector<double>> voltages = numberText::parseCsv(std::string_view(line).substr(colon + 1));
    if (!voltages) throw std::invalid_argument(fmt::format("Bad voltages in sivoltages line '{}'.", line));
    Value::List row(voltages->begin(), voltages->end());
    // A line with nothing before the ":" is the row used when no wavelength matches.
    table.set(key.empty() ? Value() : Value(key), Value(std::move(row)));
  }
  // An empty text also ends up here and yields a table with just the idle row; a keyless or
  // "default" row of the user's suppresses it.
  if (!table.contains(Value()) && !table.contains(Value("default"))) {
    // Rest at the idle voltage for each of the three angles.
    table.set(Value(), Value::list({Value(idleVoltage), Value(idleVoltage), Value(idleVoltage)}));
  }
  return Value(std::move(table));
}

std::vector<HandlerPtr> PolarizationDevice::getHandlers() {
  auto line = registerOnAnalogSource(*this);
  const Value* idle = config.find("idlevoltage");
  // Without "idlevoltage" the fallback row rests at 0.
  line->setPositions(voltageTable(configText("sivoltages"), idle ? idle->asDouble() : 0));
  return {line};
}

}  // namespace vantrel
