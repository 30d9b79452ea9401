/*
 * Shows Z as a vertical axis with zoomed histograms of past experiment altitudes beside it, and
 * turns double-clicks into Z moves. Altitudes are loaded from the user configuration, counted into
 * buckets that start at the view's lower edge, and scaled per histogram by its largest bucket.
 * onPosition rebuilds the histogram ranges around the current Z and requests a redraw, which
 * paintScene then carries out from that state. The histogram list keeps the big one in slot 0 and
 * the mini one, when present, in slot 1. The small key canvas shares only the base class and
 * prints positions as text.
 */
#include "vantrel/gui/macroStage/macroStageZ.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "vantrel/depot.h"
#include "vantrel/gui/macroStage/zStackPanel.h"
#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {

namespace {

constexpr const char* ALTITUDES_KEY = "experimentAltitudes";

// Keeps the depot's coarsest-first order, so [0] is the coarse stage and [1] the next finer one.
// Handlers of another type are skipped, and without a Z axis the list is empty.
std::vector<std::shared_ptr<PositionerHandler>> zPositioners() {
  std::vector<std::shared_ptr<PositionerHandler>> out;
  auto sorted = depot().getSortedStageMovers();
  if (auto it = sorted.find(2); it != sorted.end())
    for (const auto& h : it->second)
      if (auto p = std::dynamic_pointer_cast<PositionerHandler>(h)) out.push_back(p);
  return out;
}

}  // namespace

MacroStageZ::MacroStageZ(wxWindow* parent, wxSize size, StageAltitudes altitudes)
    : MacroStageBase(parent, size), configured_(altitudes) {
  if (stageMover::exists()) hardZ_ = stageMover::get().getHardLimitsForAxis(2);
  // Without a Z stage the view still needs a range to show.
  if (!(hardZ_.second > hardZ_.first)) hardZ_ = {0, 1000};
  extent_ = hardZ_.second - hardZ_.first;
  // A 5% margin at both ends: hard limits 0 ... 1000 give a view of -50 ... 1050. X and Y share
  // this range, and moveToClick relies on it when it maps pixel X through minY() and maxY().
  double lo = hardZ_.first - 0.05 * extent_, hi = hardZ_.second + 0.05 * extent_;
  setView(lo, hi, lo, hi);
  // X is mirrored, so this puts the main axis towards the left. For limits 0 ... 1000 it stands at
  // 1050 - 250 = 800, the big histogram at 400 and the mini one at 0.
  zHorizOffset_ = maxX() - 0.25 * extent_;
  SetToolTip("Double-click to move in Z");
  // Order matters: the buckets are counted from the loaded altitudes and the view's range, so
  // setView and the loading come before the count.
  loadAltitudes();
  recountBuckets();
  Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) {
    try {
      moveToClick(e.GetX(), e.GetY());
    } catch (...) {
      reportCurrentException("Macro stage Z");
    }
  });
  subscribeOnGui(events::EXPERIMENT_COMPLETE, [this](const events::Event&) { addExperimentAltitude(); });
  subscribeOnGui("soft safety limit", [this](const events::Event& e) {
    // Only Z (axis 2) counts, and a truthy third argument marks an event that leaves the minimum
    // alone.
    if (e.args.size() < 3 || !e.args[0].isNumber() || e.args[0].asInt() != 2 || e.args[2].truthy()) return;
    safetyMin_ = e.args[1].asDouble();
    forceRedraw();
  });
  startWatcher();
}

// Ends the watcher before the histograms and counts that painting reads are destroyed.
MacroStageZ::~MacroStageZ() { stopWatching(); }

void MacroStageZ::loadAltitudes() {
  // Cleared first, so an unfit stored value leaves an empty list, not the previous one.
  altitudes_.clear();
  Value stored = userConfig::getValue(ALTITUDES_KEY, Value(Value::List{}));
  if (!stored.isSequence()) {
    userConfig::warnUnfit(ALTITUDES_KEY, stored, "a list of altitudes in micrometres");
    return;
  }
  // Entries that are not numbers, booleans included, are dropped one by one; the rest of the list
  // is still used.
  for (const Value& v : stored.asList())
    if (v.isNumber() && !v.isBool()) altitudes_.push_back(v.asDouble());
}

void MacroStageZ::recountBuckets() {
  counts_ = countAltitudes(altitudes_, minY(), maxY());
  // Bar lengths are relative to the largest bucket inside each histogram's range, so new counts
  // make the old maxima stale.
  for (auto& h : histograms_) h.largestBucket = largestBucketWithin(counts_, minY(), {h.minAltitude, h.maxAltitude});
}

