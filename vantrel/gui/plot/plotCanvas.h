#pragma once
// The drawing surface of a plot: PLplot's wxWidgets window showing a PlotModel, with the mouse
// tools (pan, zoom) and click reporting. Redraws are deferred to the next paint, which is also
// how plotting before the window is shown waits until PLplot's stream exists.
#include <wx/overlay.h>
#include <wx/timer.h>  // PLplot's window header uses wxTimer without including it
#include <wx/window.h>

#include <plplot/wxPLplotwindow.h>

#include <cstddef>
#include <functional>

#include "vantrel/gui/plot/model/plotGeometry.h"
#include "vantrel/gui/plot/model/plotModel.h"

namespace vantrel::gui {

enum class PlotTool { None, Pan, Zoom };

class PlotCanvas : public wxPLplotwindow<wxWindow> {
 public:
  PlotCanvas(wxWindow* parent, PlotModel& model, const wxSize& size = wxDefaultSize);

  // The whole figure is drawn again at the next paint (several requests make one drawing).
  void requestRedraw();
  // Draws appended points of a trace over the figure at once when nothing else is pending.
  void drawAppended(int traceId, size_t from);
  // Draws now if a redraw is pending; false while there is no stream or no size to draw in.
  bool redrawNow();

  void setTool(PlotTool tool);
  PlotTool tool() const { return tool_; }
  void setClickHandler(std::function<void(const PlotPoint&)> handler) { onClick_ = std::move(handler); }
  // Called with the data coordinates under the mouse (none outside the axes' box).
  void setHoverHandler(std::function<void(const PlotPoint*)> handler) { onHover_ = std::move(handler); }

  PlotGeometry geometry() const;
  // Full drawings made so far (tests and benchmarks wait on it).
  size_t drawCount() const { return drawCount_; }

 protected:
  void OnPaint(wxPaintEvent& event) override;
  void OnCreate(wxWindowCreateEvent& event) override;

 private:
  void onLeftDown(wxMouseEvent& event);
  void onLeftUp(wxMouseEvent& event);
  void onMotion(wxMouseEvent& event);
  void onSize(wxSizeEvent& event);
  void drawZoomBox(const wxPoint& to);

  PlotModel& model_;
  bool pending_ = true;
  // Realised before it had a size (a window manager may do that): PLplot's stream waits for one.
  bool createDeferred_ = false;
  size_t drawCount_ = 0;
  PlotTool tool_ = PlotTool::None;
  std::function<void(const PlotPoint&)> onClick_;
  std::function<void(const PlotPoint*)> onHover_;
  // The drag in progress: where it started and the view at that moment.
  bool dragging_ = false;
  wxPoint dragStart_;
  ViewRanges dragView_;
  wxOverlay overlay_;
};

}  // namespace vantrel::gui
