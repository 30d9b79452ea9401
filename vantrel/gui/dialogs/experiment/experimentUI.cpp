/*
 * Ties experiment types to the panels that edit their settings, and keeps those settings in the
 * user configuration. A table maps a display name to a function that builds the panel; lookups and
 * registrations share it under one mutex. A panel fixes its storage key when it is built, then
 * loads and saves under that key. Loading checks stored values one by one against the panel's
 * defaults, so one unfit entry does not cost the others.
 */
#include "vantrel/gui/dialogs/experiment/experimentUI.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "vantrel/gui/dialogs/experiment/calibrationPanels.h"
#include "vantrel/gui/dialogs/experiment/optoPanel.h"
#include "vantrel/gui/dialogs/experiment/rotatorSweepPanel.h"
#include "vantrel/gui/dialogs/experiment/simPanels.h"
#include "vantrel/gui/dialogs/experiment/stutteredZStackPanel.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {
namespace {

std::mutex gMutex;

// A local static is built on the first call, so even an early registration finds the built-in
// entries in place. Callers must hold gMutex for as long as they use the returned reference.
std::map<std::string, ExperimentUIFactory>& factories() {
  static std::map<std::string, ExperimentUIFactory> table = {
      {"Offset/gain correction file",
       [](wxWindow* parent, const std::string& key) -> ExperimentUI* { return new OffsetGainPanel(parent, key); }},
      {"Response map correction file",
       [](wxWindow* parent, const std::string& key) -> ExperimentUI* { return new ResponseMapPanel(parent, key); }},
      {"Stuttered Z-stack",
       [](wxWindow* parent, const std::string& key) -> ExperimentUI* { return new StutteredZStackPanel(parent, key); }},
      {"Example opto script",
       [](wxWindow* parent, const std::string& key) -> ExperimentUI* { return new OptoPanel(parent, key); }},
      {"RotatorSweep",
       [](wxWindow* parent, const std::string& key) -> ExperimentUI* { return new RotatorSweepPanel(parent, key); }},
      {"Structured Illumination",
       [](wxWindow* parent, const std::string& key) -> ExperimentUI* {
         return new BaseSIMExperimentUI(parent, key, BaseSIMExperimentUI::Kind::SIM);
       }},
      {"2D Structured Illumination",
       [](wxWindow* parent, const std::string& key) -> ExperimentUI* {
         return new BaseSIMExperimentUI(parent, key, BaseSIMExperimentUI::Kind::SIM_2D);
       }},
      {"SIM Flux",
       [](wxWindow* parent, const std::string& key) -> ExperimentUI* {
         return new BaseSIMExperimentUI(parent, key, BaseSIMExperimentUI::Kind::FLUX);
       }},
  };
  return table;
}

// Numbers of different kinds match each other, as do sequences of different kinds, so a stored 5
// fits a default of 5.0.
bool sameKind(const Value& a, const Value& b) {
  return a.kind() == b.kind() || (a.isSequence() && b.isSequence()) || (a.isNumber() && b.isNumber());
}

}  // namespace

ExperimentUI::ExperimentUI(wxWindow* parent, const std::string& configKey, const std::string& suffix)
    : wxPanel(parent), settingsKey_(configKey + suffix) {}

void ExperimentUI::saveSettings() { saveSettings(getSettingsDict()); }

void ExperimentUI::saveSettings(const Value& settings) { userConfig::setValue(settingsKey_, settings); }

Value::Map ExperimentUI::storedSettings(const Value::Map& defaults) const {
  Value stored = userConfig::getValue(settingsKey_, Value(defaults));
  Value::Map out = defaults;
  if (!stored.isMap()) {
    userConfig::warnUnfit(settingsKey_, stored, "a map of settings");
    return out;
  }
  // Walks the defaults, not the stored map, so stored keys the panel does not know are left out of
  // the result. A missing key takes its default silently; one of the wrong kind is also reported.
  for (auto& [key, fallback] : defaults) {
    const Value* v = stored.get(key);
    if (!v) continue;
    if (sameKind(*v, fallback))
      out.set(key, *v);
    else
      userConfig::warnUnfit(settingsKey_, *v, fmt::format("a {}", Value::kindName(fallback.kind())), key.str());
  }
  return out;
}

ExperimentUIFactory experimentUIFor(const std::string& experimentName) {
  std::lock_guard l(gMutex);
  auto it = factories().find(experimentName);
  // The factory is returned as a copy, so it can be called after the lock is released and after a
  // later registration replaces the entry.
  return it == factories().end() ? ExperimentUIFactory() : it->second;
}

void registerExperimentUI(const std::string& experimentName, ExperimentUIFactory factory) {
  std::lock_guard l(gMutex);
  factories()[experimentName] = std::move(factory);
}

}  // namespace vantrel::gui
