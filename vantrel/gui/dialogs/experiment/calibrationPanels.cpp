/*
 * Builds the forms of two camera calibration experiments and turns what is typed there into
 * parameters. Each constructor asks storedSettings for a map, giving it defaults, and fills a grid
 * through addField and addBox, keeping the control pointers. From then on the controls hold the
 * state: getSettingsDict reads the fields back as raw text for storage, while augmentParams saves
 * first and then writes converted values under shorter keys. The settings keys must agree between
 * a constructor's defaults, its field calls and getSettingsDict.
 */
#include "vantrel/gui/dialogs/experiment/calibrationPanels.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "vantrel/experiment/offsetGainCorrection.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/util/numberText.h"

namespace vantrel::gui {
namespace {

const char* const HOW_MANY_EXPOSURES = "How many exposures to take for each exposure time.";
const char* const COSMIC_RAY_HELP =
    "If any pixels in an image are more than this many standard deviations from the median, then the image is "
    "discarded.";
const char* const PRESERVE_HELP = "Keep the raw data in addition to the averaged files.";

std::string textOf(wxTextCtrl* field) { return field->GetValue().utf8_string(); }

// Gives 0 for text that does not parse and for a number outside the 32-bit range, so the cast to
// int cannot overflow: "250" gives 250, while "3000000000" gives 0 instead of a wrapped value.
Value wholeNumber(wxTextCtrl* field) {
  auto v = numberText::parseInt(textOf(field));
  return v && *v >= INT32_MIN && *v <= INT32_MAX ? Value(int(*v)) : Value(0);
}

// Unlike wholeNumber this sets no range limit; text that does not parse gives 0 here too.
Value realNumber(wxTextCtrl* field) { return Value(numberText::parseDouble(textOf(field)).value_or(0)); }

// A labelled text field in one cell of the grid, with its help behind " (What is this?)".
wxTextCtrl* addField(wxWindow* parent, wxSizer* grid, const Value::Map& stored, const char* key, const char* label,
                     const wxValidator& validator, const char* help) {
  // The lookup is dereferenced unchecked and read as a string, so `stored` must hold `key` with a
  // text value. Numeric defaults therefore have to be given as text, "250" rather than 250.
  auto* text = new wxTextCtrl(parent, wxID_ANY, wxString::FromUTF8(stored.find(Value(key))->asString()),
                              wxDefaultPosition, wxSize(60, -1), 0, validator, label);
  addLabeledInput(parent, grid, wxID_ANY, label, {}, wxDefaultSize, wxDefaultSize, true, 0, 3, text,
                  ControlType::TEXT, wxString::FromUTF8(help));
  return text;
}

wxCheckBox* addBox(wxWindow* parent, wxSizer* grid, const Value::Map& stored, const char* key) {
  auto* box = new wxCheckBox(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                             "Preserve intermediary files");
  // The key must be present here too, but truthy() does not need a text, so the default can be a
  // plain bool.
  box->SetValue(stored.find(Value(key))->truthy());
  addLabeledInput(parent, grid, wxID_ANY, "Preserve intermediary files", {}, wxDefaultSize, wxDefaultSize, true, 0,
                  3, box, ControlType::CHECKBOX, PRESERVE_HELP);
  return box;
}

}  // namespace

OffsetGainPanel::OffsetGainPanel(wxWindow* parent, const std::string& configKey)
    : ExperimentUI(parent, configKey, "offsetGainExperimentSettings") {
  // Each key looked up below needs its entry here. A new field also needs one in getSettingsDict,
  // or its text is not saved.
  Value::Map stored = storedSettings(Value::Map{{Value("correctionNumExposures"), Value("250")},
                                                {Value("correctionNumCollections"), Value("5")},
                                                {Value("correctionExposureMultiplier"), Value("2")},
                                                {Value("correctionMaxIntensity"), Value("5000")},
                                                {Value("correctionCosmicRayThreshold"), Value("10")},
                                                {Value("correctionShouldPreserveIntermediaryFiles"), Value(false)}});
  // Three rows of two cells hold the five text fields and the check box, filled row by row in the
  // order of the calls below.
  auto* grid = new wxFlexGridSizer(3, 2, 2, 2);
  numExposures_ = addField(this, grid, stored, "correctionNumExposures", "Number of exposures", INTVALIDATOR,
                           HOW_MANY_EXPOSURES);
  numCollections_ = addField(this, grid, stored, "correctionNumCollections", "Number of collections", INTVALIDATOR,
                             "Maximum number of exposure times to collect data for.");
  exposureMultiplier_ =
      addField(this, grid, stored, "correctionExposureMultiplier", "Exposure multiplier", FLOATVALIDATOR,
               "Multiplicative factor that governs how quickly we increase exposure time for measuring the "
               "camera's response.");
  maxIntensity_ = addField(this, grid, stored, "correctionMaxIntensity", "Max intensity", INTVALIDATOR,
                           "Any images above this value are discarded; if we complete imaging and no images "
                           "are left for a camera, that camera takes no further exposures.");
  cosmicRayThreshold_ = addField(this, grid, stored, "correctionCosmicRayThreshold", "Cosmic ray threshold",
                                 FLOATVALIDATOR, COSMIC_RAY_HELP);
  preserve_ = addBox(this, grid, stored, "correctionShouldPreserveIntermediaryFiles");
  SetSizerAndFit(grid);
}

// Returns the numbers as typed, not as parsed, so an entry that wholeNumber would turn into 0 is
// still stored as it stands.
Value OffsetGainPanel::getSettingsDict() {
  return Value(Value::Map{{Value("correctionNumExposures"), Value(textOf(numExposures_))},
                          {Value("correctionNumCollections"), Value(textOf(numCollections_))},
                          {Value("correctionExposureMultiplier"), Value(textOf(exposureMultiplier_))},
                          {Value("correctionMaxIntensity"), Value(textOf(maxIntensity_))},
                          {Value("correctionCosmicRayThreshold"), Value(textOf(cosmicRayThreshold_))},
                          {Value("correctionShouldPreserveIntermediaryFiles"), Value(preserve_->GetValue())}});
}

// Saves before converting, then stores each value without the "correction" prefix. With the
// default texts, correctionNumExposures "250" becomes numExposures 250, an int, and
// correctionExposureMultiplier "2" becomes exposureMultiplier 2.0.
void OffsetGainPanel::augmentParams(Value::Map& params) {
  saveSettings();
  params.set(Value("numExposures"), wholeNumber(numExposures_));
  params.set(Value("numCollections"), wholeNumber(numCollections_));
  params.set(Value("exposureMultiplier"), realNumber(exposureMultiplier_));
  params.set(Value("maxIntensity"), wholeNumber(maxIntensity_));
  params.set(Value("cosmicRayThreshold"), realNumber(cosmicRayThreshold_));
  params.set(Value("shouldPreserveIntermediaryFiles"), Value(preserve_->GetValue()));
}

ResponseMapPanel::ResponseMapPanel(wxWindow* parent, const std::string& configKey)
    : ExperimentUI(parent, configKey, "responseMapExperimentSettings") {
  // The exposure times are stored as one comma-separated text, which is split only in
  // augmentParams.
  Value::Map stored = storedSettings(Value::Map{{Value("responseMapNumExposures"), Value("250")},
                                                {Value("responseMapExposureTimes"), Value("1,2,3,4,5")},
                                                {Value("responseMapCosmicRayThreshold"), Value("10")},
                                                {Value("responseMapShouldPreserveIntermediaryFiles"), Value(false)}});
  auto* grid = new wxFlexGridSizer(2, 2, 2, 2);
  numExposures_ = addField(this, grid, stored, "responseMapNumExposures", "Number of exposures", INTVALIDATOR,
                           HOW_MANY_EXPOSURES);
  exposureTimes_ = addField(this, grid, stored, "responseMapExposureTimes", "Exposure times", CSVVALIDATOR,
                            "Comma-separated list of exposure times at which to collect data.");
  // Wider than the 60 pixels that addField gives, as this field holds a whole list. It has to be
  // set before SetSizerAndFit, which sizes the panel from the minimum sizes.
  exposureTimes_->SetMinSize(wxSize(120, -1));
  // Read as a real number like the offset/gain threshold: a fraction must not silently become 0,
  // which would reject every image.
  cosmicRayThreshold_ = addField(this, grid, stored, "responseMapCosmicRayThreshold", "Cosmic ray threshold",
                                 FLOATVALIDATOR, COSMIC_RAY_HELP);
  preserve_ = addBox(this, grid, stored, "responseMapShouldPreserveIntermediaryFiles");
  SetSizerAndFit(grid);
}

Value ResponseMapPanel::getSettingsDict() {
  return Value(Value::Map{{Value("responseMapNumExposures"), Value(textOf(numExposures_))},
                          {Value("responseMapExposureTimes"), Value(textOf(exposureTimes_))},
                          {Value("responseMapCosmicRayThreshold"), Value(textOf(cosmicRayThreshold_))},
                          {Value("responseMapShouldPreserveIntermediaryFiles"), Value(preserve_->GetValue())}});
}

// Saving comes first, so the typed list is stored even when splitting it throws. After such a
// throw `params` already holds numExposures but none of the later entries, so the caller must not
// use the map.
void ResponseMapPanel::augmentParams(Value::Map& params) {
  saveSettings();
  params.set(Value("numExposures"), wholeNumber(numExposures_));
  // The same reading of the list as scripts get.
  Value::Map text{{Value("exposureTimes"), Value(textOf(exposureTimes_))}};
  Value::List times;
  // The default text "1,2,3,4,5" gives a list of five real numbers, 1.0 to 5.0.
  for (double t : calibration::responseMapSettings(text).exposureTimes) times.push_back(Value(t));
  params.set(Value("exposureTimes"), Value(std::move(times)));
  params.set(Value("cosmicRayThreshold"), realNumber(cosmicRayThreshold_));
  params.set(Value("shouldPreserveIntermediaryFiles"), Value(preserve_->GetValue()));
}

}  // namespace vantrel::gui
