/*
 * Serves three kinds of structured-illumination settings with one class; the kind decides which
 * extra controls exist, and the pointers of the others stay null. Lights are sorted by wavelength
 * and order names alphabetically once in the constructor, and both sequences must then stay fixed,
 * because bleach fields and the stored choice are matched by position. getSettingsDict() keeps raw
 * texts and the index, while augmentParams() saves them and derives numbers, names and handlers
 * for the run.
 */
#include "vantrel/gui/dialogs/experiment/simPanels.h"

#include <fmt/format.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/experiment/siPositions.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/util/numberText.h"

namespace vantrel::gui {
namespace {

const char* suffixOf(BaseSIMExperimentUI::Kind kind) {
  // The return after the switch covers a value outside the enumerators.
  switch (kind) {
    case BaseSIMExperimentUI::Kind::SIM:
      return "SIExperimentSettings";
    case BaseSIMExperimentUI::Kind::SIM_2D:
      return "SIExperiment2D";
    case BaseSIMExperimentUI::Kind::FLUX:
      return "SIMFluxExperimentSettings";
  }
  return "SIExperimentSettings";
}

std::string textOf(wxTextCtrl* field) { return field->GetValue().utf8_string(); }

// A whole number above 0 from a "SIM Flux" field, or a failure naming it.
int countFrom(wxTextCtrl* field, const char* what) {
  // Both limits are accepted, and the range is checked before the cast to int.
  auto n = numberText::parseInt(textOf(field));
  if (!n || *n < 1 || *n > 10000)
    throw std::invalid_argument(fmt::format("{} must be a whole number from 1 to 10000, not '{}'.", what, textOf(field)));
  return int(*n);
}

}  // namespace

BaseSIMExperimentUI::BaseSIMExperimentUI(wxWindow* parent, const std::string& configKey, Kind kind)
    : ExperimentUI(parent, configKey, suffixOf(kind)), kind_(kind) {
  lights_ = depot().getHandlersOfType(LIGHT_TOGGLE);
  // The cast relies on every LIGHT_TOGGLE handler being a LightHandler. Lights of equal wavelength
  // keep the depot's order, which matters because the bleach texts are stored as a plain list
  // without light names.
  std::stable_sort(lights_.begin(), lights_.end(), [](auto& a, auto& b) {
    return std::static_pointer_cast<LightHandler>(a)->wavelength < std::static_pointer_cast<LightHandler>(b)->wavelength;
  });
  // The stored siCollectionOrder is an index into this sorted list, so adding or renaming an order
  // can shift what a saved number selects.
  for (const CollectionOrder& o : COLLECTION_ORDERS) orderNames_.emplace_back(o.name);
  std::sort(orderNames_.begin(), orderNames_.end());

  Value::List emptyTexts(lights_.size(), Value(""));
  Value::Map defaults{{Value("bleachCompensations"), Value(emptyTexts)}, {Value("siCollectionOrder"), Value(0)}};
  // Keys for one kind only get their defaults here; the unchecked lookups further down sit behind
  // the same kind tests.
  if (kind_ == Kind::SIM) defaults.set(Value("shouldOnlyDoOneAngle"), Value(false));
  if (kind_ == Kind::FLUX) {
    defaults.set(Value("numAngles"), Value("2"));
    defaults.set(Value("numPhases"), Value("50"));
  }
  Value::Map stored = storedSettings(defaults);
  // A list stored for another set of lights is no use: empty fields instead.
  Value::List texts = stored.find(Value("bleachCompensations"))->asList();
  // With three stored texts and four lights, for example, all four fields start blank.
  if (texts.size() != lights_.size()) texts = emptyTexts;

  auto* column = new wxBoxSizer(wxVERTICAL);
  if (kind_ == Kind::FLUX) {
    auto* counts = new wxFlexGridSizer(2, 2, 2, 10);
    // The cast depends on ControlType::TEXT producing a wxTextCtrl.
    phases_ = static_cast<wxTextCtrl*>(addLabeledInput(
        this, counts, wxID_ANY, "Number of phases", wxString::FromUTF8(stored.find(Value("numPhases"))->str()),
        wxDefaultSize, wxDefaultSize, true, 0, 3, nullptr, ControlType::TEXT, "How many phases do you want?"));
    angles_ = static_cast<wxTextCtrl*>(addLabeledInput(
        this, counts, wxID_ANY, "Number of angles", wxString::FromUTF8(stored.find(Value("numAngles"))->str()),
        wxDefaultSize, wxDefaultSize, true, 0, 3, nullptr, ControlType::TEXT, "How many angles do you want?"));
    column->Add(counts);
  }
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  if (kind_ == Kind::SIM) {
    oneAngle_ = new wxCheckBox(this, wxID_ANY, "Do only one angle");
    oneAngle_->SetValue(stored.find(Value("shouldOnlyDoOneAngle"))->truthy());
    row->Add(oneAngle_, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 10);
  }
  row->Add(new wxStaticText(this, wxID_ANY, "Exposure bleach compensation (%):"), 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 4);
  for (size_t i = 0; i < lights_.size(); ++i) {
    // A stored entry that is not a string is shown through its text form.
    auto* field = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(texts[i].isString() ? texts[i].asString() : texts[i].str()),
                                 wxDefaultPosition, wxSize(50, -1));
    field->SetToolTip(wxString::FromUTF8(lights_[i]->name));
    row->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(lights_[i]->name)), 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 2);
    row->Add(field, 0, wxRIGHT, 6);
    bleach_.push_back(field);
  }
  column->Add(row, 0, wxBOTTOM, 4);

  auto* orderRow = new wxBoxSizer(wxHORIZONTAL);
  orderRow->Add(new wxStaticText(this, wxID_ANY, "Collection order"), 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 4);
  order_ = new wxChoice(this, wxID_ANY);
  for (const std::string& name : orderNames_) order_->Append(wxString::FromUTF8(name));
  // An index outside the list falls back to the first name: with n names, n itself is already too
  // large.
  int index = int(stored.find(Value("siCollectionOrder"))->asDouble());
  order_->SetSelection(index >= 0 && index < int(orderNames_.size()) ? index : 0);
  order_->SetToolTip(
      "What order to change the angle, phase, and Z step of the experiment. E.g. for \"Angle, Phase, Z\" Angle will "
      "change most slowly and Z will change fastest.");
  orderRow->Add(order_);
  column->Add(orderRow);
  SetSizerAndFit(column);
}

