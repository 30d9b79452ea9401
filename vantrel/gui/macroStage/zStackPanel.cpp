/*
 * Keeps a stack's top and bottom as two numbers, in step with two text fields, and moves the stage
 * to them. The save buttons take the current Z, show it and write it to the user settings, while
 * typing in a field passes through readFields and changes only the numbers held here. The move
 * buttons hand those numbers to moveZCheckMoverLimits. Other code reads the pair through
 * getBottomAndTop, which asks the panel built last and falls back on the settings when there is
 * none.
 */
#include "vantrel/gui/macroStage/zStackPanel.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "vantrel/gui/guiUtils.h"
#include "vantrel/interfaces/limitedZMove.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/ini.h"
#include "vantrel/util/numberText.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {

namespace {

constexpr const char* TOP_KEY = "savedTop";
constexpr const char* BOTTOM_KEY = "savedBottom";
constexpr double DEFAULT_TOP = 3010;
constexpr double DEFAULT_BOTTOM = 3000;

// Does not own the panel, which belongs to its wx parent. The constructor sets it last, once the
// values are loaded and the controls exist.
ZStackPanel* thePanel = nullptr;

// A stored value of the wrong kind is reported and the default used instead.
double storedNumber(const char* key, double fallback) {
  Value stored = userConfig::getValue(key, Value(fallback));
  // The separate bool test keeps a stored true or false from being taken as a number of
  // micrometres.
  if (stored.isNumber() && !stored.isBool() && std::isfinite(stored.asDouble())) return stored.asDouble();
  userConfig::warnUnfit(key, stored, "a number of micrometres");
  return fallback;
}

// Empty when the text does not parse or the number is not finite; the caller decides what to keep.
// Nothing is reported, since this runs on each edit and half-typed text is normal.
std::optional<double> fieldNumber(const wxTextCtrl* field) {
  try {
    double v = parseIniFloat(numberText::trim(std::string(field->GetValue().utf8_string())));
    if (std::isfinite(v)) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}


double summedZ() { return stageMover::get().getPositionForAxis(2); }

}  // namespace

ZStackPanel::ZStackPanel(wxWindow* parent) : wxPanel(parent) {
  savedTop_ = storedNumber(TOP_KEY, DEFAULT_TOP);
  savedBottom_ = storedNumber(BOTTOM_KEY, DEFAULT_BOTTOM);

  auto* box = new wxStaticBoxSizer(wxVERTICAL, this);
  wxWindow* area = box->GetStaticBox();
  // The grid fills row by row, so the order of the Add calls below is the layout: top, height,
  // bottom.
  auto* grid = new wxFlexGridSizer(3, 3, 2, 2);
  wxFont fixed(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE));
  auto makeButton = [&](const char* label, const char* what, std::function<void()> job, wxSize size = wxDefaultSize) {
    auto* b = new wxButton(area, wxID_ANY, label, wxDefaultPosition, size);
    b->Bind(wxEVT_BUTTON, guarded(what, std::move(job)));
    return b;
  };
  auto makeField = [&] {
    auto* f = new wxTextCtrl(area, wxID_ANY, "", wxDefaultPosition, wxSize(60, -1), wxTE_RIGHT);
    f->SetFont(fixed);
    // 60 pixels, unless the theme's padding would then cut off a value such as "10000.0".
    f->SetMinSize(wxSize(std::max(60, f->GetSizeFromTextSize(f->GetTextExtent("10000.0")).x), -1));
    // readFields uses both fields, so no text event may arrive before the second one is made.
    // Binding after creation and filling the fields with ChangeValue see to that.
    f->Bind(wxEVT_TEXT, guarded("Z stack field", [this] { readFields(); }));
    return f;
  };
  grid->Add(makeButton("Save top", "Save top", [this] { saveTop(); }, wxSize(75, -1)));
  topField_ = makeField();
  grid->Add(topField_);
  grid->Add(makeButton("Go to top", "Go to top", [this] { goToTop(); }));
  grid->Add(new wxStaticText(area, wxID_ANY, wxString::FromUTF8("z-height (μm):")), 0, wxALIGN_CENTER_VERTICAL);
  heightLabel_ = new wxStaticText(area, wxID_ANY, "", wxDefaultPosition, wxSize(60, -1));
  heightLabel_->SetFont(fixed);
  grid->Add(heightLabel_, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(makeButton("Go to center", "Go to center", [this] { goToCenter(); }));
  grid->Add(makeButton("Save bottom", "Save bottom", [this] { saveBottom(); }));
  bottomField_ = makeField();
  grid->Add(bottomField_);
  grid->Add(makeButton("Go to bottom", "Go to bottom", [this] { goToBottom(); }));
  box->Add(grid);
  SetSizerAndFit(box);
  showValues();
  thePanel = this;
}

ZStackPanel::~ZStackPanel() {
  // When a newer panel has taken over, destroying the older one must leave the pointer alone.
  if (thePanel == this) thePanel = nullptr;
}

wxButton* ZStackPanel::button(const wxString& label) const {
  // Searches depth first, because the buttons are children of the static box and not of the panel
  // itself. The first button with exactly this label wins; without a match the result is null.
  std::function<wxButton*(const wxWindow*)> find = [&](const wxWindow* w) -> wxButton* {
    for (wxWindow* child : w->GetChildren()) {
      if (auto* b = dynamic_cast<wxButton*>(child); b && b->GetLabel() == label) return b;
      if (auto* b = find(child)) return b;
    }
    return nullptr;
  };
  return find(this);
}

void ZStackPanel::showValues() {
  // ChangeValue: showing a value is not an edit.
  topField_->ChangeValue(fmt::format("{:.1f}", savedTop_));
  bottomField_->ChangeValue(fmt::format("{:.1f}", savedBottom_));
  showHeight();
}

// Uses the numbers held, not the rounded texts: top 3010.27 and bottom 3000.04 show as 3010.3 and
// 3000.0, with a height of 10.23. It is negative when the top lies below the bottom.
void ZStackPanel::showHeight() { heightLabel_->SetLabel(fmt::format("{:.2f}", savedTop_ - savedBottom_)); }

void ZStackPanel::saveTop() {
  savedTop_ = summedZ();
  // Rewrites both fields, so unreadable text left in the other one is replaced by its last good
  // value.
  showValues();
  userConfig::setValue(TOP_KEY, Value(savedTop_));
}

void ZStackPanel::saveBottom() {
  savedBottom_ = summedZ();
  showValues();
  userConfig::setValue(BOTTOM_KEY, Value(savedBottom_));
}

void ZStackPanel::readFields() {
  auto bottom = fieldNumber(bottomField_);
  auto top = fieldNumber(topField_);
  // Both numbers change together or not at all, so the height label always matches the pair held.
  if (!bottom || !top) return;
  savedBottom_ = *bottom;
  savedTop_ = *top;
  showHeight();
}

void ZStackPanel::goToTop() { moveZCheckMoverLimits(savedTop_); }
void ZStackPanel::goToBottom() { moveZCheckMoverLimits(savedBottom_); }
// Halfway between the two, whichever is higher: 3000 and 3010 give 3005.
void ZStackPanel::goToCenter() { moveZCheckMoverLimits(savedBottom_ + (savedTop_ - savedBottom_) / 2); }

ZStackPanel* createSaveTopBottomPanel(wxWindow* parent) { return new ZStackPanel(parent); }

std::pair<double, double> getBottomAndTop() {
  if (thePanel) return {thePanel->savedBottom(), thePanel->savedTop()};
  // Bottom comes first in the pair, the reverse of the order on the panel.
  return {storedNumber(BOTTOM_KEY, DEFAULT_BOTTOM), storedNumber(TOP_KEY, DEFAULT_TOP)};
}

}  // namespace vantrel::gui
