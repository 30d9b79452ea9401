/*
 * Keeps the list of experiment types, each a name with a maker that builds the experiment from the
 * common parameters and a map of extra settings. Makers defined here look their settings up by key
 * and fall back to a default, or skip the entry, when a value is absent or of the wrong kind. The
 * list is filled with the built-in types on first use; registerModule() then extends it and
 * getExperimentModules() hands out a copy, both under gMutex.
 */
#include "vantrel/experiment/registry.h"

#include <cmath>
#include <mutex>

#include "vantrel/experiment/offsetGainCorrection.h"
#include "vantrel/experiment/optoExperiment.h"
#include "vantrel/experiment/responseMap.h"
#include "vantrel/experiment/rotatorSweep.h"
#include "vantrel/experiment/siExperiment.h"
#include "vantrel/experiment/zStack.h"

namespace vantrel {
namespace {

// Guards the list that modules() returns. modules() does not lock, so its callers must hold this
// for as long as they use the reference.
std::mutex gMutex;

const Value* member(const Value::Map& map, const char* key) { return map.find(Value(key)); }

// A value of another kind gives the fallback just as a missing key does, so a mistyped setting
// goes unreported.
double numberOr(const Value::Map& map, const char* key, double fallback) {
  const Value* v = member(map, key);
  return v && v->isNumber() ? v->asDouble() : fallback;
}

// Only the shape of the settings is checked here. The OptoExperiment constructor looks up the
// light names and tests the times, and its exceptions pass through to the caller.
ExperimentPtr makeOpto(ExperimentParams p, const Value::Map& extra) {
  std::map<std::string, OptoExperiment::Sequence> sequences;
  if (const Value* v = member(extra, "lightToSequence"); v && v->isMap())
    for (auto& [name, list] : v->asMap()) {
      // The entry is made before the list is checked, so a light whose value is not a sequence
      // stays in with no intervals: its name must still resolve, but it gets no thread.
      auto& sequence = sequences[name.str()];
      if (!list.isSequence()) continue;
      for (auto& pair : list.asList())
        if (pair.isSequence() && pair.size() == 2)
          sequence.emplace_back(pair[0].asDouble(), pair[1].asDouble());
    }
  std::map<std::string, bool> flags;
  if (const Value* v = member(extra, "lightToIsOnDuringAcquisition"); v && v->isMap())
    for (auto& [name, flag] : v->asMap()) flags[name.str()] = flag.truthy();
  return std::make_shared<OptoExperiment>(std::move(p), sequences, flags);
}

ExperimentPtr makeRotatorSweep(ExperimentParams p, const Value::Map& extra) {
  HandlerPtr polarizer;
  if (const Value* v = member(extra, "polarizerHandler")) polarizer = handlerFromValue(*v);
  // Converting a double outside the range of int is undefined, hence the test before the cast
  // below. 99.9 becomes 99, while NaN, infinity or 1e9 becomes 0.
  double steps = numberOr(extra, "vSteps", 100);
  return std::make_shared<RotatorSweepExperiment>(std::move(p), polarizer, numberOr(extra, "settlingTime", 0.1),
                                                  numberOr(extra, "startV", 0.0), numberOr(extra, "maxV", 10.0),
                                                  std::isfinite(steps) && std::abs(steps) < 1e9 ? int(steps) : 0);
}

// The structured-illumination types share one class; their panels differ in the angle and phase
// counts they give, and these are the counts when none is given.
ExperimentModule siModule(std::string name, int numAngles, int numPhases) {
  // The default counts are captured by value because the maker outlives this call.
  return {std::move(name), [numAngles, numPhases](ExperimentParams p, const Value::Map& extra) -> ExperimentPtr {
            SIParams si;
            si.numAngles = int(numberOr(extra, "numAngles", numAngles));
            si.numPhases = int(numberOr(extra, "numPhases", numPhases));
            if (const Value* v = member(extra, "collectionOrder"); v && v->isString()) si.collectionOrder = v->asString();
            // Per light name, a fraction.
            if (const Value* v = member(extra, "bleachCompensations"); v && v->isMap())
              for (auto& [light, fraction] : v->asMap())
                if (fraction.isNumber()) si.bleachCompensations[light.str()] = fraction.asDouble();
            // An absent key gives null, and the casts below turn a handler of the wrong kind into
            // null too, so the two cases look the same to SIExperiment. The slmHandler value is
            // passed on without such a check.
            auto handler = [&](const char* key) -> HandlerPtr {
              const Value* v = member(extra, key);
              return v ? handlerFromValue(*v) : nullptr;
            };
            si.angleHandler = std::dynamic_pointer_cast<AnalogLineHandler>(handler("angleHandler"));
            // A stage positioner or an analogue line.
            si.phaseHandler = handler("phaseHandler");
            // Two handler types are accepted, so the pointer keeps its general type and is cleared
            // when neither cast succeeds.
            if (!std::dynamic_pointer_cast<PositionerHandler>(si.phaseHandler) &&
                !std::dynamic_pointer_cast<GenericPositionerHandler>(si.phaseHandler))
              si.phaseHandler = nullptr;
            si.polarizerHandler = std::dynamic_pointer_cast<AnalogLineHandler>(handler("polarizerHandler"));
            si.slmHandler = handler("slmHandler");
            return std::make_shared<SIExperiment>(std::move(p), std::move(si));
          }};
}

// Built once, on the first call. The order of the entries matters, since the index given to
// registerModule() counts positions in this list.
std::vector<ExperimentModule>& modules() {
  static std::vector<ExperimentModule> list = [] {
    std::vector<ExperimentModule> m;
    m.push_back({"Z-stack", [](ExperimentParams p, const Value::Map&) -> ExperimentPtr {
                   return std::make_shared<ZStackExperiment>(std::move(p));
                 }});
    m.push_back({"Open-shutter sweep", [](ExperimentParams p, const Value::Map&) -> ExperimentPtr {
                   return std::make_shared<OpenShutterSweepExperiment>(std::move(p));
                 }});
    m.push_back({"Offset/gain correction file", makeOffsetGainCorrectionExperiment});
    m.push_back({"Response map correction file", makeResponseMapExperiment});
    m.push_back({"Stuttered Z-stack", [](ExperimentParams p, const Value::Map& extra) -> ExperimentPtr {
                   // Stays empty when the key is absent or not a sequence. Entries that are not
                   // pairs are skipped, and the second number loses its fraction: (0.5, 3.7) is
                   // stored as (0.5, 3).
                   std::vector<std::pair<double, int>> rates;
                   if (const Value* v = extra.find(Value("sampleRates")); v && v->isSequence())
                     for (auto& pair : v->asList())
                       if (pair.isSequence() && pair.asList().size() == 2)
                         rates.emplace_back(pair.asList()[0].asDouble(), int(pair.asList()[1].asDouble()));
                   return std::make_shared<StutteredZStackExperiment>(std::move(p), std::move(rates));
                 }});
    m.push_back({"Example opto script", makeOpto});
    m.push_back({"RotatorSweep", makeRotatorSweep});
    // The counts are only defaults: if the settings hold numPhases 7 and no numAngles, this entry
    // gives 3 angles and 7 phases.
    m.push_back(siModule("Structured Illumination", 3, 5));
    m.push_back(siModule("2D Structured Illumination", 3, 3));
    m.push_back(siModule("SIM Flux", 2, 50));
    return m;
  }();
  return list;
}

}  // namespace

void registerModule(ExperimentModule module, int index) {
  std::lock_guard l(gMutex);
  auto& m = modules();
  // An index equal to the size is still a valid insert position. With the ten built-in entries, 0
  // puts the module first and moves the rest down, 10 inserts at the end, and -1 or 11 appends.
  if (index < 0 || size_t(index) > m.size())
    m.push_back(std::move(module));
  else
    m.insert(m.begin() + index, std::move(module));
}

// The copy is made while the lock is held, so the caller can go through it without locking;
// modules registered later do not appear in it.
std::vector<ExperimentModule> getExperimentModules() {
  std::lock_guard l(gMutex);
  return modules();
}

}  // namespace vantrel