// The optional keys follow the controls that exist. GetSelection() gives -1 when nothing is
// selected, which is stored as 0.
Value BaseSIMExperimentUI::getSettingsDict() {
  Value::List texts;
  for (wxTextCtrl* field : bleach_) texts.emplace_back(textOf(field));
  Value::Map out{{Value("bleachCompensations"), Value(texts)},
                 {Value("siCollectionOrder"), Value(std::max(0, order_->GetSelection()))}};
  if (oneAngle_) out.set(Value("shouldOnlyDoOneAngle"), Value(oneAngle_->GetValue()));
  if (phases_) out.set(Value("numPhases"), Value(textOf(phases_)));
  if (angles_) out.set(Value("numAngles"), Value(textOf(angles_)));
  return Value(out);
}

// Saving comes before countFrom() can throw, so a rejected count is still stored. The counts are
// read before the first params.set(), so a failure leaves params untouched.
void BaseSIMExperimentUI::augmentParams(Value::Map& params) {
  saveSettings();
  // The counts are 3 angles by 5 phases for SIM, 1 by 5 with the box ticked, 3 by 3 for the 2D
  // kind, and the fields' values for FLUX.
  int angles = 3, phases = 5;
  if (kind_ == Kind::SIM && oneAngle_->GetValue()) angles = 1;
  if (kind_ == Kind::SIM_2D) phases = 3;
  if (kind_ == Kind::FLUX) {
    phases = countFrom(phases_, "Number of phases");
    angles = countFrom(angles_, "Number of angles");
  }
  params.set(Value("numAngles"), Value(angles));
  params.set(Value("numPhases"), Value(phases));
  // The run receives the name, not the index, and so does not depend on the sorting.
  params.set(Value("collectionOrder"), Value(orderNames_.at(size_t(std::max(0, order_->GetSelection())))));
  auto handler = [](const char* name) {
    HandlerPtr h = depot().getHandlerWithName(name);
    return h ? h->asValue() : Value();
  };
  params.set(Value("angleHandler"), handler("SI angle"));
  params.set(Value("phaseHandler"), handler("SI phase"));
  params.set(Value("polarizerHandler"), handler("SI polarizer"));
  // A handler named "slm" of another device type is passed as None.
  HandlerPtr slm = depot().getHandlerWithName("slm");
  params.set(Value("slmHandler"), slm && slm->deviceType == EXECUTOR ? slm->asValue() : Value());
  Value::Map bleach;
  for (size_t i = 0; i < lights_.size(); ++i) {
    // Field i belongs to light i. A text of "5" becomes 0.05, and a value that parses as infinite
    // or not a number becomes 0.
    double percent = numberText::parseDouble(textOf(bleach_[i])).value_or(0);
    bleach.set(Value(lights_[i]->name), Value(std::isfinite(percent) ? 0.01 * percent : 0.0));
  }
  params.set(Value("bleachCompensations"), Value(bleach));
}

}  // namespace vantrel::gui
