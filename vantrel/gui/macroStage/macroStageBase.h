#pragma once
// MacroStageBase: the GL canvas under the macro stage views. It keeps the stage position and
// step sizes the bus reports, and a watcher thread repaints the view when they change (twice:
// once with the motion arrow, once without), and never while nothing changes.
#include <epoxy/gl.h>  // before any wx GL header
#include <wx/glcanvas.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vantrel/events.h"

namespace vantrel {
class ObjectiveHandler;
}

namespace vantrel::gui {

class TextureFont;

inline constexpr double ARROW_LINE_THICKNESS = 3.5;
inline constexpr double ARROWHEAD_ANGLE = 3.14159265358979323846 / 6;
inline constexpr double HEIGHT_LINE_WIDTH = 3;
inline constexpr double HISTOGRAM_LINE_WIDTH = 3;
inline constexpr double WATCH_INTERVAL = 0.1;  // seconds between looks at the position
inline constexpr double ARROW_LINGER = 0.25;   // seconds the motion arrow stays

using Colour = std::array<double, 3>;
using Point2 = std::array<double, 2>;
using Triple = std::array<double, 3>;

// What one positioner of an axis reports: its position, or nothing when it cannot be read.
using PositionerReadings = std::vector<std::optional<double>>;
// Every positioner of the axis, coarsest first; a failed read is nothing, the others go on.
PositionerReadings readPositioners(int axis);

class MacroStageBase : public wxGLCanvas {
 public:
  MacroStageBase(wxWindow* parent, wxSize size);
  ~MacroStageBase() override;

  // Draws now on the GUI thread (paint events do the same).
  void drawNow();
  uint64_t paintCount() const { return paintCount_; }
  bool drawingEnabled() const { return drawingEnabled_; }
  void forceRedraw() { forceRedraw_ = true; }
  // For good: a view that failed stays frozen.
  void disableDrawing() { drawingEnabled_ = false; }

  double minX() const { return minX_; }
  double maxX() const { return maxX_; }
  double minY() const { return minY_; }
  double maxY() const { return maxY_; }
  Triple currentPosition() const;
  Triple currentStepSizes() const;

  // Stage coordinates to the view's -1 ... 1, X mirrored.
  Point2 scaledVertex(double x, double y) const;

  // Drawing helpers for the views and for overlays, in stage coordinates.
  void drawArrow(Point2 base, Point2 vector, Colour colour, double arrowSize, double arrowHeadSize);
  void drawTextAt(Point2 loc, const std::string& text, double size, Colour colour = {0, 0, 0});
  void drawStagePosition(const std::string& label, const PositionerReadings& positions, int highlightIndex,
                         double stepSize, Point2 drawLoc, double spacer, double labelSpacer, double textSize);

  // With capture on, each paint keeps what it drew (read before the swap), for tests.
  void setCapture(bool on) { capture_ = on; }
  Colour capturedPixel(int x, int y) const;  // y downwards, components 0-255; -1 outside

 protected:
  // The view's own picture, with the stage-to-view transform in effect.
  virtual void paintScene() = 0;
  // "Exception drawing XY macro stage: %s" and the like.
  virtual std::string paintErrorFormat() const = 0;
  // Called on the GUI thread for each "stage position" after it is stored.
  virtual void onPosition(int /*axis*/) {}
  void setView(double minX, double maxX, double minY, double maxY);
  // Subscribes for the canvas's lifetime; `onGuiThread` runs on the GUI thread while it lives.
  void subscribeOnGui(const std::string& event, std::function<void(const events::Event&)> onGuiThread);
  // Starts the watcher; called once a derived view is complete.
  void startWatcher();
  // Joins the watcher and drops the subscriptions; a derived view calls it first in its destructor.
  void stopWatching();
  void lineStipple(int factor, unsigned short pattern);
  // The first objective handler and its current offset (0 without one).
  std::shared_ptr<ObjectiveHandler> objective() const;
  Triple objectiveOffset() const;
  // The previous drawn position (what the motion arrow starts from).
  Triple previousPosition() const;
  TextureFont* font() const { return font_.get(); }

  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

 private:
  void onPaint(wxPaintEvent& event);
  void watch();
  // Asks the GUI thread for a paint and waits (bounded) until it is done.
  void repaintAndWait();

  double minX_ = 0, maxX_ = 1000, minY_ = 0, maxY_ = 1000;
  std::unique_ptr<wxGLContext> context_;
  std::unique_ptr<TextureFont> font_;
  bool glReady_ = false;
  std::atomic<bool> drawingEnabled_{true};
  std::atomic<bool> forceRedraw_{false};
  std::atomic<uint64_t> paintCount_{0};

  mutable std::mutex stateMutex_;
  Triple curPosition_{}, prevPosition_{}, curStepSizes_{}, prevStepSizes_{};

  std::mutex watchMutex_;
  std::condition_variable watchCv_;
  bool stopWatcher_ = false;
  bool paintDone_ = false;
  std::thread watcher_;
  std::vector<std::pair<std::string, events::SubscriptionId>> subscriptions_;

  bool capture_ = false;
  int capturedWidth_ = 0, capturedHeight_ = 0;
  std::vector<unsigned char> captured_;
};

}  // namespace vantrel::gui
