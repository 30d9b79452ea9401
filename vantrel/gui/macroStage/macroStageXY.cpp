/*
 * Draws the stage from above and turns mouse gestures into moves and soft limits. Clicks pass
 * through clickToStage, which undoes the mirrored X axis and the objective offset that paintScene
 * applies, so a click lands on what is drawn there. Moves run through withIndex, which borrows the
 * mover's shared positioner selection and puts it back. Limit setting is a small state machine:
 * setSafeties arms it, the first setXYLimit stores a corner, and the second applies or refuses the
 * pair. Refusals reach the user as published messages, not as exceptions.
 */
#include "vantrel/gui/macroStage/macroStageXY.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "vantrel/depot.h"
#include "vantrel/gui/dialogs/getNumberDialog.h"
#include "vantrel/gui/macroStage/primitiveDrawable.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/ini.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

void refuse(const std::string& why) { events::publish(events::SHOW_MESSAGE, {Value(why)}); }

// The positioner serving `axis` at `index`, coarsest first; the finest there is when the axis has
// fewer positioners.
std::shared_ptr<PositionerHandler> positionerAt(int axis, int index) {
  auto sorted = depot().getSortedStageMovers();
  auto it = sorted.find(axis);
  if (it == sorted.end() || it->second.empty()) return nullptr;
  // With two positioners on the axis, index 0 gives the first, and 1, 2 or higher give the second.
  size_t at = std::min(size_t(index), it->second.size() - 1);
  return std::dynamic_pointer_cast<PositionerHandler>(it->second[at]);
}

// Runs `move` with positioner `index` selected, restoring the selection whatever happens.
void withIndex(int index, const std::function<void()>& move) {
  StageMover& mover = stageMover::get();
  int saved = mover.getCurHandlerIndex();
  mover.setCurHandlerIndex(index);
  try {
    move();
  } catch (...) {
    // The selection is restored before the exception travels on, so a caller that reports the
    // error already sees the user's own positioner selected again.
    mover.setCurHandlerIndex(saved);
    throw;
  }
  mover.setCurHandlerIndex(saved);
}

}  // namespace

MacroStageXY::MacroStageXY(wxWindow* parent, wxSize size)
    : MacroStageBase(parent, size), primitives_(std::make_unique<PrimitiveCache>()) {
  if (stageMover::exists()) {
    hardX_ = stageMover::get().getHardLimitsForAxis(0);
    hardY_ = stageMover::get().getHardLimitsForAxis(1);
  }
  // Without an XY stage the view still needs an area to show.
  if (!(hardX_.second > hardX_.first)) hardX_ = {0, 1000};
  // Written as a negated "greater than" so that an empty range, a reversed one and one holding NaN
  // all fall back to the default.
  if (!(hardY_.second > hardY_.first)) hardY_ = {0, 1000};
  // The view box is derived from the hard limits, so it has to come after the fallbacks above.
  box_ = xyViewBox(hardX_, hardY_);
  setView(box_.minX, box_.maxX, box_.minY, box_.maxY);
  SetToolTip(
      "Left double-click to move the stage. Right click for gotoXYZ and double-click to toggle displaying of mosaic "
      "tiles.");
  // One handler serves the four events and catches everything, so that no exception escapes into
  // the wx event loop.
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK, wxEVT_MOTION, wxEVT_RIGHT_DOWN})
    Bind(type, [this](wxMouseEvent& e) {
      try {
        onMouse(e);
      } catch (...) {
        reportCurrentException("Macro stage XY");
      }
    });
  // The first argument is the axis: 0 and 1 concern this view, while 2 is Z and is ignored here.
  subscribeOnGui("soft safety limit", [this](const events::Event& e) {
    if (!e.args.empty() && e.args[0].isNumber() && e.args[0].asInt() < 2) Refresh(false);
  });
  subscribeOnGui("objective change", [this](const events::Event&) { Refresh(false); });
  startWatcher();
}

// Stops the watcher while this class's members and paint override still exist; by the time the
// base destructor runs they are gone.
MacroStageXY::~MacroStageXY() { stopWatching(); }

