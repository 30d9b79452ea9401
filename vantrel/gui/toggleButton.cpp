/*
 * Draws a two-state button out of a static text. The constructor sets font and colours and then
 * the label, and each click goes through toggle() to activate() or deactivate(). These set the
 * flag, run the optional action and end in show(), which picks colour and label for the state.
 * updateState() reaches show() without an action. Text shown on the button passes through
 * setCentredLabel(), which pads it with line breaks.
 */
#include "vantrel/gui/toggleButton.h"

#include <algorithm>

#include "vantrel/util/numberText.h"

namespace vantrel::gui {

// Padding depends on the control's present height and font size, so set both before the label. A
// label with one line break counts as two lines.
void setCentredLabel(wxControl* control, const wxString& label) {
  int lines = 1 + int(std::count(label.begin(), label.end(), '\n'));
  int padding = numberText::centringPadding(control->GetSize().GetHeight(), control->GetFont().GetPointSize(), lines);
  wxString breaks(wxT('\n'), size_t(padding));
  // The static text's own setter: the control's base one only records the text, and GTK would
  // go on showing the old label. Qualified, so that ToggleButton's override is not re-entered.
  if (auto* text = dynamic_cast<wxStaticText*>(control))
    text->wxStaticText::SetLabel(breaks + label + breaks);
  else
    control->wxControl::SetLabel(breaks + label + breaks);
}

ToggleButton::ToggleButton(wxWindow* parent, const wxString& label, Options options, wxSize size)
    : wxStaticText(parent, wxID_ANY, wxString(), wxDefaultPosition, size,
                   wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE | wxRAISED_BORDER),
      options_(std::move(options)),
      baseLabel_(label) {
  // The font comes before SetLabel, which reads its point size to work out the padding.
  SetFont(wxFont(options_.textSize, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                 options_.isBold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL));
  if (!options_.tooltip.empty()) SetToolTip(options_.tooltip);
  SetBackgroundColour(options_.inactiveColor);
  SetLabel(baseLabel_);
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { toggle(); });
}

void ToggleButton::show(const wxString& extraText) {
  SetBackgroundColour(isActive_ ? options_.activeColor : options_.inactiveColor);
  const wxString& stateLabel = isActive_ ? options_.activeLabel : options_.inactiveLabel;
  // A state without its own label falls back to the base label. Extra text goes on a line below
  // and lasts until the next show().
  wxString label = stateLabel.empty() ? baseLabel_ : stateLabel;
  if (!extraText.empty()) label += "\n" + extraText;
  SetLabel(label);
  Refresh();
}

std::any ToggleButton::activate(const wxString& extraText) {
  isActive_ = true;
  std::any result;
  // The action runs between the flag and show(), so it sees the new state, and a label or colour
  // it sets appears at once.
  if (options_.activateAction) result = options_.activateAction();
  show(extraText);
  return result;
}

std::any ToggleButton::deactivate(const wxString& extraText) {
  isActive_ = false;
  std::any result;
  if (options_.deactivateAction) result = options_.deactivateAction();
  show(extraText);
  return result;
}

std::any ToggleButton::setActive(bool flag, const wxString& extraText) {
  return flag ? activate(extraText) : deactivate(extraText);
}

void ToggleButton::updateState(bool flag) {
  // An unchanged state returns early and so keeps any extra text on display; a changed one drops
  // it.
  if (flag == isActive_) return;
  isActive_ = flag;
  show({});
}

void activateOneControl(ToggleButton* control, const std::vector<ToggleButton*>& controls) {
  // The chosen control's action runs before the others'. Members that are already inactive still
  // run their deactivate action.
  control->activate();
  for (ToggleButton* other : controls)
    if (other != control) other->deactivate();
}

}  // namespace vantrel::gui