void MacroStageZ::addExperimentAltitude() {
  // Reads the stored list again before appending, so that saving does not overwrite altitudes
  // stored since the last load. If the stored value is not a list, the new one starts with just
  // the current Z.
  loadAltitudes();
  altitudes_.push_back(currentPosition()[2]);
  Value::List list;
  for (double a : altitudes_) list.push_back(Value(a));
  userConfig::setValue(ALTITUDES_KEY, Value(list));
  recountBuckets();
  forceRedraw();
}

void MacroStageZ::onPosition(int axis) {
  if (axis != 2) return;
  try {
    double z = currentPosition()[2];
    std::optional<std::pair<double, Range>> fine;
    auto positioners = zPositioners();
    if (positioners.size() > 1) {
      // A fine stage that cannot be read leaves the histogram at its plain width; Z goes on.
      try {
        // The second positioner's reading and soft limits let bigHistogramRange take the fine
        // stage into account; with a single positioner `fine` stays empty.
        fine = std::pair{positioners[1]->getPosition(), positioners[1]->getSoftLimits()};
      } catch (...) {
        fine.reset();
      }
    }
    Range range = bigHistogramRange(z, fine);
    Histogram big{range.first, range.second, zHorizOffset_ - 0.4 * extent_, minY(), maxY(), 0.2 * extent_, true,
                  0.05 * extent_};
    big.largestBucket = largestBucketWithin(counts_, minY(), range);
    if (histograms_.empty())
      histograms_.push_back(big);
    else
      histograms_[0] = big;
    // The mini histogram depends on Z, so it is rebuilt only when Z has changed or none was ever
    // computed; the flag covers the first call, when lastHistogramZ_ holds no real position.
    if (drawingEnabled() && (!haveHistogramZ_ || z != lastHistogramZ_)) {
      double zMin = z - SECONDARY_HISTOGRAM_SIZE / 2, zMax = z + SECONDARY_HISTOGRAM_SIZE / 2;
      // The mini histogram is shown only while its unpadded top lies below the top of the big one;
      // otherwise the list is cut back to the big one.
      if (zMax < big.maxAltitude) {
        Histogram mini{zMin - MINI_HISTOGRAM_PADDING, zMax + MINI_HISTOGRAM_PADDING, zHorizOffset_ - 0.8 * extent_,
                       minY(), maxY(), 0.2 * extent_, false, 0.05 * extent_};
        mini.largestBucket = largestBucketWithin(counts_, minY(), {mini.minAltitude, mini.maxAltitude});
        // Drops the old mini histogram before adding the new one, so the list does not grow beyond
        // two.
        histograms_.resize(1);
        histograms_.push_back(mini);
      } else {
        histograms_.resize(1);
      }
      lastHistogramZ_ = z;
      haveHistogramZ_ = true;
    }
    // The watcher repaints: a burst of positions then costs one paint, not one each.
    forceRedraw();
  } catch (...) {
    log::error("Error updating macro stage Z status: {}\n{}", currentExceptionText(), currentExceptionReport());
    disableDrawing();
  }
}

bool MacroStageZ::moveToClick(int cx, int cy) {
  wxSize size = GetClientSize();
  if (size.x <= 0 || size.y <= 0) return false;
  StageMover& mover = stageMover::get();
  double x = double(size.x - cx) / size.x * (maxY() - minY()) + minY();
  // The starting choice is the whole view with index 0, the coarsest positioner.
  Range range{minY(), maxY()};
  int index = 0;
  for (const Histogram& h : histograms_)
    if (x < h.xOffset + 0.1 * extent_) {
      range = {h.minAltitude, h.maxAltitude};
      index = mover.getCurHandlerIndex();
      break;
    }
  // Pixel 0 is the top of the range. For -50 ... 1050 and a height of 336, pixel 84 gives -50 +
  // 0.75 * 1100 = 775.
  double altitude = range.first + (1 - double(cy) / size.y) * (range.second - range.first);
  auto positioners = zPositioners();
  // The view reaches past the hard limits, so a click in the top margin, say at 1040 with a limit
  // of 1000, is brought down to 1000.
  if (!positioners.empty()) altitude = std::min(altitude, positioners[0]->getHardLimits().second);
  int saved = mover.getCurHandlerIndex();
  bool ok = true;
  try {
    mover.setCurHandlerIndex(index);
    mover.goToZ(altitude);
  } catch (const std::exception& e) {
    // A refused move becomes a message and a false result, and the user's positioner selection is
    // still restored below.
    events::publish(events::SHOW_MESSAGE, {Value(std::string(e.what()))});
    ok = false;
  }
  mover.setCurHandlerIndex(saved);
  return ok;
}

