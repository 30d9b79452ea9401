// What the mosaic and touchscreen windows draw over the tiles, in mosaic coordinates (X mirrored against the
// stage): sites, the stage with its field of view, selection, limits, scale bar, primitives.
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vantrel/depot.h"
#include "vantrel/gui/macroStage/primitiveDrawable.h"
#include "vantrel/gui/mosaic/common.h"
#include "vantrel/gui/util/ftgl.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/interfaces/mosaicSpiral.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

void colour(const std::array<double, 3>& c) {
  // Sites made elsewhere carry 0-255 components: clamped, they still draw.
  glColor3d(std::min(c[0], 1.0), std::min(c[1], 1.0), std::min(c[2], 1.0));
}

}  // namespace

void MosaicCommon::drawOverlay() {
  try {
    // The overlay uses the fixed pipeline: with no shader bound and texturing off, `glColor` alone
    // decides what is seen.
    glUseProgram(0);
    glDisable(GL_TEXTURE_2D);
    // The fonts are made on the first draw. One failure sets `fontsFailed_`, so later frames do
    // not try and report again; the shapes are still drawn, without text.
    if (!sitefont_ && !fontsFailed_) {
      try {
        sitefont_ = std::make_unique<TextureFont>(FONT_PATH);
        sitefont_->setFaceSize(siteFontSize_);
        scalefont_ = std::make_unique<TextureFont>(FONT_PATH);
        scalefont_->setFaceSize(18);
      } catch (...) {
        fontsFailed_ = true;
        reportCurrentException("Mosaic fonts");
      }
    }
    const double scale = canvas_->scale();
    StageMover& mover = stageMover::get();

    // Sites as octagons with their numbers.
    for (const Site& site : mover.getAllSites()) {
      colour(site.color);
      // Lines thicken with the zoom but stay at least one pixel wide: 6 at scale 4, 1 at scale
      // 0.5.
      glLineWidth(float(std::max(1.0, 1.5 * scale)));
      glBegin(GL_LINE_LOOP);
      for (int i = 0; i < 8; ++i) {
        // Eight corners 45 degrees apart, at a distance of `site.size` from the centre.
        double a = i * std::numbers::pi / 4;
        glVertex2d(-site.position[0] + site.size * std::cos(a), site.position[1] + site.size * std::sin(a));
      }
      glEnd();
      if (sitefont_) {
        glPushMatrix();
        glTranslated(-site.position[0], site.position[1], 0);
        // Up to scale 5 the factor is 0.6, so the number shrinks with the view. Beyond that it
        // falls as the scale grows, which keeps the number's size on screen: at scale 10 it is
        // 0.3, and 0.3 x 10 = 3, the same as 0.6 x 5.
        double s = 3 / std::max(5.0, scale);
        glScaled(s, s, 1);
        sitefont_->render(std::to_string(site.uniqueID));
        glPopMatrix();
      }
    }
    glLineWidth(1);

    // The stage.
    auto pos = mover.getPosition();
    // The stage position contains the objective's offset, so it is taken off here; sites are saved
    // without it and pass false below.
    drawCrosshairs({pos[0], pos[1]}, {1, 0, 0}, std::nullopt, true);

    // The selection rectangle.
    if (selectTilesFunc_ && lastClickPos_ && prevMousePos_) {
      auto a = canvas_->mapScreenToCanvas(*lastClickPos_);
      auto b = canvas_->mapScreenToCanvas(*prevMousePos_);
      glColor3d(0, 0, 1);
      drawOutlineRectangle(-a[0], a[1], -b[0], b[1]);
    }

    // Highlighted sites.
    for (int id : selectedSites())
      if (auto site = mover.getSite(id)) drawCrosshairs({site->position[0], site->position[1]}, {0, 0, 1}, 10000, false);

    // Soft and hard limits.
    glLineWidth(2);
    glEnable(GL_LINE_STIPPLE);
    // Fewer than two axes give no rectangle. The two patterns used below are complements, so where
    // soft and hard limits coincide the green and blue dashes alternate instead of hiding one
    // another.
    auto drawLimits = [this](const std::vector<PositionerHandler::Limits>& limits, unsigned short pattern) {
      if (limits.size() < 2) return;
      glLineStipple(3, pattern);
      drawOutlineRectangle(-(limits[0].first - offset_[0]), limits[1].first - offset_[1], -(limits[0].second - offset_[0]),
                limits[1].second - offset_[1]);
    };
    glColor3d(0, 1, 0);
    drawLimits(mover.getSoftLimits(), 0x5555);
    glColor3d(0, 0, 1);
    drawLimits(mover.getHardLimits(), 0xAAAA);
    glLineWidth(1);
    glDisable(GL_LINE_STIPPLE);

    if (scalebar_) drawScaleBar();

    if (drawPrimitives_) {
      glColor3d(0.4, 0.4, 0.4);
      glEnable(GL_LINE_STIPPLE);
      glLineStipple(1, 0xAAAA);
      glPushMatrix();
      // Primitives are drawn in stage coordinates; this mirrors X for the whole group at once.
      glScaled(-1, 1, 1);
      const auto& lines = mover.getPrimitives();
      primitives_->renderAll(std::vector<std::string>(lines.begin(), lines.end()));
      glPopMatrix();
    }
    glDisable(GL_LINE_STIPPLE);
  } catch (...) {
    reportCurrentException("Mosaic overlay");
  }
}

