#pragma once
// A plot for any window: PLplot's drawing surface with a navigation toolbar below it (Home,
// Pan, Zoom, Save and the coordinates under the mouse). Lines against numbers or local times,
// on a left and a right vertical axis that share the x axis; solid or dotted; a legend.
//
// Changes are drawn at the next paint, so a series of calls draws once, and a panel filled
// before its window is shown draws when it appears. Appended points that stay inside the view
// are drawn over the figure without drawing it again. GUI thread only (PLplot is global).
#include <wx/panel.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/gui/plot/model/plotGeometry.h"
#include "vantrel/gui/plot/model/plotModel.h"
#include "vantrel/gui/plot/plotCanvas.h"
#include "vantrel/gui/plot/plotImage.h"

class wxStaticText;
class wxToolBar;

namespace vantrel::gui {

class PlotPanel : public wxPanel {
 public:
  // `plotSize`: the drawing surface's size (the toolbar comes below it).
  PlotPanel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxSize& plotSize = wxSize(600, 400));

  void setTitle(const std::string& text);
  void setXLabel(const std::string& text);
  void setYLabel(const std::string& text);   // left axis
  void setY2Label(const std::string& text);  // right axis; a label alone shows the axis
  // x values are seconds since the epoch, labelled in local time through strftime's format.
  void setTimeAxis(const std::string& format = "%H:%M");
  void setNumberAxis();
  void setLegend(bool shown, LegendPlace place = LegendPlace::UpperLeft);
  // The axes' box as fractions of the panel's drawing surface.
  void setPlotArea(const PlotArea& area);

  // Adds a line; returns its id, or -1 when xs and ys differ in length. NaN values break it.
  int addTrace(const std::string& label, std::vector<double> xs, std::vector<double> ys,
               const TraceOptions& options = {});
  bool removeTrace(int id);
  bool setTraceData(int id, std::vector<double> xs, std::vector<double> ys);
  bool setTraceAxis(int id, YAxis axis);
  // Live data: adds points at the end of a trace. Cheap when they stay inside the view.
  bool appendPoints(int id, std::span<const double> xs, std::span<const double> ys);
  void clear();
  // The default colour cycle's next colour, for callers that need it before adding a trace.
  Rgb nextColour() { return model_.nextColour(); }

  // Back to the automatic ranges (the data bounds of each axis), after a pan or a zoom.
  void home();
  // Shows given ranges, as a zoom does; false when a range is empty or not finite.
  bool setView(const ViewRanges& view);
  void setTool(PlotTool tool);

  // Receives the data coordinates (x, left y, right y) of a click inside the axes' box.
  void setClickHandler(std::function<void(const PlotPoint&)> handler);

  // Writes the figure as PNG at the drawing surface's size.
  SaveResult saveImage(const std::string& path);

  const PlotModel& model() const { return model_; }
  PlotCanvas* canvas() const { return canvas_; }
  // Where the axes' box and the data lie in the drawing surface's pixels.
  PlotGeometry geometry() const { return canvas_->geometry(); }

 private:
  void changed();
  void buildToolbar();
  void onSave();

  PlotModel model_;
  PlotCanvas* canvas_ = nullptr;
  wxToolBar* toolbar_ = nullptr;
  wxStaticText* coordinates_ = nullptr;
};

}  // namespace vantrel::gui