void MacroStageZ::drawLine(double altitude, double lineLength, std::optional<unsigned short> stipple, Colour colour,
                           double width, const std::string& label, bool isLabelOnLeft) {
  glColor3d(colour[0], colour[1], colour[2]);
  glLineWidth(float(width));
  // Width and stipple have to be set before glBegin, because OpenGL does not accept such state
  // changes between glBegin and glEnd.
  if (stipple) lineStipple(3, *stipple);
  glBegin(GL_LINES);
  // The mark on the main axis has a fixed length; lineLength applies only to its copies on the
  // histograms whose range holds the altitude.
  glVertex2d(zHorizOffset_ + 0.05 * extent_, altitude);
  glVertex2d(zHorizOffset_ - 0.05 * extent_, altitude);
  for (const Histogram& h : histograms_)
    if (h.contains(altitude)) {
      glVertex2d(h.xOffset + lineLength / 2, h.scale(altitude));
      glVertex2d(h.xOffset - lineLength / 2, h.scale(altitude));
    }
  glEnd();
  glDisable(GL_LINE_STIPPLE);
  glLineWidth(1);
  if (label.empty()) return;
  double textLine = 0.05 * extent_;
  // X is mirrored: the view's left edge is its largest X.
  double labelX = isLabelOnLeft ? maxX() - 0.1 * extent_ : zHorizOffset_ - 0.06 * extent_;
  // Lowered by a quarter of a text line so that the label sits roughly level with its line.
  drawTextAt({labelX, altitude - textLine / 4}, label, 0.005, colour);
  for (const Histogram& h : histograms_)
    if (h.isLabeled && h.contains(altitude))
      drawTextAt({h.xOffset - 0.05 * extent_, h.scale(altitude) - textLine / 4}, label, 0.005, colour);
}

void MacroStageZ::drawHistograms() {
  wxSize size = GetClientSize();
  Triple pos = currentPosition();
  Triple steps = currentStepSizes();
  double textLine = 0.05 * extent_;
  // Stands for the main axis, with the whole view as its range, so the first histogram's zoom
  // lines have something to start from.
  Histogram previous{minY(), maxY(), zHorizOffset_, minY(), maxY(), 0, false, 0};
  for (const Histogram& h : histograms_) {
    glColor3d(0, 0, 0);
    glLineWidth(float(HISTOGRAM_LINE_WIDTH));
    glBegin(GL_LINES);
    // Samples one altitude per pixel row, so a bucket that covers several rows shows as a solid
    // bar. Rows outside the counted buckets or in empty ones draw nothing.
    for (int row = 0; row < size.y; ++row) {
      double a = double(row) / size.y * (h.maxAltitude - h.minAltitude) + h.minAltitude;
      int bucket = altitudeBucket(a, minY());
      if (bucket < 0 || bucket >= int(counts_.size()) || counts_[size_t(bucket)] == 0) continue;
      // The fullest bucket spans the whole width: with a width of 200 and a largest bucket of 6, a
      // count of 3 gives a bar of 100.
      double length = std::trunc(double(counts_[size_t(bucket)]) / h.largestBucket * h.width);
      glVertex2d(h.xOffset, h.scale(a));
      glVertex2d(h.xOffset - length, h.scale(a));
    }
    glEnd();
    glLineWidth(1);
    glBegin(GL_LINES);
    glVertex2d(h.xOffset, hardZ_.first);
    glVertex2d(h.xOffset, hardZ_.second);
    glEnd();
    if (h.isLabeled) {
      drawTextAt({h.xOffset - 0.05 * extent_, hardZ_.first - textLine / 4}, std::to_string(int(h.minAltitude)), 0.005);
      drawTextAt({h.xOffset - 0.05 * extent_, hardZ_.second - textLine / 4}, std::to_string(int(h.maxAltitude)),
                 0.005);
    }
    glColor3d(1, 0, 0);
    glBegin(GL_LINES);
    glVertex2d(h.xOffset + 0.01 * extent_, h.scale(pos[2] + steps[2]));
    glVertex2d(h.xOffset + 0.01 * extent_, h.scale(pos[2] - steps[2]));
    glEnd();
    // Zoom lines from where this range sits on the previous axis to this axis's ends.
    glColor3d(0.5, 0.5, 0.5);
    glBegin(GL_LINES);
    glVertex2d(previous.xOffset, previous.scale(h.minAltitude));
    glVertex2d(h.xOffset, hardZ_.first);
    glVertex2d(previous.xOffset, previous.scale(h.maxAltitude));
    glVertex2d(h.xOffset, hardZ_.second);
    glVertex2d(previous.xOffset, previous.scale(h.minAltitude));
    glVertex2d(previous.xOffset, previous.scale(h.maxAltitude));
    glEnd();
    // Chains the zoom: the next histogram's lines start from this axis, not from the main one.
    previous = h;
  }
}

