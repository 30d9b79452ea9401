/*
 * Turns paint, size and mouse events on PLplot's window into drawings of the model and changes of
 * its view. A request only sets pending_ and refreshes; the next paint draws the figure through
 * redrawNow and then lets the base class show it. Appended points skip that wait when the figure
 * on screen is otherwise up to date. A press inside the axes' box stores its position and the view
 * of that moment, which the motion and release handlers work from until the button comes up.
 */
#include "vantrel/gui/plot/plotCanvas.h"

#include <wx/dcclient.h>

#include <cstdlib>

#include "vantrel/gui/plot/plotPainter.h"

namespace vantrel::gui {

namespace {
// A press and release closer than this is a click, not a drag.
constexpr int DRAG_THRESHOLD = 3;

// Each direction is tested by itself: a move of (2, 2) pixels is still a click, one of (3, 0) is a
// drag.
bool isDrag(const wxPoint& a, const wxPoint& b) {
  return std::abs(a.x - b.x) >= DRAG_THRESHOLD || std::abs(a.y - b.y) >= DRAG_THRESHOLD;
}
}  // namespace

PlotCanvas::PlotCanvas(wxWindow* parent, PlotModel& model, const wxSize& size)
    // No client size for PLplot: it would force it on creation, overriding the parent's sizer.
    : wxPLplotwindow<wxWindow>(true, wxDefaultSize), model_(model) {
  Create(parent, wxID_ANY, wxDefaultPosition, size, wxFULL_REPAINT_ON_RESIZE);
  setCanvasColour(*wxWHITE);
  Bind(wxEVT_LEFT_DOWN, &PlotCanvas::onLeftDown, this);
  Bind(wxEVT_LEFT_UP, &PlotCanvas::onLeftUp, this);
  Bind(wxEVT_MOTION, &PlotCanvas::onMotion, this);
  Bind(wxEVT_SIZE, &PlotCanvas::onSize, this);
  Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
    event.Skip();
    if (onHover_) onHover_(nullptr);
  });
}

void PlotCanvas::requestRedraw() {
  pending_ = true;
  Refresh();
}

void PlotCanvas::drawAppended(int traceId, size_t from) {
  wxSize size = GetClientSize();
  // The points are already in the model, so a full drawing that is due anyway will include them.
  if (pending_ || !IsReady() || size.x <= 0 || size.y <= 0) {
    requestRedraw();
    return;
  }
  drawTraceTail(*GetStream(), model_, traceId, from, size.x, size.y);
  RenewPlot();
}

bool PlotCanvas::redrawNow() {
  wxSize size = GetClientSize();
  if (!IsReady() || size.x <= 0 || size.y <= 0) return false;
  // The early return above leaves pending_ set, so what was plotted before the stream existed is
  // drawn at the first paint that can.
  if (pending_) {
    pending_ = false;
    drawPlot(*GetStream(), model_, size.x, size.y);
    ++drawCount_;
  }
  return true;
}

void PlotCanvas::OnPaint(wxPaintEvent& event) {
  // Must come before the base class's handler, which shows what the stream has drawn by then.
  if (!redrawNow()) {
    // PLplot's window would make an empty bitmap (an assertion) or blit from no stream.
    wxPaintDC dc(this);
    return;
  }
  wxPLplotwindow<wxWindow>::OnPaint(event);
}

// PLplot's own creation runs once, either here or from the first size event that brings a real
// size.
void PlotCanvas::OnCreate(wxWindowCreateEvent& event) {
  wxSize size = GetClientSize();
  createDeferred_ = size.x <= 0 || size.y <= 0;
  if (!createDeferred_) wxPLplotwindow<wxWindow>::OnCreate(event);
}

void PlotCanvas::onSize(wxSizeEvent& event) {
  // PLplot would replay the old drawing stretched; ticks and thinning depend on the size.
  pending_ = true;
  wxSize size = GetClientSize();
  if (createDeferred_ && size.x > 0 && size.y > 0) {
    createDeferred_ = false;
    // The create event has already gone by, so a new one is made to start the stream late.
    wxWindowCreateEvent created(this);
    wxPLplotwindow<wxWindow>::OnCreate(created);
  }
  event.Skip();
}

