/*
 * Draws a stage view with fixed-function OpenGL and repaints it from a watcher thread when
 * something changes. Bus events store positions and step sizes under stateMutex_; the watcher
 * compares them with the last drawn values and asks the GUI thread to paint, waiting on
 * watchMutex_ and watchCv_ for the result. All drawing goes through drawNow, which sets up the
 * transform and calls the derived view's paintScene. A derived view calls startWatcher when
 * complete and stopWatching first in its destructor, since queued paints use its virtual methods.
 */
#include "vantrel/gui/macroStage/macroStageBase.h"

#include <fmt/format.h>
#include <wx/dcclient.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "vantrel/depot.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/gui/util/ftgl.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

wxGLAttributes canvasAttributes() {
  wxGLAttributes attrs;
  attrs.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).EndList();
  return attrs;
}

// A paint that never comes (window hidden, program closing) must not hold the watcher for good.
constexpr auto PAINT_WAIT_CAP = std::chrono::seconds(2);

}  // namespace

// An axis without movers gives an empty list. A mover that is not a PositionerHandler still takes
// a slot, as nothing, so an index here matches the mover's place in the sorted order.
PositionerReadings readPositioners(int axis) {
  PositionerReadings out;
  auto sorted = depot().getSortedStageMovers();
  auto it = sorted.find(axis);
  if (it == sorted.end()) return out;
  for (const auto& handler : it->second) {
    auto positioner = std::dynamic_pointer_cast<PositionerHandler>(handler);
    try {
      out.push_back(positioner ? std::optional(positioner->getPosition()) : std::nullopt);
    } catch (...) {
      out.push_back(std::nullopt);
    }
  }
  return out;
}

MacroStageBase::MacroStageBase(wxWindow* parent, wxSize size)
    : wxGLCanvas(parent, canvasAttributes(), wxID_ANY, wxDefaultPosition, size, wxFULL_REPAINT_ON_RESIZE) {
  SetMinSize(size);
  wxGLContextAttrs attrs;
  // The compatibility profile is needed because glBegin, the matrix stacks and line stipple do not
  // exist in a core profile.
  attrs.PlatformDefaults().CompatibilityProfile().OGLVersion(2, 1).EndList();
  context_ = std::make_unique<wxGLContext>(this, nullptr, &attrs);
  Bind(wxEVT_PAINT, &MacroStageBase::onPaint, this);
  // Each paint clears the whole canvas, so erasing the background first would just flicker. The
  // empty context menu handler below keeps a right click from rising to the parent.
  Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
  Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});

  subscribeOnGui(events::STAGE_POSITION, [this](const events::Event& e) {
    if (e.args.size() < 2 || !e.args[0].isNumber() || !e.args[1].isNumber()) return;
    int axis = int(e.args[0].asInt());
    if (axis < 0 || axis > 2) return;
    {
      // The lock ends before onPosition, so an override may call currentPosition(), which takes
      // the same non-recursive mutex.
      std::lock_guard l(stateMutex_);
      curPosition_[size_t(axis)] = e.args[1].asDouble();
    }
    onPosition(axis);
  });
  subscribeOnGui("stage step size", [this](const events::Event& e) {
    if (e.args.size() < 2 || !e.args[0].isNumber() || !e.args[1].isNumber()) return;
    int axis = int(e.args[0].asInt());
    if (axis < 0 || axis > 2) return;
    std::lock_guard l(stateMutex_);
    curStepSizes_[size_t(axis)] = e.args[1].asDouble();
  });
  // The step index is not stored, so watch() has nothing to compare and needs the flag.
  subscribeOnGui("stage step index", [this](const events::Event&) { forceRedraw_ = true; });
}

MacroStageBase::~MacroStageBase() { stopWatching(); }

void MacroStageBase::subscribeOnGui(const std::string& event, std::function<void(const events::Event&)> onGuiThread) {
  subscriptions_.emplace_back(event, subscribeOnGuiThread(event, alive_, std::move(onGuiThread), "Macro stage"));
}

void MacroStageBase::startWatcher() {
  // A second call finds the thread joinable and leaves it alone.
  if (watcher_.joinable()) return;
  watcher_ = std::thread([this] {
    try {
      watch();
    } catch (...) {
      reportCurrentException("Macro stage watcher");
    }
  });
}

