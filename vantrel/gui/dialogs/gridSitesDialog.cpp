/*
 * Turns five text fields into a grid of sites saved with the stage mover. The dialog is modeless
 * and destroys itself on Cancel, on close, or once markSites() returns true; a false return leaves
 * it open so that the entries can be corrected. markSites() stores the raw texts, which the next
 * dialog shows as its starting values, then parses them, works out the grid's start from the stage
 * position and saves one site per computed position.
 */
#include "vantrel/gui/dialogs/gridSitesDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fmt/format.h>

#include "vantrel/depot.h"
#include "vantrel/gui/messages.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/interfaces/siteGrid.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/numberText.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {

namespace {
constexpr const char* SETTING = "gridSitesDialog";
// KEYS, DEFAULTS, LABELS and fields_ share one index per field. markSites() also relies on the
// order: 0 and 1 are parsed as whole numbers, 2 to 4 as doubles.
const std::array<const char*, 5> KEYS = {"numRows", "numColumns", "imageWidth", "imageHeight", "markerSize"};
const std::array<const char*, 5> DEFAULTS = {"10", "10", "512", "512", "25"};
const std::array<const char*, 5> LABELS = {"Number of rows:", "Number of columns:", "Horizontal spacing (pixels):",
                                           "Vertical spacing (pixels):", "Marker size (default 25):"};

// The stored text of one field, when the setting holds a text there.
wxString storedText(const Value& stored, size_t i) {
  // A missing key or an entry that is not text falls back to that field's default alone; a setting
  // that is not a map gives the default for each field.
  if (stored.isMap())
    if (const Value* v = stored.get(KEYS[i]); v && v->isString()) return wxString::FromUTF8(v->asString());
  return DEFAULTS[i];
}
}  // namespace

GridSitesDialog::GridSitesDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Place a Grid of Sites", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
  showError = [this](const std::string& text) { showMessage(text, this); };
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY, "The upper-left corner of the grid will be at the current stage position."),
             0, wxALL, 5);
  Value stored = userConfig::getValue(SETTING, Value());
  for (size_t i = 0; i < KEYS.size(); ++i)
    fields_[i] = static_cast<wxTextCtrl*>(
        addLabeledInput(this, sizer, wxID_ANY, LABELS[i], storedText(stored, i), wxSize(70, -1), wxSize(200, -1)));
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
  cancel->SetToolTip("Close this window");
  auto* mark = new wxButton(this, wxID_OK, "Mark sites");
  buttons->Add(cancel, 0, wxALL, 5);
  buttons->Add(mark, 0, wxALL, 5);
  sizer->Add(buttons, 0, wxALIGN_CENTRE | wxALL, 5);
  SetSizerAndFit(sizer);
  // For a modeless dialog the standard handling of these button ids only hides the window, so both
  // buttons get their own handlers that destroy it.
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); });
  mark->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (markSites()) Destroy();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
}

bool GridSitesDialog::markSites() {
  Value::Map texts;
  for (size_t i = 0; i < KEYS.size(); ++i) texts.set(KEYS[i], Value(fields_[i]->GetValue().utf8_string()));
  // Stored before any check, so an entry that is refused below is still remembered for the next
  // dialog.
  userConfig::setValue(SETTING, Value(texts));
  auto number = [&](size_t i) -> std::optional<double> { return numberText::parseDouble(fields_[i]->GetValue().utf8_string()); };
  auto whole = [&](size_t i) -> std::optional<long long> { return numberText::parseInt(fields_[i]->GetValue().utf8_string()); };
  auto rows = whole(0), columns = whole(1);
  auto horizontal = number(2), vertical = number(3), marker = number(4);
  // Every field is checked before any value is used, which is what makes the dereferences of the
  // optionals further down valid. The first bad field is the one named.
  for (size_t i = 0; i < KEYS.size(); ++i) {
    bool bad = i < 2 ? !whole(i) : !number(i);
    if (bad) {
      showError(fmt::format("Invalid value for {}", LABELS[i]));
      return false;
    }
  }
  // get() is reached only past this check; without a stage mover no site is saved and the dialog
  // stays open.
  if (!stageMover::exists()) return false;
  // Without an objective handler the pixel size stays 1 and no offset is taken off.
  double pixelSize = 1;
  std::array<double, 3> offset{0, 0, 0};
  if (auto objective = firstObjectiveHandler()) {
    pixelSize = objective->getPixelSize();
    offset = objective->getOffset();
  }
  // Sites are kept in sample coordinates, as "Mark site" keeps them: without taking the
  // objective's offset off, the grid would start that offset away from where the stage is.
  std::array<double, 3> start = stageMover::get().getPosition();
  // With the stage at (1000, 500, 20) and an offset of (100, 0, 5), the grid starts at (900, 500,
  // 15).
  for (int axis = 0; axis < 3; ++axis) start[size_t(axis)] -= offset[size_t(axis)];
  std::vector<std::array<double, 3>> positions;
  // The whole grid is computed before the first site is saved, so an exception here leaves no
  // partial grid behind.
  try {
    // The cap keeps a huge count from wrapping in the cast to int: 4294967297 would otherwise
    // typically turn into 1.
    positions = gridSitePositions(start, pixelSize, int(std::min(*rows, 1000000LL)),
                                  int(std::min(*columns, 1000000LL)), *horizontal, *vertical);
  } catch (const std::exception& e) {
    showError(e.what());
    return false;
  }
  for (auto& p : positions) {
    Site site(p, std::nullopt);
    site.size = *marker;
    stageMover::get().saveSite(site);
  }
  return true;
}

// The dialog deletes itself when it is closed, so the returned pointer must not be used after
// that.
GridSitesDialog* showGridSitesDialog(wxWindow* parent) {
  auto* dialog = new GridSitesDialog(parent);
  dialog->Show();
  dialog->SetFocus();
  return dialog;
}

}  // namespace vantrel::gui
