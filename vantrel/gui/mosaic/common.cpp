/*
 * Turns mouse input, menu choices and camera images into view changes, stage moves and tiles on
 * one mosaic canvas. Stage positions become mosaic coordinates by negating X and taking the
 * objective's offset into account, and clicks go back the same way. The offset is cached in
 * offset_ and refreshed from the objective before centring, double-click moves and adding images.
 * A set selectTilesFunc_ switches the mouse from navigating to dragging a rectangle. The canvas
 * has to be made with makeCanvas before mouse events, centring or images arrive, since only
 * repaint checks for a null canvas.
 */
#include "vantrel/gui/mosaic/common.h"

#include <fmt/format.h>
#include <wx/menu.h>
#include <wx/toplevel.h>

#include <cmath>

#include "vantrel/depot.h"
#include "vantrel/gui/camera/window.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/gui/macroStage/primitiveDrawable.h"
#include "vantrel/gui/util/ftgl.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {

namespace {

// Null when no objective is registered or the first one is of another type; callers then fall back
// to a zero offset and 1 micrometre per pixel.
std::shared_ptr<ObjectiveHandler> firstObjective() {
  auto all = depot().getHandlersOfType(OBJECTIVE);
  return all.empty() ? nullptr : std::dynamic_pointer_cast<ObjectiveHandler>(all.front());
}

}  // namespace

MosaicCommon::MosaicCommon(wxWindow* host, int siteFontSize)
    : host_(host), siteFontSize_(siteFontSize), primitives_(std::make_unique<PrimitiveCache>()) {
  scalebar_ = int(userConfig::getValue("mosaicScaleBar", Value(0)).asDouble());
  drawPrimitives_ = userConfig::getValue("mosaicDrawPrimitives", Value(true)).truthy();
}

// Defaulted here rather than in the header, where TextureFont and PrimitiveCache are only forward
// declared and unique_ptr could not delete them.
MosaicCommon::~MosaicCommon() = default;

MosaicCanvas* MosaicCommon::makeCanvas(wxWindow* parent, wxSize size) {
  // Stays in force, 10 cm either way, when the stage's limits cannot be read; a stage reporting
  // one axis replaces only X.
  MosaicCanvas::StageLimits limits{{{-1e5, 1e5}, {-1e5, 1e5}}};
  try {
    auto hard = stageMover::get().getHardLimits();
    for (int axis = 0; axis < 2 && axis < int(hard.size()); ++axis) limits[axis] = {hard[axis].first, hard[axis].second};
  } catch (...) {
  }
  // Both lambdas hold a raw this, so this object has to outlive the canvas's last paint or mouse
  // event.
  canvas_ = new MosaicCanvas(
      parent, limits, [this] { drawOverlay(); }, [this](wxMouseEvent& e) { onMouse(e); }, wxID_ANY, wxDefaultPosition,
      size);
  return canvas_;
}

std::array<double, 3> MosaicCommon::currentOffset() const {
  auto objective = firstObjective();
  return objective ? objective->getOffset() : std::array<double, 3>{0, 0, 0};
}

double MosaicCommon::currentPixelSize() const {
  auto objective = firstObjective();
  return objective ? objective->getPixelSize() : 1.0;
}

void MosaicCommon::repaint() {
  if (canvas_) canvas_->Refresh(false);
}

void MosaicCommon::onObjectiveChange(const events::Event& e) {
  const Value* pixel = e.named.find(Value("pixelSize"));
  const Value* off = e.named.find(Value("offset"));
  // 512 pixels of 0.5 micrometres give a 256 micrometre box. A key absent from the event leaves
  // its old value in place.
  if (pixel) crosshairBoxSize_ = 512 * pixel->asDouble();
  if (off && off->isSequence() && off->asList().size() == 3)
    for (int i = 0; i < 3; ++i) offset_[i] = off->asList()[i].asDouble();
  repaint();
}

