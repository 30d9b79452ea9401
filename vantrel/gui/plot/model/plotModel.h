#pragma once
// What a plot shows, free of any toolkit: traces against a shared x axis (numbers or times)
// on a left or a right vertical axis, the texts around them, the legend and the view ranges.
// The plot panel draws it; the same model renders into an image for export.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/gui/plot/model/traceColours.h"

namespace vantrel::gui {

enum class YAxis { Left, Right };
enum class LineStyle { Solid, Dotted };
enum class LegendPlace { UpperLeft, UpperRight, LowerLeft, LowerRight };

struct Range {
  double lo = 0, hi = 1;
  double span() const { return hi - lo; }
  bool operator==(const Range&) const = default;
};

struct ViewRanges {
  Range x, left, right;
  const Range& y(YAxis axis) const { return axis == YAxis::Left ? left : right; }
  Range& y(YAxis axis) { return axis == YAxis::Left ? left : right; }
  bool operator==(const ViewRanges&) const = default;
};

// The axes' box as fractions of the figure, measured from its left and bottom edges.
struct PlotArea {
  double left = 0.1, right = 0.9, bottom = 0.1, top = 0.9;
};

// Bounds of a trace's finite points; empty until it has one.
struct DataBounds {
  bool empty = true;
  Range x{0, 0}, y{0, 0};
  void add(double x, double y);
};

struct Trace {
  int id = 0;
  std::string label;
  std::vector<double> xs, ys;  // same length; a NaN (or infinite) value breaks the line there
  Rgb colour;
  LineStyle style = LineStyle::Solid;
  YAxis axis = YAxis::Left;
  DataBounds bounds;
};

struct TraceOptions {
  std::optional<Rgb> colour;  // none: the next colour of the default cycle
  LineStyle style = LineStyle::Solid;
  YAxis axis = YAxis::Left;
};

class PlotModel {
 public:
  // Share of a range's data span added on each side by the automatic ranges.
  static constexpr double MARGIN = 0.05;

  std::string title, xLabel, yLabel, y2Label;
  bool timeAxis = false;           // x values are seconds since the epoch, shown in local time
  std::string timeFormat = "%H:%M";
  bool legendShown = true;
  LegendPlace legendPlace = LegendPlace::UpperLeft;
  PlotArea area;

  // Returns the new trace's id (never reused), or -1 when xs and ys differ in length.
  int addTrace(std::string label, std::vector<double> xs, std::vector<double> ys, const TraceOptions& options = {});
  bool removeTrace(int id);
  bool setTraceData(int id, std::vector<double> xs, std::vector<double> ys);
  bool setTraceAxis(int id, YAxis axis);
  // Appends points to a trace; false for an unknown trace or lengths that differ.
  bool append(int id, std::span<const double> xs, std::span<const double> ys);
  // Removes every trace and starts the colour cycle again.
  void clear();

  const std::vector<Trace>& traces() const { return traces_; }
  const Trace* trace(int id) const;

  // The colour the next trace without its own gets; each call moves the cycle on.
  Rgb nextColour();

  // A right axis is drawn once it has a trace or a label.
  bool hasRightAxis() const;

  // Data bounds of all traces plus MARGIN on each side, each vertical axis from its own traces.
  // An axis without data spans 0 to 1; a single value is widened to a visible span.
  ViewRanges autoRanges() const;
  // What is shown: the automatic ranges until a pan or zoom sets a view, and again after home().
  ViewRanges view() const { return followsData_ ? autoRanges() : view_; }
  bool followsData() const { return followsData_; }
  // Ranges with lo >= hi or non-finite ends are refused (false).
  bool setView(const ViewRanges& view);
  void home() { followsData_ = true; }

 private:
  Trace* find(int id);

  std::vector<Trace> traces_;
  int nextId_ = 1;
  size_t colourIndex_ = 0;
  bool followsData_ = true;
  ViewRanges view_;
};

}  // namespace vantrel::gui
