#pragma once
// The macro stage window: the XY top view with its buttons, the Z side view, the Z key, the Z
// buttons and the Z stack panel.
#include <wx/frame.h>

#include "vantrel/gui/macroStage/macroStageZ.h"

class wxButton;

namespace vantrel::gui {

class MacroStageXY;
class ZStackPanel;

inline constexpr int MACRO_GRID_X = 84;  // pixels per layout unit
inline constexpr int MACRO_GRID_Y = 56;

class MacroStageWindow : public wxFrame {
 public:
  MacroStageWindow(wxWindow* parent, StageAltitudes altitudes = {});

  MacroStageXY* xyView() const { return xy_; }
  MacroStageZ* zView() const { return z_; }
  MacroStageZKey* zKey() const { return zKey_; }
  ZStackPanel* stackPanel() const { return stack_; }
  // The button with this label in the XY row ("Set safeties", "Switch control", "Recenter") or,
  // with `zRow`, in the Z row ("Set safeties", "Touch down").
  wxButton* button(const wxString& label, bool zRow = false) const;
  // Goes to the configured touch-down altitude with whichever Z positioner can.
  void touchDown();

 private:
  StageAltitudes altitudes_;
  MacroStageXY* xy_ = nullptr;
  MacroStageZ* z_ = nullptr;
  MacroStageZKey* zKey_ = nullptr;
  ZStackPanel* stack_ = nullptr;
  std::vector<wxButton*> xyButtons_, zButtons_;
};

namespace macroStageWindow {
// Builds and shows the window at start-up.
MacroStageWindow* makeWindow(wxWindow* parent, StageAltitudes altitudes = {});
}  // namespace macroStageWindow

}  // namespace vantrel::gui
