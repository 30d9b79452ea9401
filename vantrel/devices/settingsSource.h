#pragma once
// What a device offers to the editor of its settings. Core devices implement it; the editor
// window in the gui library reads and applies through it.
#include <string>
#include <utility>
#include <vector>

#include "vantrel/util/value.h"

namespace vantrel {

class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  virtual std::string settingsName() const = 0;
  // (setting name, description map with "type", "values", "readonly"), in order.
  virtual std::vector<std::pair<std::string, Value>> describeSettings() = 0;
  virtual Value::Map getAllSettings() = 0;
  virtual Value::Map cachedSettings() = 0;
  // Applies the changes and publishes "settings changed <name>".
  virtual void updateSettings(const Value::Map& changes) = 0;
};

}  // namespace vantrel
