/*
 * Holds four text fields that describe a voltage sweep and turns them into run parameters. The
 * settings stay texts from loading to saving, so an entry comes back as it was typed. Only
 * augmentParams() converts them to numbers, after saving them, and it also looks up the polarizer
 * handler at that moment.
 */
#include "vantrel/gui/dialogs/experiment/rotatorSweepPanel.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <climits>

#include "vantrel/depot.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/util/numberText.h"

namespace vantrel::gui {
namespace {

std::string textOf(wxTextCtrl* field) { return field->GetValue().utf8_string(); }

}  // namespace

RotatorSweepPanel::RotatorSweepPanel(wxWindow* parent, const std::string& configKey)
    : ExperimentUI(parent, configKey, "RotatorSweepExperimentSettings") {
  Value::Map stored = storedSettings(Value::Map{{Value("settlingTime"), Value("0.1")},
                                                {Value("startV"), Value("0.0")},
                                                {Value("maxV"), Value("10.0")},
                                                {Value("vSteps"), Value("100")}});
  auto* grid = new wxFlexGridSizer(2, 2, 2, 10);
  // The key must be among the defaults above, as the lookup is not checked. The label is also
  // passed as the control's window name, which a validation message can use to identify the field.
  auto field = [&](const char* label, const char* key, const wxValidator& validator) {
    auto* text = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(stored.find(Value(key))->asString()),
                                wxDefaultPosition, wxDefaultSize, 0, validator, label);
    addLabeledInput(this, grid, wxID_ANY, label, {}, wxDefaultSize, wxDefaultSize, true, 0, 3, text);
    return text;
  };
  settlingTime_ = field("settling time", "settlingTime", FLOATVALIDATOR);
  vSteps_ = field("V steps", "vSteps", INTVALIDATOR);
  startV_ = field("V start", "startV", FLOATVALIDATOR);
  maxV_ = field("V max", "maxV", FLOATVALIDATOR);
  SetSizerAndFit(grid);
}

Value RotatorSweepPanel::getSettingsDict() {
  return Value(Value::Map{{Value("settlingTime"), Value(textOf(settlingTime_))},
                          {Value("startV"), Value(textOf(startV_))},
                          {Value("maxV"), Value(textOf(maxV_))},
                          {Value("vSteps"), Value(textOf(vSteps_))}});
}

// The texts are saved before conversion, so even one that counts as 0 below is stored unchanged.
void RotatorSweepPanel::augmentParams(Value::Map& params) {
  saveSettings();
  auto number = [](wxTextCtrl* field) { return numberText::parseDouble(textOf(field)).value_or(0); };
  params.set(Value("settlingTime"), number(settlingTime_));
  params.set(Value("startV"), number(startV_));
  params.set(Value("maxV"), number(maxV_));
  auto steps = numberText::parseInt(textOf(vSteps_));
  // The range is tested before narrowing to int: "3000000000" lies above INT_MAX and gives 0, not
  // a wrapped number.
  params.set(Value("vSteps"), steps && *steps >= INT_MIN && *steps <= INT_MAX ? Value(int(*steps)) : Value(0));
  // Looked up for each run, so the result reflects the handlers present then.
  HandlerPtr polarizer = depot().getHandlerWithName("SI polarizer");
  params.set(Value("polarizerHandler"), polarizer ? polarizer->asValue() : Value());
}

}  // namespace vantrel::gui
