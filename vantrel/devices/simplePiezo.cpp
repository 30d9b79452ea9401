/*
 * Presents a piezo axis that is positioned by an analogue line of an executor. The constructor
 * converts and checks the config whose numbers getHandlers later reads. getHandlers looks up the
 * executor in the depot, works out the travel limits and the step ladder, and gives both to one
 * positioner, which it then connects to the line. The executor must therefore be in the depot
 * before getHandlers runs.
 */
#include "vantrel/devices/simplePiezo.h"

#include <fmt/format.h>

#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/handlers/stagePositioner.h"

namespace vantrel {
namespace {

int parseAxis(const Value& v) {
  // Numbers and text are both compared as text, so an integer 2, a "z" and a "Z" all give axis 2.
  std::string text = v.isString() ? v.asString() : v.str();
  if (text == "0" || text == "x" || text == "X") return 0;
  if (text == "1" || text == "y" || text == "Y") return 1;
  if (text == "2" || text == "z" || text == "Z") return 2;
  throw std::invalid_argument(fmt::format("Bad axis '{}': expected 0, 1, 2 or x, y, z", text));
}

}  // namespace

SimplePiezo::SimplePiezo(std::string name, DeviceConfigMap config) : StageDevice(std::move(name), std::move(config)) {
  convertTypedKeys({{"offset", KeyType::FLOAT},
                    {"gain", KeyType::FLOAT},
                    {"min", KeyType::INT},
                    {"max", KeyType::INT},
                    {"range", KeyType::INT},
                    {"minstep", KeyType::FLOAT}});
  if (const Value* axis = this->config.find("axis")) axis_ = parseAxis(*axis);
  // Travel in micrometres: a metre is beyond any piezo.
  constexpr double MAX_TRAVEL = 1e6;
  checkRange("min", -MAX_TRAVEL, MAX_TRAVEL);
  checkRange("max", -MAX_TRAVEL, MAX_TRAVEL);
  checkRange("range", 0, MAX_TRAVEL, true);
  checkRange("minstep", 0, MAX_TRAVEL, true);
  checkOrder("min", "max");
}

std::vector<double> SimplePiezo::stepSizes(double span, double first) {
  std::vector<double> steps{first};
  // Repeated multiplication would drift (0.0025 x 5 x 2 ...); build each step from the first.
  double factor = 1;
  // A first step of zero or less would never outgrow the limit, so the loop is skipped and the
  // ladder holds that single step. With span 100 and first 0.001 the factors 5, 10, 50 and so on
  // up to 10000 give 0.005, 0.01, 0.05 up to 10; the next step, 50, ends the loop.
  for (int i = 0; first > 0; ++i) {
    double next = factor * (i % 2 == 0 ? 5 : 2);
    // The tiny relative allowance keeps a step equal to a tenth of the span when rounding has put
    // it just above.
    if (first * next > span / 10 * (1 + 1e-12)) break;
    factor = next;
    steps.push_back(first * factor);
  }
  return steps;
}

std::vector<HandlerPtr> SimplePiezo::getHandlers() {
  std::string sourceName = configText("analogsource");
  auto sources = depot().getHandler(sourceName, EXECUTOR);
  std::shared_ptr<ExecutorHandler> source =
      sources.empty() ? nullptr : std::dynamic_pointer_cast<ExecutorHandler>(sources.front());
  if (!source) throw std::runtime_error("No control source.");

  const Value* minV = config.find("min");
  const Value* maxV = config.find("max");
  const Value* rangeV = config.find("range");
  double lo, hi;
  // Two ends win over a range, which is then ignored. With one end the range supplies the other:
  // min 10 and range 100 give 10 to 110. A lone min or max is refused.
  if (minV && maxV) {
    lo = minV->asDouble();
    hi = maxV->asDouble();
  } else if (minV && rangeV) {
    lo = minV->asDouble();
    hi = lo + rangeV->asDouble();
  } else if (maxV && rangeV) {
    hi = maxV->asDouble();
    lo = hi - rangeV->asDouble();
  } else if (rangeV) {
    lo = 0;
    hi = rangeV->asDouble();
  } else {
    throw std::runtime_error(fmt::format("No min, max or range specified for stage {}.", name));
  }

  const Value* minStep = config.find("minstep");
  double first = minStep ? minStep->asDouble() : (hi - lo) * 0.00001;
  std::vector<double> steps = stepSizes(hi - lo, first);
  // Start on the fifth step, or on the last one of a shorter ladder.
  int stepIndex = steps.size() < 5 ? int(steps.size()) - 1 : 4;

  PositionerHandler::Callbacks cb;
  cb.getMovementTime = [](int, double, double) { return std::pair{Decimal("0.05"), Decimal("0.05")}; };
  cb.setSafety = [](int, double, bool) {};
  // The outlines this stage declares reach the stage displays through its positioner.
  if (auto outlines = getPrimitives(); !outlines.empty()) cb.getPrimitives = [outlines] { return outlines; };
  auto positioner = std::make_shared<PositionerHandler>(fmt::format("{} {}", axis_, name),
                                                        fmt::format("{} stage motion", axis_), true, cb, axis_,
                                                        steps, stepIndex, PositionerHandler::Limits{lo, hi});
  const Value* offset = config.find("offset");
  const Value* gain = config.find("gain");
  const Value* line = config.find("analogline");
  positioner->connectToAnalogSource(source, line ? *line : Value(), offset ? offset->asDouble() : 0,
                                    gain ? gain->asDouble() : 1);
  return {positioner};
}

}  // namespace vantrel
