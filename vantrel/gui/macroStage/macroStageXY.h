#pragma once
// The top view of the XY stage: hard limits per objective, the soft limits, the stage's
// primitives, the current position with its step, the motion arrow, a ruler and the positions of
// every positioner. Double-click moves there; "Set safeties" then two clicks set the XY limits;
// right click asks for an XYZ target.
#include <optional>
#include <utility>

#include "vantrel/gui/macroStage/macroStageBase.h"
#include "vantrel/gui/macroStage/stageGeometry.h"

namespace vantrel::gui {

class PrimitiveCache;

// Published at the end of each XY paint with the view, so that devices can draw over it in stage
// micrometres.
inline constexpr const char* MACRO_STAGE_XY_DRAW = "macro stage xy draw";

class MacroStageXY : public MacroStageBase {
 public:
  MacroStageXY(wxWindow* parent, wxSize size);
  ~MacroStageXY() override;

  const XYViewBox& viewBox() const { return box_; }
  bool isSettingSafeties() const { return amSettingSafeties_; }
  void setSafeties();
  // First call: remembers the corner (the current position by default). Second call: sets the
  // XY soft limits from the two corners, or refuses them with a message and keeps the old ones.
  void setXYLimit(std::optional<std::pair<double, double>> pos = std::nullopt);
  // Window pixels to stage micrometres, the objective offset taken into account.
  std::pair<double, double> clickToStage(int x, int y) const;
  // Moves to the XY point with the coarsest positioner; a target outside the soft limits is refused
  // with a message. False when refused.
  bool moveTo(double x, double y);
  // Moves to the XYZ target with the selected positioner or, where it cannot reach, the next
  // coarser one; false when no positioner can make the move.
  bool goToXYZ(Triple target);

 protected:
  void paintScene() override;
  std::string paintErrorFormat() const override { return "Exception drawing XY macro stage: {}"; }

 private:
  void onMouse(wxMouseEvent& event);
  void showGoToDialog();

  XYViewBox box_;
  Range hardX_{0, 1000}, hardY_{0, 1000};
  bool amSettingSafeties_ = false;
  std::optional<std::pair<double, double>> firstCorner_;
  std::optional<std::pair<double, double>> mouseCorner_;
  std::unique_ptr<PrimitiveCache> primitives_;
};

}  // namespace vantrel::gui