// Takes a position in stage coordinates and negates X itself. `size` is the length of one arm from
// the centre, not the full span; without it the arms reach 100000 each way.
void MosaicCommon::drawCrosshairs(std::array<double, 2> position, std::array<double, 3> color,
                                  std::optional<double> size, bool withOffset) {
  double x = position[0], y = position[1];
  if (withOffset) {
    x -= offset_[0];
    y -= offset_[1];
  }
  double half = size.value_or(100000);
  colour(color);
  glBegin(GL_LINES);
  glVertex2d(-x - half, y);
  glVertex2d(-x + half, y);
  glVertex2d(-x, y - half);
  glVertex2d(-x, y + half);
  glEnd();
  // With no active camera the box is a square of the last known width. Otherwise it is the first
  // active camera's field of view, 51.2 wide for 512 pixels at 0.1.
  double width = crosshairBoxSize_, height = crosshairBoxSize_;
  auto active = depot().getActiveCameras();
  if (!active.empty())
    if (auto cam = std::dynamic_pointer_cast<CameraHandler>(active.front())) {
      auto objectives = depot().getHandlersOfType(OBJECTIVE);
      double pixel = 1;
      if (!objectives.empty())
        if (auto o = std::dynamic_pointer_cast<ObjectiveHandler>(objectives.front())) pixel = o->getPixelSize();
      auto [w, h] = cam->getImageSize();
      width = w * pixel;
      height = h * pixel;
      // Kept for later frames without a camera, and also used by `saveSite` as the size of a new
      // site.
      crosshairBoxSize_ = width;
    }
  drawOutlineRectangle(-x - width / 2, y - height / 2, -x + width / 2, y + height / 2);
}

void MosaicCommon::drawScaleBar() {
  const double scale = canvas_->scale();
  const double length = scaleBarLength(scale);
  wxSize size = canvas_->GetClientSize();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // One unit is now one window pixel with the origin at the bottom left, so `size.y - 10` lies 10
  // pixels below the top edge whatever the zoom.
  glOrtho(0, size.x, 0, size.y, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glColor3d(1, 0, 0);
  glLineWidth(8);
  glBegin(GL_LINES);
  glVertex2d(30, size.y - 10);
  // The length is in mosaic units and the scale turns it into pixels: 50 at scale 2 runs from 30
  // to 130.
  glVertex2d(30 + length * scale, size.y - 10);
  glEnd();
  glLineWidth(1);
  if (scalefont_) {
    glTranslated(30, size.y - 30, 0);
    scalefont_->render(scaleBarLabel(length));
  }
  // Both matrices are put back and the modelview is left selected, because `drawOverlay` goes on
  // to draw the primitives in mosaic coordinates.
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

}  // namespace vantrel::gui
