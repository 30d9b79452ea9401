#pragma once
// The settings panel of one experiment type, which the experiment dialogs show under their
// common fields. Its values live in the user settings under the dialog's configuration key
// followed by the type's own suffix.
#include <wx/panel.h>

#include <functional>
#include <string>

#include "vantrel/util/value.h"

namespace vantrel::gui {

class ExperimentUI : public wxPanel {
 public:
  ExperimentUI(wxWindow* parent, const std::string& configKey, const std::string& suffix);

  // Stores the panel's values and adds the type's own constructor parameters to `params`.
  virtual void augmentParams(Value::Map& params) = 0;
  // The panel's values, as stored and as written into experiment settings files.
  virtual Value getSettingsDict() = 0;
  // Stores the current values, or the given ones (from a settings file), under the panel's key.
  void saveSettings();
  void saveSettings(const Value& settings);

  const std::string& settingsKey() const { return settingsKey_; }

 protected:
  // The stored values: each member of `defaults` the stored map lacks (or holds with another
  // kind of value) comes from `defaults`. Nothing stored yet stores the defaults.
  Value::Map storedSettings(const Value::Map& defaults) const;

 private:
  std::string settingsKey_;
};

using ExperimentUIFactory = std::function<ExperimentUI*(wxWindow* parent, const std::string& configKey)>;

// The settings panel maker of an experiment type, by its display name; empty for a type that
// has no panel.
ExperimentUIFactory experimentUIFor(const std::string& experimentName);
// Adds or replaces the panel of a type.
void registerExperimentUI(const std::string& experimentName, ExperimentUIFactory factory);

}  // namespace vantrel::gui
