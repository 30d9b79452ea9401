#include "vantrel/experiment/registry.h"

#include <mutex>

#include "vantrel/experiment/zStack.h"

namespace vantrel {
namespace {

std::mutex gMutex;

std::vector<ExperimentModule>& modules() {
  static std::vector<ExperimentModule> list = [] {
    std::vector<ExperimentModule> m;
    m.push_back({"Z-stack", [](ExperimentParams p, const Value::Map&) -> ExperimentPtr {
                   return std::make_shared<ZStackExperiment>(std::move(p));
                 }});
    m.push_back({"Open-shutter sweep", [](ExperimentParams p, const Value::Map&) -> ExperimentPtr {
                   return std::make_shared<OpenShutterSweepExperiment>(std::move(p));
                 }});
    m.push_back({"Stuttered Z-stack", [](ExperimentParams p, const Value::Map& extra) -> ExperimentPtr {
                   std::vector<std::pair<double, int>> rates;
                   if (const Value* v = extra.find(Value("sampleRates")); v && v->isSequence())
                     for (auto& pair : v->asList())
                       if (pair.isSequence() && pair.asList().size() == 2)
                         rates.emplace_back(pair.asList()[0].asDouble(), int(pair.asList()[1].asDouble()));
                   return std::make_shared<StutteredZStackExperiment>(std::move(p), std::move(rates));
                 }});
    return m;
  }();
  return list;
}

}  // namespace

void registerModule(ExperimentModule module, int index) {
  std::lock_guard l(gMutex);
  auto& m = modules();
  if (index < 0 || size_t(index) > m.size())
    m.push_back(std::move(module));
  else
    m.insert(m.begin() + index, std::move(module));
}

std::vector<ExperimentModule> getExperimentModules() {
  std::lock_guard l(gMutex);
  return modules();
}

}  // namespace vantrel