void MacroStageXY::onMouse(wxMouseEvent& event) {
  auto type = event.GetEventType();
  if (type == wxEVT_LEFT_DCLICK) {
    auto [x, y] = clickToStage(event.GetX(), event.GetY());
    moveTo(x, y);
  } else if (type == wxEVT_LEFT_DOWN) {
    if (amSettingSafeties_) setXYLimit(clickToStage(event.GetX(), event.GetY()));
    // Skipping lets wx carry on with its default handling of the press, which includes giving this
    // canvas the keyboard focus.
    event.Skip();
  } else if (type == wxEVT_MOTION) {
    // Before the first corner there is no rectangle to preview, so mouse motion costs no repaint.
    if (amSettingSafeties_ && firstCorner_) {
      mouseCorner_ = clickToStage(event.GetX(), event.GetY());
      Refresh(false);
    }
  } else if (type == wxEVT_RIGHT_DOWN) {
    showGoToDialog();
  }
}

std::pair<double, double> MacroStageXY::clickToStage(int cx, int cy) const {
  wxSize size = GetClientSize();
  // X is mirrored: pixel 0 maps to maxX and the right edge to minX. In a view 336 pixels wide
  // showing 0 to 1000, pixel 84 gives (336 - 84) / 336 * 1000 = 750. Pixel Y grows downwards, so
  // the top edge is maxY.
  double x = double(size.x - cx) / size.x * (maxX() - minX()) + minX();
  double y = double(size.y - cy) / size.y * (maxY() - minY()) + minY();
  Triple offset = objectiveOffset();
  // The opposite signs to those in paintScene, which draws a stage position at x - offset[0], y +
  // offset[1].
  return {x + offset[0], y - offset[1]};
}

bool MacroStageXY::moveTo(double x, double y) {
  StageMover& mover = stageMover::get();
  // Both axes are checked first: a move refused on Y must not have moved X already.
  for (int axis = 0; axis < 2; ++axis) {
    double target = axis == 0 ? x : y;
    auto [lo, hi] = mover.getSoftLimitsForAxis(axis);
    // A target exactly on a limit is accepted.
    if (target < lo || target > hi) {
      refuse(fmt::format("Cannot move to ({:.0f}, {:.0f}): {} {:.0f} lies outside the motion limits {:.0f} ... {:.0f}.",
                         x, y, axis == 0 ? "X" : "Y", target, lo, hi));
      return false;
    }
  }
  try {
    // Index 0 is the coarsest positioner, whichever one the user has selected for the keypad.
    withIndex(0, [&] { mover.goToXY({x, y}); });
  } catch (const std::exception& e) {
    refuse(e.what());
    return false;
  }
  return true;
}

void MacroStageXY::setSafeties() {
  // Starting again drops a half-finished pair, so a stray first corner can be discarded by
  // pressing the button once more.
  amSettingSafeties_ = true;
  firstCorner_.reset();
  mouseCorner_.reset();
}

void MacroStageXY::setXYLimit(std::optional<std::pair<double, double>> pos) {
  if (!pos) {
    Triple now = currentPosition();
    pos = std::pair{now[0], now[1]};
  }
  if (!firstCorner_) {
    firstCorner_ = pos;
    return;
  }
  XYLimits limits = limitsFromCorners(*firstCorner_, *pos);
  // The mode ends before the limits are judged. After a refusal the user therefore has to press
  // "Set safeties" again, and the preview gives way to the limits in force.
  amSettingSafeties_ = false;
  firstCorner_.reset();
  mouseCorner_.reset();
  Refresh(false);
  StageMover& mover = stageMover::get();
  if (auto why = limitsRefusal(limits, hardX_, hardY_)) {
    refuse(*why);
    return;
  }
  // Set in an order that never leaves a minimum above the old maximum, or the reverse.
  for (int axis = 0; axis < 2; ++axis) {
    Range wanted = axis == 0 ? limits.x : limits.y;
    Range old = mover.getSoftLimitsForAxis(axis);
    // With old limits 0 ... 10 and wanted 20 ... 30, setting the minimum first would give 20 ...
    // 10, so the maximum goes first. With old 20 ... 30 and wanted 0 ... 10 the minimum goes
    // first, passing through 0 ... 30.
    if (wanted.first > old.second) {
      mover.setSoftMax(axis, wanted.second);
      mover.setSoftMin(axis, wanted.first);
    } else {
      mover.setSoftMin(axis, wanted.first);
      mover.setSoftMax(axis, wanted.second);
    }
  }
}