void MosaicCommon::centerCanvas() {
  // Zero means no objective has been seen yet. With a 256 micrometre box the scale below becomes
  // 150 / 256, about 0.59 window pixels per micrometre.
  if (crosshairBoxSize_ == 0) crosshairBoxSize_ = 512 * currentPixelSize();
  offset_ = currentOffset();
  auto pos = stageMover::get().getPosition();
  canvas_->zoomTo(-pos[0] + offset_[0], pos[1] - offset_[1], 150 / crosshairBoxSize_);
}

double MosaicCommon::getFocusZ(double x, double y) const {
  auto plane = focalPlaneParams();
  if (!plane) return stageMover::get().getPosition()[2];
  auto off = currentOffset();
  return plane->zAt(x - off[0], y - off[1]) + off[2];
}

void MosaicCommon::goTo(std::array<double, 2> target, bool shouldBlock) {
  moveStageTo(focalPlaneParams(), target, shouldBlock);
}

void moveStageTo(const std::optional<FocalPlane>& plane, std::array<double, 2> target, bool shouldBlock) {
  StageMover& mover = stageMover::get();
  if (plane) {
    auto obj = firstObjective();
    auto off = obj ? obj->getOffset() : std::array<double, 3>{0, 0, 0};
    // The plane is evaluated at the sample point, then the objective's Z offset is added back:
    // target (1000, 500) with offset (10, -5, 2) reads the plane at (990, 505) and adds 2.
    // getFocusZ does the same sum.
    mover.goTo({target[0], target[1], plane->zAt(target[0] - off[0], target[1] - off[1]) + off[2]}, shouldBlock);
    return;
  }
  int previous = mover.getCurHandlerIndex();
  mover.setCurHandlerIndex(0);
  // Puts the selected mover back on leaving the scope, also when goToXY throws.
  struct Restore {
    StageMover& mover;
    int index;
    ~Restore() { mover.setCurHandlerIndex(index); }
  } restore{mover, previous};
  mover.goToXY({target[0], target[1]}, shouldBlock);
}

void MosaicCommon::onMouse(wxMouseEvent& event) {
  std::array<double, 2> mouse{double(event.GetX()), double(event.GetY())};
  if (event.GetEventObject() != canvas_) {
    // The frame's own events: in canvas pixels.
    wxPoint p = canvas_->ScreenToClient(static_cast<wxWindow*>(event.GetEventObject())->ClientToScreen(event.GetPosition()));
    mouse = {double(p.x), double(p.y)};
  }
  // The first event only records a position, as the drag deltas below need an earlier one.
  if (!prevMousePos_) {
    prevMousePos_ = mouse;
    return;
  }
  if (event.LeftDown()) lastClickPos_ = mouse;
  if (event.LeftUp() && selectTilesFunc_ && lastClickPos_) {
    auto a = canvas_->mapScreenToCanvas(*lastClickPos_);
    // The rectangle ends at the last position before the release, not at the release itself.
    auto b = canvas_->mapScreenToCanvas(*prevMousePos_);
    // Back to mosaic coordinates (X mirrored).
    auto select = selectTilesFunc_;
    lastClickPos_.reset();
    select({-a[0], a[1]}, {-b[0], b[1]});
    repaint();
  } else if (!selectTilesFunc_) {
    if (event.LeftDClick()) {
      auto p = canvas_->mapScreenToCanvas(mouse);
      offset_ = currentOffset();
      // Undoes the mapping used for centring: stage X 1000 with offset 10 lies at mosaic -990,
      // maps back to 990, and adding 10 gives 1000.
      moveToClickedPoint({p[0] + offset_[0], p[1] + offset_[1]});
    } else if (event.Dragging() && event.LeftIsDown()) {
      double deltaX = mouse[0] - (*prevMousePos_)[0], deltaY = mouse[1] - (*prevMousePos_)[1];
      if (event.ShiftDown())
        canvas_->multiplyZoom(1 - deltaY / 100);
      else
        canvas_->dragView({deltaX, -deltaY});
      clearSelectedSites();
    } else if (event.GetWheelRotation()) {
      int rotation = event.GetWheelRotation();
      // The factor compounds with the rotation: 120 zooms in by about 1.27 and -120 out to about
      // 0.79, so one nearly cancels the other.
      canvas_->multiplyZoom(rotation > 0 ? std::pow(1.002, rotation) : std::pow(0.998, -rotation));
    }
  }
  if (event.RightDown()) onRightClick();
  // Updated last, because the branches above measure against the previous position.
  prevMousePos_ = mouse;
  if (selectTilesFunc_) repaint();
  auto* top = dynamic_cast<wxTopLevelWindow*>(host_);
  // Takes the keyboard focus only while the host is the active window, so hovering does not pull
  // it from another one.
  if (top && top->IsActive() && !canvas_->HasFocus()) canvas_->SetFocus();
}