void MacroStageZ::paintScene() {
  Triple pos = currentPosition();
  Triple prev = previousPosition();
  Triple steps = currentStepSizes();
  const double E = extent_;
  drawHistograms();

  glColor3d(0, 0, 0);
  glLineWidth(float(HEIGHT_LINE_WIDTH));
  glBegin(GL_LINES);
  glVertex2d(zHorizOffset_, hardZ_.first);
  glVertex2d(zHorizOffset_, hardZ_.second);
  glEnd();
  glLineWidth(1);
  glBegin(GL_LINES);
  // Starting from a whole number keeps the multiple-of-5000 test exact; a limit of 0.5 would
  // otherwise shift the ticks to 1000.5, 2000.5 and so on.
  for (double z = double(int(hardZ_.first)); z <= hardZ_.second; z += 1000) {
    double width = std::fmod(z, 5000) == 0 ? 0.05 * E : 0.025 * E;
    glVertex2d(zHorizOffset_ - width / 2, z);
    glVertex2d(zHorizOffset_ + width / 2, z);
  }
  glEnd();

  for (double altitude : {configured_.slide, configured_.dish}) {
    glBegin(GL_TRIANGLES);
    // The tip touches the axis at the altitude, and the body extends to larger X, which is left on
    // the mirrored view.
    glVertex2d(zHorizOffset_, altitude);
    glVertex2d(zHorizOffset_ + 0.2 * E, altitude + 0.01 * E);
    glVertex2d(zHorizOffset_ + 0.2 * E, altitude - 0.01 * E);
    glEnd();
  }

  auto [bottom, top] = getBottomAndTop();
  drawLine(top, 0.1 * E, std::nullopt, {0, 0, 1}, 2, "", false);
  drawLine(bottom, 0.1 * E, std::nullopt, {0, 0, 1}, 2, "", false);

  // The current Z is labelled on the left and the limits on the right, so their figures do not
  // collide when the stage stands near a limit.
  drawLine(pos[2], 0.1 * E, std::nullopt, {1, 0, 0}, 2, std::to_string(int(pos[2])), true);
  drawLine(hardZ_.first, 0.1 * E, 0xAAAA, {0, 0, 1}, 2, std::to_string(int(hardZ_.first)), false);
  drawLine(hardZ_.second, 0.1 * E, 0xAAAA, {0, 0, 1}, 2, std::to_string(int(hardZ_.second)), false);
  // Nothing is drawn until a limit event has supplied a minimum.
  if (safetyMin_) drawLine(*safetyMin_, 0.1 * E, 0x5555, {0, 0.8, 0}, 2, std::to_string(int(*safetyMin_)), false);

  glColor3d(1, 0, 0);
  glLineWidth(2);
  glBegin(GL_LINES);
  glVertex2d(zHorizOffset_ + 0.05 * E, pos[2] - steps[2]);
  glVertex2d(zHorizOffset_ + 0.05 * E, pos[2] + steps[2]);
  glEnd();
  glLineWidth(1);

  double dz = pos[2] - prev[2];
  if (std::abs(dz) > MIN_DELTA_TO_DISPLAY)
    drawArrow({zHorizOffset_ + 0.05 * E, pos[2]}, {0, dz}, {0, 0, 1}, 0.15 * E, 0.03 * E);
}

MacroStageZKey::MacroStageZKey(wxWindow* parent, wxSize size) : MacroStageBase(parent, size) {
  // An arbitrary 1000 x 1000 space for placing text, unrelated to stage micrometres.
  setView(0, 1000, 0, 1000);
  startWatcher();
}

MacroStageZKey::~MacroStageZKey() { stopWatching(); }

void MacroStageZKey::paintScene() {
  // Without a stage mover there is no selected index to ask for, so the key stays empty.
  if (!stageMover::exists()) return;
  drawStagePosition("Z:", readPositioners(2), stageMover::get().getCurHandlerIndex(), currentStepSizes()[2],
                    {900, 750}, 250, 50, 0.03);
}

}  // namespace vantrel::gui