bool MacroStageXY::goToXYZ(Triple target) {
  StageMover& mover = stageMover::get();
  Triple now = mover.getPosition();
  int index = mover.getCurHandlerIndex();
  for (int axis = 0; axis < 3; ++axis) {
    double change = target[size_t(axis)] - now[size_t(axis)];
    // Differences up to about 0.03 micrometres count as no move, so such an axis cannot force a
    // coarser positioner.
    if (change * change <= 0.001) continue;
    auto positioner = positionerAt(axis, index);
    if (!positioner) continue;
    auto [lo, hi] = positioner->getHardLimits();
    // The change is added to this positioner's own reading, since its range is its own. If the
    // fine one stands at 50 within 0 ... 100 and the target is 80 further on, 130 is out of reach
    // and the index drops towards the coarser one.
    double there = positioner->getPosition() + change;
    if (there < lo || there > hi) {
      // Already on the coarsest, so there is nothing left to fall back to. This path returns
      // without a message.
      if (--index < 0) return false;
    }
  }
  try {
    withIndex(index, [&] { mover.goTo({target[0], target[1], target[2]}); });
  } catch (const std::exception& e) {
    refuse(e.what());
    return false;
  }
  return true;
}

void MacroStageXY::showGoToDialog() {
  Triple now = currentPosition();
  std::vector<wxString> defaults;
  // Two decimals round by at most 0.005, well below the threshold in goToXYZ, so a field left as
  // it is does not move its axis if the stage has stood still meanwhile.
  for (double v : now) defaults.push_back(wxString::FromUTF8(fmt::format("{:.2f}", v)));
  auto texts = getManyNumbersFromUser(this, "Go To XYZ", {"X", "Y", "Z"}, defaults, true);
  if (!texts) return;
  Triple target{};
  try {
    for (size_t i = 0; i < 3; ++i) target[i] = parseIniFloat((*texts)[i]);
  } catch (const std::exception&) {
    refuse("Go To XYZ: please give three numbers.");
    return;
  }
  // The parser may yield NaN, and NaN compares false against both ends of a range, so range checks
  // further on would let it through.
  for (double v : target)
    if (!std::isfinite(v)) {
      refuse("Go To XYZ: please give three numbers.");
      return;
    }
  goToXYZ(target);
}