void MosaicCommon::onRightClick() {
  wxMenu menu;
  int id = 1000;
  for (const SiteColor& c : SITE_COLORS) {
    menu.Append(id, wxString::FromUTF8(fmt::format("Mark site with {} marker", c.name)));
    // The colour is captured by value; id++ hands Bind the id just appended and then moves on, so
    // the markers take 1000 to 1003 and the next entry 1004.
    menu.Bind(wxEVT_MENU, guarded("Mark site", [this, rgb = c.rgb] { markSite(rgb); }), id++);
  }
  menu.AppendSeparator();
  menu.Append(id, "Set mosaic tile overlap");
  menu.Bind(wxEVT_MENU, guarded("Set mosaic tile overlap", [this] { setTileOverlap(); }), id++);
  menu.Append(id, "Toggle mosaic scale bar");
  menu.Bind(wxEVT_MENU, guarded("Toggle mosaic scale bar", [this] { togglescalebar(); }), id++);
  menu.Append(id, "Toggle draw primitives");
  menu.Bind(wxEVT_MENU, guarded("Toggle draw primitives", [this] { toggleDrawPrimitives(); }), id++);
  // The menu lives on this stack frame, so the host has to be done with it before popupMenu
  // returns.
  popupMenu(menu);
}

void MosaicCommon::addCameraImage(const HandlerPtr& camera, std::shared_ptr<const NdArray> image) {
  if (!image || image->shape.size() < 2) return;
  double pixel = currentPixelSize();
  offset_ = currentOffset();
  double width = double(image->shape[1]) * pixel, height = double(image->shape[0]) * pixel;
  auto pos = stageMover::get().getPosition();
  Tile::Scalings scaling;
  if (getImageForCamera(camera)) {
    auto [black, white] = getCameraScaling(camera);
    scaling = {black, white};
  }
  // The position is the tile's minimum corner, half a size from the centre: at stage X 1000
  // without offset, a 256 micrometre wide image spans -1128 to -872.
  canvas_->addImage(std::move(image),
                    {-pos[0] + offset_[0] - width / 2, pos[1] - offset_[1] - height / 2, pos[2] - offset_[2]},
                    {width, height}, scaling);
}

void MosaicCommon::onDeleteTiles(bool shouldForceStop) {
  // An unforced call toggles. A forced one switches off if deletion is on, and otherwise returns
  // without notifying the host.
  if (!deletingTiles_ && !shouldForceStop) {
    deletingTiles_ = true;
    selectTilesFunc_ = [this](MosaicCanvas::Point a, MosaicCanvas::Point c) { canvas_->deleteTilesIntersecting(a, c); };
  } else if (deletingTiles_) {
    deletingTiles_ = false;
    selectTilesFunc_ = nullptr;
  } else {
    return;
  }
  showDeletingTiles(deletingTiles_);
}

void MosaicCommon::togglescalebar() {
  scalebar_ = scalebar_ ? 0 : 1;
  userConfig::setValue("mosaicScaleBar", Value(scalebar_));
  repaint();
}

void MosaicCommon::toggleDrawPrimitives() {
  drawPrimitives_ = !drawPrimitives_;
  userConfig::setValue("mosaicDrawPrimitives", Value(drawPrimitives_));
  repaint();
}

}  // namespace vantrel::gui