// Usually called on the GUI thread, which the watcher may be waiting on for a paint. Setting
// stopWatcher_ ends that wait too, so the join does not hang. Setting it under the mutex keeps the
// watcher from missing the wake-up between its test and its sleep. A second call finds no
// subscriptions and no joinable thread.
void MacroStageBase::stopWatching() {
  alive_->store(false);
  for (auto& [name, id] : subscriptions_) events::unsubscribe(name, id);
  subscriptions_.clear();
  {
    std::lock_guard l(watchMutex_);
    stopWatcher_ = true;
  }
  watchCv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

Triple MacroStageBase::currentPosition() const {
  std::lock_guard l(stateMutex_);
  return curPosition_;
}
Triple MacroStageBase::previousPosition() const {
  std::lock_guard l(stateMutex_);
  return prevPosition_;
}
Triple MacroStageBase::currentStepSizes() const {
  std::lock_guard l(stateMutex_);
  return curStepSizes_;
}

// Each change gives two paints. If X goes from 10 to 12, the first paint sees previous 10 and
// current 12, which is the arrow's motion; then previous becomes 12, and 0.25 s later the second
// paint finds no difference. The stop flag is looked at in both waits, so stopping cuts them
// short.
void MacroStageBase::watch() {
  auto interval = std::chrono::duration<double>(WATCH_INTERVAL);
  auto linger = std::chrono::duration<double>(ARROW_LINGER);
  std::unique_lock lock(watchMutex_);
  while (!stopWatcher_) {
    if (watchCv_.wait_for(lock, interval, [this] { return stopWatcher_; })) break;
    bool changed;
    {
      std::lock_guard l(stateMutex_);
      changed = curPosition_ != prevPosition_ || curStepSizes_ != prevStepSizes_ || forceRedraw_;
    }
    if (!changed) continue;
    // repaintAndWait locks watchMutex_ itself, so holding it here would deadlock.
    lock.unlock();
    repaintAndWait();  // with the motion arrow
    {
      std::lock_guard l(stateMutex_);
      prevPosition_ = curPosition_;
      prevStepSizes_ = curStepSizes_;
    }
    lock.lock();
    if (watchCv_.wait_for(lock, linger, [this] { return stopWatcher_; })) break;
    lock.unlock();
    repaintAndWait();  // the arrow gone
    forceRedraw_ = false;
    lock.lock();
  }
}

void MacroStageBase::repaintAndWait() {
  {
    std::lock_guard l(watchMutex_);
    // Reset before the paint is queued; a true left from the previous paint would end the wait at
    // once.
    paintDone_ = false;
  }
  auto alive = alive_;
  callInMainThread([this, alive] {
    if (alive->load()) {
      try {
        drawNow();
      } catch (...) {
        reportCurrentException("Macro stage");
      }
    }
    // Whatever happened, the watcher goes on.
    if (alive->load()) {
      std::lock_guard l(watchMutex_);
      paintDone_ = true;
    }
    if (alive->load()) watchCv_.notify_all();
  });
  std::unique_lock l(watchMutex_);
  // Ends on a finished paint, on stopping, or after the cap of two seconds.
  watchCv_.wait_for(l, PAINT_WAIT_CAP, [this] { return paintDone_ || stopWatcher_; });
}

// The two limits of each axis must differ, because scaledVertex divides by their distance.
void MacroStageBase::setView(double minX, double maxX, double minY, double maxY) {
  minX_ = minX;
  maxX_ = maxX;
  minY_ = minY;
  maxY_ = maxY;
}

Point2 MacroStageBase::scaledVertex(double x, double y) const {
  // With the default 0 to 1000 range, x = 250 gives -(0.5 - 1) = 0.5, right of the centre, and y =
  // 250 gives -0.5, below it.
  return {-((x - minX_) / (maxX_ - minX_) * 2 - 1), (y - minY_) / (maxY_ - minY_) * 2 - 1};
}

std::shared_ptr<ObjectiveHandler> MacroStageBase::objective() const { return firstObjectiveHandler(); }

Triple MacroStageBase::objectiveOffset() const {
  auto o = objective();
  return o ? o->getOffset() : Triple{0, 0, 0};
}

void MacroStageBase::lineStipple(int factor, unsigned short pattern) {
  // Stippling stays on for later lines of the scene; drawNow turns it off after paintScene.
  glEnable(GL_LINE_STIPPLE);
  glLineStipple(factor, pattern);
}

void MacroStageBase::onPaint(wxPaintEvent&) {
  // A paint handler must create the wxPaintDC even when nothing is drawn, or Windows keeps sending
  // paint events.
  wxPaintDC dc(this);
  drawNow();
}

void MacroStageBase::drawNow() {
  if (!drawingEnabled_ || !IsShownOnScreen()) return;
  try {
    SetCurrent(*context_);
    if (!glReady_) {
      // Set before the attempt, so a font that fails to load is not tried again on every paint.
      // Without a font drawTextAt draws nothing and the rest of the view still appears.
      glReady_ = true;
      try {
        font_ = std::make_unique<TextureFont>(FONT_PATH);
        font_->setFaceSize(18);
      } catch (const std::exception& e) {
        std::printf("Failed to make font: %s\n", e.what());
        font_.reset();
      }
    }
    wxSize size = GetClientSize();
    glViewport(0, 0, size.x, size.y);
    // The fixed-function calls below need any shader left bound to be released.
    glUseProgram(0);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Mirrored in X: larger stage X is drawn further left.
    glOrtho(maxX_, minX_, minY_, maxY_, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    paintScene();
    glDisable(GL_LINE_STIPPLE);
    glFlush();
    // Read before SwapBuffers, after which the back buffer's contents are undefined. Each pixel
    // takes four bytes, RGBA.
    if (capture_) {
      capturedWidth_ = size.x;
      capturedHeight_ = size.y;
      captured_.resize(size_t(std::max(0, size.x)) * size_t(std::max(0, size.y)) * 4);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, captured_.data());
    }
    SwapBuffers();
    // Counts completed paints; hidden, disabled and failed ones do not reach this line.
    ++paintCount_;
  } catch (...) {
    // A view that failed once stays as it is rather than failing on every paint.
    drawingEnabled_ = false;
    std::string why = currentExceptionText();
    // The reason fills a {} placeholder in paintErrorFormat(), since that text goes through fmt.
    log::error("{}\n{}", fmt::format(fmt::runtime(paintErrorFormat()), why), currentExceptionReport());
  }
}

Colour MacroStageBase::capturedPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= capturedWidth_ || y >= capturedHeight_) return {-1, -1, -1};
  // GL stores the bottom row first, while y counts downwards. In a 200 x 100 capture, x = 3, y = 0
  // lies in row 99, at byte (99 * 200 + 3) * 4 = 79212.
  size_t at = (size_t(capturedHeight_ - 1 - y) * size_t(capturedWidth_) + size_t(x)) * 4;
  return {double(captured_[at]), double(captured_[at + 1]), double(captured_[at + 2])};
}

