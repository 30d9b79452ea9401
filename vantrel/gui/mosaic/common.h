#pragma once
// What the mosaic window and the touchscreen window share: a mosaic canvas with the overlay
// drawn over its tiles (sites, the stage with its field of view, the selection rectangle, limits,
// scale bar, stage primitives), the mouse handling on it, and the moves to a mosaic point.
// A host window supplies the rest through the virtual functions below.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "vantrel/events.h"
#include "vantrel/gui/mosaic/canvas.h"
#include "vantrel/handlers/deviceHandler.h"
#include "vantrel/interfaces/focalPlane.h"

class wxMenu;
class wxMouseEvent;
class wxWindow;

namespace vantrel::gui {

class TextureFont;
class PrimitiveCache;

struct SiteColor {
  const char* name;
  std::array<double, 3> rgb;
};
inline constexpr std::array<SiteColor, 4> SITE_COLORS{{{"green", {0, 1, 0}},
                                                        {"red", {1, 0, 0}},
                                                        {"blue", {0, 0, 1}},
                                                        {"orange", {1, 0.6, 0}}}};

// Moves the stage to a mosaic target (stage coordinates): in the focal plane when one is set, at
// the plane's Z under the sample point the target shows (the objective's offset taken off, as
// sites are kept), else in X and Y with the coarsest mover, restoring the selected one afterwards.
void moveStageTo(const std::optional<FocalPlane>& plane, std::array<double, 2> target, bool shouldBlock);

class MosaicCommon {
 public:
  using SelectFunction = std::function<void(MosaicCanvas::Point, MosaicCanvas::Point)>;

  virtual ~MosaicCommon();

  MosaicCanvas* canvas() const { return canvas_; }
  std::array<double, 3> offset() const { return offset_; }
  double crosshairBoxSize() const { return crosshairBoxSize_; }
  bool inSelectionMode() const { return bool(selectTilesFunc_); }
  int scalebar() const { return scalebar_; }
  bool drawsPrimitives() const { return drawPrimitives_; }

  // Centres the view on the stage at the scale where a 512-pixel camera field spans 150 pixels.
  void centerCanvas();
  // Moves the stage to a mosaic target (stage coordinates), in the focal plane when one is set.
  void goTo(std::array<double, 2> target, bool shouldBlock = false);
  // The stage Z that keeps stage position (x, y) in the focal plane (the current Z without one).
  double getFocusZ(double x, double y) const;
  void onMouse(wxMouseEvent& event);
  // Adds a camera's image as a tile centred on the stage position, scaled as that camera's view
  // shows it (its own range while the view has shown nothing yet).
  void addCameraImage(const HandlerPtr& camera, std::shared_ptr<const NdArray> image);
  void togglescalebar();
  void toggleDrawPrimitives();
  // Switches tile deletion (a rectangle dragged on the canvas deletes the tiles it touches) on,
  // or off; `shouldForceStop` only ever switches it off.
  void onDeleteTiles(bool shouldForceStop = false);
  bool deletingTiles() const { return deletingTiles_; }

  // The host's contract.
  virtual std::optional<FocalPlane> focalPlaneParams() const = 0;
  virtual std::set<int> selectedSites() const = 0;
  virtual void clearSelectedSites() = 0;
  // A double click asks the stage to go to `target`; the host stops a running mosaic first.
  virtual void moveToClickedPoint(std::array<double, 2> target) = 0;
  virtual void markSite(std::array<double, 3> color) = 0;
  virtual void setTileOverlap() = 0;
  virtual void popupMenu(wxMenu& menu) = 0;
  // The host's "Delete tiles" button shows whether deletion is on.
  virtual void showDeletingTiles(bool deleting) = 0;

 protected:
  // `host` is the frame holding the canvas; `siteFontSize` the face size of the site numbers.
  MosaicCommon(wxWindow* host, int siteFontSize);
  // The canvas over the stage's X and Y hard limits, drawing the overlay and handing its mouse
  // events here.
  MosaicCanvas* makeCanvas(wxWindow* parent, wxSize size);
  // "objective change": the field-of-view box and the offset follow the new objective.
  void onObjectiveChange(const events::Event& event);
  void repaint();

  void drawOverlay();
  void drawCrosshairs(std::array<double, 2> position, std::array<double, 3> color, std::optional<double> size,
                      bool withOffset);
  void drawScaleBar();
  std::array<double, 3> currentOffset() const;
  double currentPixelSize() const;

  wxWindow* host_;
  MosaicCanvas* canvas_ = nullptr;
  std::array<double, 3> offset_{0, 0, 0};
  double crosshairBoxSize_ = 0;
  SelectFunction selectTilesFunc_;
  std::optional<std::array<double, 2>> lastClickPos_;
  std::optional<std::array<double, 2>> prevMousePos_;
  int siteFontSize_;
  std::unique_ptr<TextureFont> sitefont_, scalefont_;
  bool fontsFailed_ = false;
  int scalebar_ = 0;
  bool drawPrimitives_ = true;
  bool deletingTiles_ = false;
  std::unique_ptr<PrimitiveCache> primitives_;

 private:
  void onRightClick();
};

}  // namespace vantrel::gui
