/*
 * Keeps an ordered list of (interval, repeats) pairs that the user extends and shortens at its
 * end. The constructor fills the list from the stored settings, the buttons change it, and
 * refresh() redraws the read-only text from it, so the list and not the text is what counts.
 * augmentParams() and getSettingsDict() both turn the list into the same nested Value, which is
 * also the shape the constructor reads back.
 */
#include "vantrel/gui/dialogs/experiment/stutteredZStackPanel.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <climits>

#include "vantrel/gui/guiUtils.h"
#include "vantrel/util/numberText.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {
namespace {

// Gives a list of two-element lists: (0.5, 10) and (2, 3) become [[0.5, 10], [2, 3]], and an empty
// sequence becomes an empty list.
Value asStored(const std::vector<std::pair<double, int>>& rates) {
  Value::List list;
  for (auto& [interval, reps] : rates) list.push_back(Value::list({interval, reps}));
  return Value(list);
}

}  // namespace

StutteredZStackPanel::StutteredZStackPanel(wxWindow* parent, const std::string& configKey)
    : ExperimentUI(parent, configKey, "StutteredZStackSettings") {
  // The result of find() below is dereferenced unchecked, so this map must hold "sampleRates"; the
  // argument names it with an empty list.
  Value::Map stored = storedSettings(Value::Map{{Value("sampleRates"), Value(Value::List{})}});
  // An entry that is not a pair of numbers is reported and skipped, while the others keep their
  // order. Repeats are truncated to int, so 3.7 loads as 3.
  for (auto& pair : stored.find(Value("sampleRates"))->asList())
    if (pair.isSequence() && pair.size() == 2 && pair[0].isNumber() && pair[1].isNumber())
      sampleRates_.emplace_back(pair[0].asDouble(), int(pair[1].asDouble()));
    else
      userConfig::warnUnfit(settingsKey(), pair, "a pair (interval, repeats)", "sampleRates");

  auto* grid = new wxFlexGridSizer(2, 6, 2, 2);
  grid->AddSpacer(0);
  grid->AddSpacer(0);
  grid->Add(new wxStaticText(this, wxID_ANY, "Sampling sequence"));
  grid->Add(new wxStaticText(this, wxID_ANY, "Interval (s)"));
  grid->Add(new wxStaticText(this, wxID_ANY, "Reps"));
  grid->AddSpacer(0);

  clearButton_ = new wxButton(this, wxID_ANY, "Clear");
  clearButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { clear(); });
  grid->Add(clearButton_);
  deleteLastButton_ = new wxButton(this, wxID_ANY, "Delete last");
  deleteLastButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { deleteLast(); });
  grid->Add(deleteLastButton_);
  sequenceText_ = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(200, -1), wxTE_READONLY);
  grid->Add(sequenceText_);
  intervalField_ = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(60, -1), 0, FLOATVALIDATOR,
                                  "Interval (s)");
  setAllowEmpty(intervalField_, true);
  grid->Add(intervalField_);
  repsField_ =
      new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(60, -1), 0, INTVALIDATOR, "Reps");
  setAllowEmpty(repsField_, true);
  grid->Add(repsField_);
  addButton_ = new wxButton(this, wxID_ANY, "Add");
  addButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { addFromFields(); });
  grid->Add(addButton_);

  SetSizerAndFit(grid);
  refresh();
}

bool StutteredZStackPanel::addFromFields() {
  auto interval = numberText::parseDouble(intervalField_->GetValue().utf8_string());
  auto reps = numberText::parseInt(repsField_->GetValue().utf8_string());
  // A whole number outside the range of int is treated like text that does not parse, because the
  // cast below would change its value.
  if (reps && (*reps < INT_MIN || *reps > INT_MAX)) reps.reset();
  // The interval comes first and the first bad field returns, so when both are wrong only the
  // interval is reported.
  for (auto [field, ok] : {std::pair{intervalField_, bool(interval)}, std::pair{repsField_, bool(reps)}}) {
    if (ok) continue;
    bool empty = numberText::trim(field->GetValue().utf8_string()).empty();
    // The event is queued, so its handler runs after this method has returned; wx takes ownership
    // of it.
    field->GetEventHandler()->QueueEvent(new VantrelValidationErrorEvent(field, empty));
    return false;
  }
  sampleRates_.emplace_back(*interval, int(*reps));
  intervalField_->Clear();
  repsField_->Clear();
  refresh();
  return true;
}

void StutteredZStackPanel::deleteLast() {
  // pop_back() on an empty vector is undefined, and the button can be pressed with nothing left to
  // delete.
  if (!sampleRates_.empty()) sampleRates_.pop_back();
  refresh();
}

void StutteredZStackPanel::clear() {
  sampleRates_.clear();
  refresh();
}

void StutteredZStackPanel::refresh() {
  std::string text;
  // The pairs (0.5, 10) and (2, 3) show as "(0.50, 10), (2.00, 3)". Only the text is rounded; the
  // list keeps the full interval.
  for (auto& [interval, reps] : sampleRates_)
    text += (text.empty() ? "" : ", ") + fmt::format("({:.2f}, {})", interval, reps);
  sequenceText_->ChangeValue(wxString::FromUTF8(text));
}

void StutteredZStackPanel::augmentParams(Value::Map& params) {
  // Collecting the parameters also saves the settings, so the sequence is stored whenever it is
  // used.
  saveSettings();
  params.set(Value("sampleRates"), asStored(sampleRates_));
}

Value StutteredZStackPanel::getSettingsDict() {
  return Value(Value::Map{{Value("sampleRates"), asStored(sampleRates_)}});
}

}  // namespace vantrel::gui
