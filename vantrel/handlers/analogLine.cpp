/*
 * Converts between a client's position units and the level of one executor output line, and looks
 * positions up in an optional table. Moves and reads go through the executor, which is held weakly
 * and locked for each call, so they throw once it is gone. The table and the saved position share
 * one mutex, held just while either is read or replaced. positionFor turns an action parameter
 * into a position, by way of indexedPosition when the parameter is a sequence.
 */
#include "vantrel/handlers/analogLine.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace vantrel {

namespace {

GenericPositionerHandler::Callbacks movementCallbacks(const MovementTime& movementTime) {
  GenericPositionerHandler::Callbacks cb;
  if (movementTime.function) {
    cb.getMovementTime = movementTime.function;
  } else {
    // The same time is given for a move of any distance; with neither a function nor a fixed value
    // it is 0.
    Decimal fixed = movementTime.fixed.value_or(Decimal(0));
    cb.getMovementTime = [fixed](double, double) { return std::pair<Decimal, Decimal>{fixed, Decimal(0)}; };
  }
  return cb;
}

// The wavelength in nm that a key of a position map stands for, when it is a whole number.
std::optional<int64_t> wavelengthKey(const Value& key) {
  if (key.isInt()) return key.asInt();
  if (!key.isString()) return std::nullopt;
  const std::string& s = key.asString();
  // At most 18 digits keep n below 10^18, which fits in int64_t, so the loop cannot overflow. Text
  // with a sign, a space or a decimal point is not a key.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// The executor is dereferenced for the group name, so it must not be null.
AnalogLineHandler::AnalogLineHandler(const std::string& clientName, const std::shared_ptr<ExecutorHandler>& executor,
                                     int line, double offset, double gain, const MovementTime& movementTime)
    : GenericPositionerHandler(clientName, executor->name + " analogs", true, movementCallbacks(movementTime)),
      line(line),
      offset(offset),
      gain(gain),
      executor_(executor) {}

std::shared_ptr<ExecutorHandler> AnalogLineHandler::executor() const {
  auto e = executor_.lock();
  if (!e) throw std::runtime_error(fmt::format("The executor of analog line {} ({}) is gone.", line, name));
  return e;
}

// Undoes posToNative: with gain 2 and offset 1, position 3 is level 8, and 8 / 2 - 1 gives 3
// again.
double AnalogLineHandler::nativeToPos(double native) const {
  if (gain == 0) throw std::domain_error(fmt::format("Analog line {} ({}) has a gain of 0.", line, name));
  return native / gain - offset;
}

void AnalogLineHandler::moveAbsolute(double position) { executor()->setAnalogLine(line, posToNative(position)); }

// Starts from the level the executor reports now, not from the last position asked for.
void AnalogLineHandler::moveRelative(double delta) { moveAbsolute(getPosition() + delta); }

double AnalogLineHandler::getPosition() { return nativeToPos(executor()->getAnalogLine(line)); }

void AnalogLineHandler::savePosition() {
  // Read before locking, so that the executor is not called with the mutex held.
  double p = getPosition();
  std::lock_guard l(mutex_);
  saved_ = p;
}

void AnalogLineHandler::restorePosition() {
  std::optional<double> p = savedPosition();
  if (p) moveAbsolute(*p);
}

std::optional<double> AnalogLineHandler::savedPosition() const {
  std::lock_guard l(mutex_);
  return saved_;
}

// None is accepted and leaves the line without a table. Rows and their elements are checked when
// indexedPosition uses them.
void AnalogLineHandler::setPositions(Value positions) {
  if (!positions.isNone() && !positions.isSequence() && !positions.isMap())
    throw std::invalid_argument(
        fmt::format("Indexed positions of {} must be a list or a map of lists, not {}.", name, positions.repr()));
  std::lock_guard l(mutex_);
  positions_ = std::move(positions);
}

Value AnalogLineHandler::positions() const {
  std::lock_guard l(mutex_);
  return positions_;
}

double AnalogLineHandler::indexedPosition(int64_t index, const Value& wavelength) const {
  Value positions = this->positions();
  Value row;
  if (positions.isMap()) {
    const Value::Map& map = positions.asMap();
    if (wavelength.isNumber()) {
      // The nearest whole-number key; on a tie the first in the map's order.
      double wanted = wavelength.asDouble();
      double bestDistance = 0;
      for (auto& [key, list] : map) {
        std::optional<int64_t> nm = wavelengthKey(key);
        if (!nm) continue;
        // With keys "488" and "561", a wavelength of 500 is 12 and 61 away, so the row of "488" is
        // taken. No distance is too large.
        double distance = std::fabs(static_cast<double>(*nm) - wanted);
        if (row.isNone() || distance < bestDistance) {
          row = list;
          bestDistance = distance;
        }
      }
    }
    // No wavelength, or no key that names one: the row under no value, else "default".
    if (row.isNone()) {
      if (const Value* r = map.find(Value()))
        row = *r;
      else if (const Value* d = map.find(Value("default")))
        row = *d;
      else
        throw std::runtime_error("No wavelength specified, and no default in indexed positions.");
    }
  } else if (positions.isSequence()) {
    // A plain list serves every wavelength; the argument is ignored.
    row = positions;
  } else {
    throw std::runtime_error(fmt::format("Analog line {} ({}) has no indexed positions.", line, name));
  }
  if (!row.isSequence())
    throw std::runtime_error(fmt::format("Indexed positions of {} are not a list: {}.", name, row.repr()));
  auto n = static_cast<int64_t>(row.size());
  // Negative indexes count from the end: with 4 positions, -1 becomes 3 and -4 becomes 0, while -5
  // becomes -1 and is refused.
  int64_t i = index < 0 ? index + n : index;
  if (i < 0 || i >= n)
    throw std::out_of_range(fmt::format("Index {} is outside the {} indexed positions of {}.", index, n, name));
  const Value& element = row[static_cast<size_t>(i)];
  if (!element.isNumber())
    throw std::runtime_error(
        fmt::format("Indexed position {} of {} is not a number: {}.", index, name, element.repr()));
  return element.asDouble();
}

double AnalogLineHandler::positionFor(const Value& parameter) const {
  if (parameter.isSequence()) {
    size_t n = parameter.size();
    if ((n == 1 || n == 2) && parameter[0].isInt())
      return indexedPosition(parameter[0].asInt(), n == 2 ? parameter[1] : Value());
    throw std::invalid_argument(fmt::format("Bad indexed position {} for {}: expected (index) or (index, wavelength).",
                                            parameter.repr(), name));
  }
  // Booleans are refused by a test of their own, so that True cannot pass as position 1.
  if (!parameter.isNumber() || parameter.isBool())
    throw std::invalid_argument(fmt::format("Bad position {} for analog line {} ({}).", parameter.repr(), line, name));
  return parameter.asDouble();
}

}  // namespace vantrel