void MacroStageXY::paintScene() {
  Triple pos = currentPosition();
  Triple prev = previousPosition();
  Triple steps = currentStepSizes();
  StageMover* mover = stageMover::exists() ? &stageMover::get() : nullptr;
  auto objectiveHandler = objective();
  // Without an objective handler there is one outline set, at zero offset and in red.
  std::vector<Triple> offsets{{0, 0, 0}};
  std::vector<Colour> colours{{1, 0, 0}};
  size_t current = 0;
  if (objectiveHandler) {
    offsets = objectiveHandler->allOffsets();
    colours = objectiveHandler->allColours();
    auto names = objectiveHandler->names();
    auto at = std::find(names.begin(), names.end(), objectiveHandler->curObjective());
    // An objective missing from the list counts as the first one.
    current = at == names.end() ? 0 : size_t(at - names.begin());
  }
  Range softX = hardX_, softY = hardY_;
  if (mover) {
    softX = mover->getSoftLimitsForAxis(0);
    softY = mover->getSoftLimitsForAxis(1);
  }
  // While the second corner is being chosen, the rectangle under the mouse stands in for the soft
  // limits in this paint; the mover's own limits are untouched.
  if (amSettingSafeties_ && firstCorner_ && mouseCorner_) {
    softX = std::minmax(firstCorner_->first, mouseCorner_->first);
    softY = std::minmax(firstCorner_->second, mouseCorner_->second);
  }
  const double mark = 0.1 * box_.maxExtent;

  for (size_t i = 0; i < offsets.size(); ++i) {
    double ox = -offsets[i][0], oy = offsets[i][1];
    Colour c = i < colours.size() ? colours[i] : Colour{1, 0, 0};
    if (i == current) {
      glLineWidth(4);
    } else {
      glLineWidth(2);
      // Fades the objectives not in use towards white: red (1, 0, 0) becomes (1, 0.7, 0.7).
      for (double& v : c) v = std::min(1.0, v + 0.7);
    }
    glColor3d(c[0], c[1], c[2]);
    lineStipple(3, 0xAAAA);
    drawOutlineRectangle(hardX_.first + ox, hardY_.first + oy, hardX_.second + ox, hardY_.second + oy);
    glLineWidth(2);
    glColor3d(0, 1, 0);
    lineStipple(3, 0x5555);
    drawOutlineRectangle(softX.first + ox, softY.first + oy, softX.second + ox, softY.second + oy);
    glDisable(GL_LINE_STIPPLE);
    glColor3d(0, 0, 0);
    // Solid corner marks at the minimum and maximum corners, the two points that define the soft
    // limits.
    glBegin(GL_LINES);
    glVertex2d(softX.first + ox, softY.first + oy);
    glVertex2d(softX.first + ox + mark, softY.first + oy);
    glVertex2d(softX.first + ox, softY.first + oy);
    glVertex2d(softX.first + ox, softY.first + oy + mark);
    glVertex2d(softX.second + ox, softY.second + oy);
    glVertex2d(softX.second + ox - mark, softY.second + oy);
    glVertex2d(softX.second + ox, softY.second + oy);
    glVertex2d(softX.second + ox, softY.second + oy - mark);
    glEnd();
  }
  glLineWidth(1);

  // Written only when the soft limits differ from the hard ones, which includes the preview, so
  // the figures follow the mouse.
  if (softX != hardX_ || softY != hardY_) {
    drawTextAt({softX.first + 4000, softY.first - 700}, fmt::format("({}, {})", int(softX.first), int(softY.first)),
               0.003);
    drawTextAt({softX.second + 2000, softY.second + 400},
               fmt::format("({}, {})", int(softX.second), int(softY.second)), 0.003);
  }

  if (mover) {
    glColor3d(0.4, 0.4, 0.4);
    lineStipple(1, 0xAAAA);
    const auto& lines = mover->getPrimitives();
    primitives_->renderAll(std::vector<std::string>(lines.begin(), lines.end()));
    glDisable(GL_LINE_STIPPLE);
  }

  Triple offset = offsets[std::min(current, offsets.size() - 1)];
  double sx = pos[0] - offset[0], sy = pos[1] + offset[1];
  Colour c = current < colours.size() ? colours[current] : Colour{1, 0, 0};
  double half = 0.025 * box_.maxExtent / 2;
  glColor3d(c[0], c[1], c[2]);
  glLineWidth(2);
  drawOutlineRectangle(sx - half, sy - half, sx + half, sy + half);

  glColor3d(1, 0, 0);
  glBegin(GL_LINES);
  // Each arm reaches one step from the position, so its ends show where a single step would lead.
  glVertex2d(pos[0] - steps[0], pos[1]);
  glVertex2d(pos[0] + steps[0], pos[1]);
  glVertex2d(pos[0], pos[1] - steps[1]);
  glVertex2d(pos[0], pos[1] + steps[1]);
  glEnd();
  glLineWidth(1);

  double dx = pos[0] - prev[0], dy = pos[1] - prev[1];
  if (std::abs(dx) + std::abs(dy) > MIN_DELTA_TO_DISPLAY) {
    drawArrow({sx, sy}, {dx, dy}, {0, 0, 1}, 0.1 * box_.maxExtent, 0.025 * box_.maxExtent);
    glPointSize(4);
    glBegin(GL_POINTS);
    glVertex2d(sx, sy);
    glEnd();
    glPointSize(1);
  }

  // The ruler along X, a tick every millimetre, longer every 5.
  double rulerY = box_.rulerY();
  glColor3d(0, 0, 0);
  glLineWidth(1);
  glBegin(GL_LINES);
  glVertex2d(hardX_.first, rulerY);
  glVertex2d(hardX_.second, rulerY);
  // Ticks start at the lower hard limit, and a long one needs x itself to be a multiple of 5000:
  // for 0 ... 12000 they fall at 0, 5000 and 10000.
  for (double x = hardX_.first; x <= hardX_.second; x += 1000) {
    double length = std::fmod(x, 5000) == 0 ? 0.025 * box_.viewExtent : 0.015 * box_.viewExtent;
    glVertex2d(x, rulerY);
    glVertex2d(x, rulerY + length);
  }
  glEnd();

  if (mover) {
    int selected = mover->getCurHandlerIndex();
    double line = 0.05 * box_.viewExtent;
    // With X mirrored, just below maxX means near the left edge. The Y reading goes one line
    // lower.
    Point2 at{maxX() - 0.05 * box_.viewExtent, minY() + 0.1 * box_.viewExtent};
    drawStagePosition("X:", readPositioners(0), selected, steps[0], at, 0.25 * box_.viewExtent,
                      0.05 * box_.viewExtent, 0.004);
    drawStagePosition("Y:", readPositioners(1), selected, steps[1], {at[0], at[1] - line}, 0.25 * box_.viewExtent,
                      0.05 * box_.viewExtent, 0.004);
  }

  // Overlays from devices, drawn in stage micrometres.
  events::publish(MACRO_STAGE_XY_DRAW, {Value::ref(std::shared_ptr<MacroStageXY>(this, [](MacroStageXY*) {}))});
}

}  // namespace vantrel::gui