// `vector` gives the direction alone; arrowSize sets the length. A vector of (3, 4) has unit (0.6,
// 0.8), so an arrow of size 100 from (0, 0) has its tip at (60, 80). A zero vector has no
// direction and draws nothing.
void MacroStageBase::drawArrow(Point2 base, Point2 vector, Colour colour, double arrowSize, double arrowHeadSize) {
  double length = std::hypot(vector[0], vector[1]);
  if (length == 0) return;
  double ux = vector[0] / length, uy = vector[1] / length;
  Point2 tip{base[0] + ux * arrowSize, base[1] + uy * arrowSize};
  double angle = std::atan2(uy, ux);
  glColor3d(colour[0], colour[1], colour[2]);
  glLineWidth(float(ARROW_LINE_THICKNESS));
  glBegin(GL_LINES);
  glVertex2d(base[0], base[1]);
  glVertex2d(tip[0], tip[1]);
  glEnd();
  glBegin(GL_TRIANGLES);
  // Two corners lie arrowHeadSize behind the tip, 30 degrees to either side of the shaft. The
  // third reaches a tenth of arrowSize past the tip and covers the blunt end of the line.
  glVertex2d(tip[0] - arrowHeadSize * std::cos(angle + ARROWHEAD_ANGLE),
             tip[1] - arrowHeadSize * std::sin(angle + ARROWHEAD_ANGLE));
  glVertex2d(tip[0] - arrowHeadSize * std::cos(angle - ARROWHEAD_ANGLE),
             tip[1] - arrowHeadSize * std::sin(angle - ARROWHEAD_ANGLE));
  glVertex2d(tip[0] + ux * arrowSize * 0.1, tip[1] + uy * arrowSize * 0.1);
  glEnd();
  // Line width is GL state and would carry over to whatever is drawn next.
  glLineWidth(1);
}

void MacroStageBase::drawTextAt(Point2 loc, const std::string& text, double size, Colour colour) {
  if (!font_) return;
  wxSize client = GetClientSize();
  if (client.x <= 0 || client.y <= 0) return;
  Point2 at = scaledVertex(loc[0], loc[1]);
  // Text is laid out in the view's -1 ... 1 square, unmirrored, whatever the stage transform.
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glTranslated(at[0], at[1], 0);
  // The height to width ratio keeps letters undistorted. On an 800 x 400 canvas a size of 0.1
  // scales by 0.05 and 0.1, which is 20 pixels both ways.
  glScaled(size * client.y / client.x, size, 1);
  glColor3d(colour[0], colour[1], colour[2]);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  font_->render(text);
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  // Leaves the matrix mode as drawNow set it for paintScene.
  glMatrixMode(GL_MODELVIEW);
}

// With drawLoc x = 1000, labelSpacer 200, spacer 100 and two positions, the readings stand at 800
// and 700 and the step size at 600. A highlightIndex that matches no reading leaves them all
// black.
void MacroStageBase::drawStagePosition(const std::string& label, const PositionerReadings& positions,
                                       int highlightIndex, double stepSize, Point2 drawLoc, double spacer,
                                       double labelSpacer, double textSize) {
  drawTextAt(drawLoc, label, textSize * 1.25);
  // Larger stage X lies further left, so subtracting moves right across the view.
  for (size_t i = 0; i < positions.size(); ++i) {
    Point2 at{drawLoc[0] - labelSpacer - double(i) * spacer, drawLoc[1]};
    // A failed reading keeps its column, so the ones after it do not shift.
    if (!positions[i]) {
      drawTextAt(at, "failed", textSize, {0.8, 0, 0});
      continue;
    }
    Colour colour = int(i) == highlightIndex ? Colour{0, 0.5, 0} : Colour{0, 0, 0};
    drawTextAt(at, fmt::format("{:5.2f}", *positions[i]), textSize, colour);
  }
  drawTextAt({drawLoc[0] - labelSpacer - double(positions.size()) * spacer, drawLoc[1]},
             fmt::format("step: {:4.2f}um", stepSize), textSize);
}

}  // namespace vantrel::gui
