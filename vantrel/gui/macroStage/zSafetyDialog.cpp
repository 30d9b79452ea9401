/*
 * Lets the user type or pick the lowest Z the stage may move to and passes it to the stage mover.
 * One dialog serves the whole process: showDialog makes it on the first call and afterwards brings
 * the same one forward. The preset buttons only fill the field; the value reaches the stage in
 * apply. Cancel and a successful apply hide the dialog rather than destroy it, so its controls
 * live on for the next showing.
 */
#include "vantrel/gui/macroStage/zSafetyDialog.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "vantrel/events.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/ini.h"
#include "vantrel/util/numberText.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

constexpr int Z_AXIS = 2;
// Does not own the dialog. wx destroys it along with its parent, and the destructor then clears
// this pointer so that the next showDialog builds a new one.
ZSafetyDialog* theDialog = nullptr;


}  // namespace

ZSafetyDialog::ZSafetyDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Set Z motion minimum", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY, "Set the minimum altitude the stage is allowed\nto move to."), 0,
             wxALL, 5);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  // 150 and 70 pixels wide, or wider where the font would otherwise cut the text off.
  auto* label = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("Stage Z minimum (μm):"));
  label->SetMinSize(wxSize(std::max(150, label->GetBestSize().x), -1));
  row->Add(label, 0, wxALIGN_CENTER_VERTICAL);
  // The limits come as a pair with the minimum first. It is read here, at construction, and
  // showDialog does not read it again.
  double current = stageMover::get().getSoftLimitsForAxis(Z_AXIS).first;
  field_ = new wxTextCtrl(this, wxID_ANY, fmt::format("{:.1f}", current), wxDefaultPosition, wxSize(70, -1),
                          wxTE_RIGHT);
  field_->SetMinSize(wxSize(std::max(70, field_->GetSizeFromTextSize(field_->GetTextExtent("10000.0")).x), -1));
  row->Add(field_);
  sizer->Add(row, 0, wxALL, 5);

  auto* presets = new wxBoxSizer(wxHORIZONTAL);
  auto* slide = new wxButton(this, wxID_ANY, "Slide");
  slide->SetToolTip("Set the safety to a good value for slide experiments");
  // Presets go through the field, so the user can still adjust or cancel the value before applying
  // it.
  slide->Bind(wxEVT_BUTTON, guarded("Slide preset", [this] { usePreset(SLIDE_SAFETY); }));
  auto* dish = new wxButton(this, wxID_ANY, "Dish");
  dish->SetToolTip("Set the safety to a good value for dish experiments");
  dish->Bind(wxEVT_BUTTON, guarded("Dish preset", [this] { usePreset(DISH_SAFETY); }));
  presets->Add(slide, 0, wxALL, 2);
  presets->Add(dish, 0, wxALL, 2);
  sizer->Add(presets, 0, wxALIGN_CENTER);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
  cancel->SetToolTip("Close this window");
  // Hiding keeps theDialog valid; the text in the field stays as it is.
  cancel->Bind(wxEVT_BUTTON, guarded("Z safety cancel", [this] { Hide(); }));
  auto* applyButton = new wxButton(this, wxID_OK, "Apply");
  applyButton->SetToolTip("Apply the chosen safety min");
  applyButton->Bind(wxEVT_BUTTON, guarded("Z safety apply", [this] { apply(); }));
  buttons->Add(cancel, 0, wxALL, 2);
  buttons->Add(applyButton, 0, wxALL, 2);
  sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 3);
  SetSizerAndFit(sizer);
}

ZSafetyDialog::~ZSafetyDialog() {
  // The comparison keeps the destruction of some other instance from clearing the pointer to the
  // shared one.
  if (theDialog == this) theDialog = nullptr;
}

// One decimal, as in the constructor: the slide preset appears as "7300.0".
void ZSafetyDialog::usePreset(double value) { field_->SetValue(fmt::format("{:.1f}", value)); }

bool ZSafetyDialog::apply() {
  std::string text(numberText::trim(std::string(field_->GetValue().utf8_string())));
  double value;
  try {
    value = parseIniFloat(text);
  } catch (const std::exception&) {
    // NaN stands for a failed parse, so unreadable text and a number that is not finite share the
    // one message below.
    value = NAN;
  }
  if (!std::isfinite(value)) {
    events::publish("show message", {Value(fmt::format("The Z minimum '{}' is not a number.", text))});
    return false;
  }
  // The stage mover publishes why it refuses a value.
  if (!stageMover::get().setSoftMin(Z_AXIS, value)) return false;
  Hide();
  return true;
}

ZSafetyDialog* showDialog(wxWindow* parent) {
  // The parent matters only when the dialog is made; later calls keep the first one.
  if (!theDialog) theDialog = new ZSafetyDialog(parent);
  theDialog->Show();
  theDialog->Raise();
  theDialog->SetFocus();
  return theDialog;
}

}  // namespace vantrel::gui
