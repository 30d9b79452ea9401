#pragma once
// A static text that behaves as a two-state button with its own colours and labels per state.
#include <wx/stattext.h>

#include <any>
#include <functional>
#include <vector>

namespace vantrel::gui {

inline const wxColour ACTIVE_COLOR(128, 255, 125);
inline const wxColour INACTIVE_COLOR(128, 128, 128);
inline const wxSize TOGGLE_DEFAULT_SIZE(120, 48);

// Sets `label` on `control` with line breaks above and below so that it sits vertically centred.
void setCentredLabel(wxControl* control, const wxString& label);

struct ToggleButtonOptions {
  wxColour activeColor = ACTIVE_COLOR;
  wxColour inactiveColor = INACTIVE_COLOR;
  std::function<std::any()> activateAction;
  std::function<std::any()> deactivateAction;
  wxString activeLabel;
  wxString inactiveLabel;
  wxString tooltip;
  int textSize = 12;
  bool isBold = true;
};

class ToggleButton : public wxStaticText {
 public:
  using Action = std::function<std::any()>;
  using Options = ToggleButtonOptions;
  ToggleButton(wxWindow* parent, const wxString& label, Options options = {}, wxSize size = TOGGLE_DEFAULT_SIZE);

  std::any activate(const wxString& extraText = {});
  std::any deactivate(const wxString& extraText = {});
  std::any setActive(bool flag, const wxString& extraText = {});
  std::any toggle() { return setActive(!isActive_); }
  bool getIsActive() const { return isActive_; }
  // Shows a state without running any action.
  void updateState(bool flag);
  void SetLabel(const wxString& label) override { setCentredLabel(this, label); }
  void setActiveLabel(const wxString& label) { options_.activeLabel = label; }
  void setActiveColor(const wxColour& colour) { options_.activeColor = colour; }

 private:
  void show(const wxString& extraText);
  Options options_;
  wxString baseLabel_;
  bool isActive_ = false;
};

// Activates `control` and deactivates every other member of `controls`, running their actions.
void activateOneControl(ToggleButton* control, const std::vector<ToggleButton*>& controls);

}  // namespace vantrel::gui
