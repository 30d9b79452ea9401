/*
 * Builds one row of controls per light source and keeps that light's list of on-intervals in the
 * row itself. The row buttons change the list through addFromFields(), deleteLast() and clear(),
 * each of which ends in refresh() so that the read-only text follows the data. Settings are read
 * from the interval lists and the checkboxes, never from the displayed text. What
 * getSettingsDict() returns has the same shape as what the constructor reads back, so the two must
 * change together.
 */
#include "vantrel/gui/dialogs/experiment/optoPanel.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "vantrel/depot.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/util/numberText.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {
namespace {

const Value SEQUENCES("lightToSequence");
const Value FLAGS("lightToIsOnDuringAcquisition");

// Each interval becomes a two-element list, the only shape the constructor accepts when it loads
// the settings again.
Value asStored(const std::vector<OptoInterval>& sequence) {
  Value::List list;
  for (auto& [start, stop] : sequence) list.push_back(Value::list({start, stop}));
  return Value(list);
}

// A blank start is therefore usable: with "2.5" as the end it gives the interval (0, 2.5).
double fieldValue(wxTextCtrl* field) { return numberText::parseDouble(field->GetValue().utf8_string()).value_or(0); }

}  // namespace

OptoPanel::OptoPanel(wxWindow* parent, const std::string& configKey)
    : ExperimentUI(parent, configKey, "optoExampleSettings") {
  // Both keys get an empty map as default, because the two lookups below are dereferenced without
  // a check.
  Value::Map stored = storedSettings(Value::Map{{SEQUENCES, Value(Value::Map{})}, {FLAGS, Value(Value::Map{})}});
  const Value& storedSequences = *stored.find(SEQUENCES);
  const Value& storedFlags = *stored.find(FLAGS);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY, "Opto light exposure sequences:"));
  auto* grid = new wxFlexGridSizer(8);
  const int widths[8] = {60, 80, 80, 200, 40, 40, 80, 200};
  const char* headings[8] = {"Light", "", "", "Sequence", "Start", "End", "", "On during acquisition"};
  for (int i = 0; i < 8; ++i)
    grid->Add(new wxStaticText(this, wxID_ANY, headings[i], wxDefaultPosition, wxSize(widths[i], -1)));

  for (auto& handler : depot().getHandlersOfType(LIGHT_TOGGLE)) {
    Row row;
    row.light = handler->name;
    // Tidy whatever was stored through the same merge as the "Add" button.
    if (const Value* list = storedSequences.get(Value(row.light)); list && list->isSequence()) {
      for (auto& pair : list->asList()) {
        // An unfit entry, such as a list of three numbers, is reported and skipped while the rest
        // of the light's list still loads.
        if (pair.isSequence() && pair.size() == 2 && pair[0].isNumber() && pair[1].isNumber())
          row.sequence = addOptoInterval(row.sequence, {pair[0].asDouble(), pair[1].asDouble()});
        else
          userConfig::warnUnfit(settingsKey(), pair, "a pair (start, end)", row.light);
      }
    }
    const Value* flag = storedFlags.get(Value(row.light));
    // This is the position the row will take at push_back. The button handlers capture the index
    // and not a Row pointer, since rows_ may move its elements as it grows.
    const size_t index = rows_.size();
    const wxString name = wxString::FromUTF8(row.light);

    grid->Add(new wxStaticText(this, wxID_ANY, name + ": ", wxDefaultPosition, wxSize(widths[0], -1)));
    row.clearButton = new wxButton(this, wxID_ANY, "Clear", wxDefaultPosition, wxSize(widths[1], -1));
    row.clearButton->Bind(wxEVT_BUTTON, [this, index](wxCommandEvent&) { clear(index); });
    grid->Add(row.clearButton);
    row.deleteLastButton = new wxButton(this, wxID_ANY, "Delete last", wxDefaultPosition, wxSize(widths[2], -1));
    row.deleteLastButton->Bind(wxEVT_BUTTON, [this, index](wxCommandEvent&) { deleteLast(index); });
    grid->Add(row.deleteLastButton);
    row.sequenceText =
        new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(widths[3], -1), wxTE_READONLY);
    grid->Add(row.sequenceText);
    row.startField = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(widths[4], -1), 0,
                                    FLOATVALIDATOR, "start for " + name);
    // Both fields start out blank, and fieldValue() reads a blank as 0.
    setAllowEmpty(row.startField, true);
    grid->Add(row.startField);
    row.stopField = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(widths[5], -1), 0,
                                   FLOATVALIDATOR, "end for " + name);
    setAllowEmpty(row.stopField, true);
    grid->Add(row.stopField);
    row.addButton = new wxButton(this, wxID_ANY, "Add", wxDefaultPosition, wxSize(widths[6], -1));
    row.addButton->Bind(wxEVT_BUTTON, [this, index](wxCommandEvent&) { addFromFields(index); });
    grid->Add(row.addButton);
    row.onDuringAcquisition = new wxCheckBox(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(widths[7], -1));
    row.onDuringAcquisition->SetValue(flag && flag->truthy());
    grid->Add(row.onDuringAcquisition);

    // The local row is moved from here, so refresh() has to work on the stored element.
    rows_.push_back(std::move(row));
    refresh(rows_.back());
  }
  sizer->Add(grid);
  SetSizerAndFit(sizer);
}

// The fields keep their text afterwards. An index outside rows_ throws from at(), here and in the
// two methods below.
void OptoPanel::addFromFields(size_t index) {
  Row& row = rows_.at(index);
  row.sequence = addOptoInterval(row.sequence, {fieldValue(row.startField), fieldValue(row.stopField)});
  refresh(row);
}

// Takes the interval at the end of the list as addOptoInterval() left it; an empty list stays
// empty.
void OptoPanel::deleteLast(size_t index) {
  Row& row = rows_.at(index);
  if (!row.sequence.empty()) row.sequence.pop_back();
  refresh(row);
}

void OptoPanel::clear(size_t index) {
  Row& row = rows_.at(index);
  row.sequence.clear();
  refresh(row);
}

// Rounds for display only: (1.5, 3) shows as "(1.50, 3.00)" while the row keeps full precision.
// ChangeValue() sets the text without sending a text event.
void OptoPanel::refresh(Row& row) {
  std::string text;
  for (auto& [start, stop] : row.sequence)
    text += (text.empty() ? "" : ", ") + fmt::format("({:.2f}, {:.2f})", start, stop);
  row.sequenceText->ChangeValue(wxString::FromUTF8(text));
}

// Built from the rows alone, so a stored light that has no row now is absent from the result.
Value OptoPanel::getSettingsDict() {
  Value::Map sequences, flags;
  for (auto& row : rows_) {
    sequences.set(Value(row.light), asStored(row.sequence));
    flags.set(Value(row.light), row.onDuringAcquisition->GetValue());
  }
  return Value(Value::Map{{SEQUENCES, Value(sequences)}, {FLAGS, Value(flags)}});
}

// One snapshot serves both the saved settings and the parameters, so a run gets exactly what was
// stored.
void OptoPanel::augmentParams(Value::Map& params) {
  Value settings = getSettingsDict();
  saveSettings(settings);
  params.set(SEQUENCES, *settings.get(SEQUENCES));
  params.set(FLAGS, *settings.get(FLAGS));
}

}  // namespace vantrel::gui