void PlotCanvas::setTool(PlotTool tool) {
  tool_ = tool;
  SetCursor(tool == PlotTool::None ? wxNullCursor : wxCursor(tool == PlotTool::Pan ? wxCURSOR_HAND : wxCURSOR_CROSS));
}

PlotGeometry PlotCanvas::geometry() const {
  wxSize size = GetClientSize();
  return PlotGeometry(size.x, size.y, model_.area, model_.view());
}

void PlotCanvas::onLeftDown(wxMouseEvent& event) {
  event.Skip();
  // A press outside the axes' box starts no drag. The capture below keeps motion and release
  // coming when the mouse leaves the window.
  dragging_ = geometry().inside(event.GetX(), event.GetY());
  dragStart_ = event.GetPosition();
  dragView_ = model_.view();
  if (dragging_ && !HasCapture()) CaptureMouse();
}

void PlotCanvas::onMotion(wxMouseEvent& event) {
  event.Skip();
  PlotGeometry g = geometry();
  if (onHover_) {
    // Half a pixel is added to read the pixel's centre: column 10 is taken at 10.5.
    PlotPoint p = g.toData(event.GetX() + 0.5, event.GetY() + 0.5);
    onHover_(g.inside(event.GetX(), event.GetY()) ? &p : nullptr);
  }
  if (!dragging_ || !event.LeftIsDown()) return;
  if (tool_ == PlotTool::Pan) {
    // Shift the view from the one at the press, so the point grabbed stays under the mouse.
    PlotGeometry start(GetClientSize().x, GetClientSize().y, model_.area, dragView_);
    // Both ends are read in the view at the press; the current view has already moved, which would
    // distort the shift. Grabbing x = 10 in a view of 0 to 100 and moving to where 12 was gives dx
    // = -2 and a view of -2 to 98.
    PlotPoint from = start.toData(dragStart_.x, dragStart_.y), to = start.toData(event.GetX(), event.GetY());
    ViewRanges v = dragView_;
    double dx = from.x - to.x, dl = from.yLeft - to.yLeft, dr = from.yRight - to.yRight;
    v.x = {v.x.lo + dx, v.x.hi + dx};
    v.left = {v.left.lo + dl, v.left.hi + dl};
    v.right = {v.right.lo + dr, v.right.hi + dr};
    if (model_.setView(v)) requestRedraw();
  } else if (tool_ == PlotTool::Zoom) {
    drawZoomBox(event.GetPosition());
  }
}

void PlotCanvas::drawZoomBox(const wxPoint& to) {
  wxClientDC dc(this);
  wxDCOverlay layer(overlay_, &dc);
  // Puts back the picture under the previous box, otherwise each motion would leave a rectangle
  // behind.
  layer.Clear();
  dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SHORT_DASH));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(wxRect(dragStart_, to));
}

void PlotCanvas::onLeftUp(wxMouseEvent& event) {
  event.Skip();
  if (HasCapture()) ReleaseMouse();
  if (!dragging_) return;
  dragging_ = false;
  wxPoint end = event.GetPosition();
  if (tool_ == PlotTool::Zoom) {
    overlay_.Reset();
    if (isDrag(dragStart_, end)) {
      PlotGeometry g = geometry();
      PlotPoint a = g.toData(dragStart_.x, dragStart_.y), b = g.toData(end.x, end.y);
      // Sorting the ends lets the box be dragged in any direction. A perfectly straight drag gives
      // lo == hi on an axis, which setView refuses, so the view stays.
      ViewRanges v{{std::min(a.x, b.x), std::max(a.x, b.x)},
                   {std::min(a.yLeft, b.yLeft), std::max(a.yLeft, b.yLeft)},
                   {std::min(a.yRight, b.yRight), std::max(a.yRight, b.yRight)}};
      model_.setView(v);
    }
    // Needed after a mere click too: a motion below the drag threshold may have left a small box
    // on screen.
    requestRedraw();
    return;
  }
  if (tool_ == PlotTool::None && !isDrag(dragStart_, end) && onClick_) {
    PlotGeometry g = geometry();
    if (g.inside(end.x, end.y)) onClick_(g.toData(end.x + 0.5, end.y + 0.5));
  }
}

}  // namespace vantrel::gui
