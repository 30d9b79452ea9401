#include "vantrel/gui/plot/plotPainter.h"

#include <plplot/plstream.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "vantrel/gui/plot/model/lineDecimation.h"
#include "vantrel/gui/plot/model/plotGeometry.h"
#include "vantrel/gui/plot/model/timeTicks.h"

namespace vantrel::gui {

namespace {

// Colour map 0: 0 is the background, 1 black for frame and text, traces from FIRST_TRACE_COLOUR.
constexpr int BACKGROUND = 0;
constexpr int BLACK = 1;
constexpr int FIRST_TRACE_COLOUR = 16;
constexpr double TEXT_SCALE = 0.9;
constexpr double TRACE_WIDTH = 1.5;
constexpr double TICK_PIXELS = 5;
// Dotted lines: short marks and longer spaces, in micrometres of the page.
constexpr PLINT DOT_MARK = 300;
constexpr PLINT DOT_SPACE = 900;

void selectAxes(plstream& pls, const PlotModel& model, const ViewRanges& view, YAxis axis) {
  const PlotArea& a = model.area;
  pls.vpor(a.left, a.right, a.bottom, a.top);
  const Range& y = view.y(axis);
  pls.wind(view.x.lo, view.x.hi, y.lo, y.hi);
}

void setLineStyle(plstream& pls, LineStyle style) {
  if (style == LineStyle::Dotted) {
    PLINT mark = DOT_MARK, space = DOT_SPACE;
    pls.styl(1, &mark, &space);
  } else {
    pls.lsty(1);
  }
}

void drawPieces(plstream& pls, const Trace& t, size_t from, size_t to, const PlotGeometry& geometry) {
  int columns = std::max(1, int(std::lround(geometry.boxWidth())));
  for (const Polyline& p : drawableSegments(t.xs, t.ys, from, to, geometry.view().x, columns))
    if (p.xs.size() > 1) pls.line(PLINT(p.xs.size()), p.xs.data(), p.ys.data());
}

int colourIndexOf(const PlotModel& model, int traceId) {
  const auto& traces = model.traces();
  for (size_t i = 0; i < traces.size(); ++i)
    if (traces[i].id == traceId) return FIRST_TRACE_COLOUR + int(i);
  return BLACK;
}

void drawTimeTicks(plstream& pls, const PlotModel& model, const ViewRanges& view, const PlotGeometry& geometry) {
  const Range& y = view.left;
  double tick = TICK_PIXELS / geometry.boxHeight() * y.span();
  for (const AxisTick& t : timeTicks(view.x.lo, view.x.hi, model.timeFormat)) {
    pls.join(t.value, y.lo, t.value, y.lo + tick);
    pls.join(t.value, y.hi, t.value, y.hi - tick);
    pls.mtex("b", 1.6, (t.value - view.x.lo) / view.x.span(), 0.5, t.label.c_str());
  }
}

void drawLegend(plstream& pls, const PlotModel& model) {
  const auto& traces = model.traces();
  if (!model.legendShown || traces.empty()) return;
  PLINT n = PLINT(traces.size());
  std::vector<PLINT> options(n), textColours(n, BLACK), lineColours(n), lineStyles(n, 1), symbolColours(n),
      symbolNumbers(n, 4), unused(n, 0);
  std::vector<PLFLT> lineWidths(n, TRACE_WIDTH * 1.5), symbolScales(n, 0.6), unusedScales(n, 0);
  std::vector<const char*> texts(n), symbols(n, "•");
  for (PLINT i = 0; i < n; ++i) {
    // A dotted trace shows as a row of dots: PLplot's legend only knows its own dash patterns.
    options[i] = traces[i].style == LineStyle::Dotted ? PL_LEGEND_SYMBOL : PL_LEGEND_LINE;
    lineColours[i] = symbolColours[i] = FIRST_TRACE_COLOUR + i;
    texts[i] = traces[i].label.c_str();
  }
  PLINT position = PL_POSITION_INSIDE | PL_POSITION_VIEWPORT;
  switch (model.legendPlace) {
    case LegendPlace::UpperLeft: position |= PL_POSITION_LEFT | PL_POSITION_TOP; break;
    case LegendPlace::UpperRight: position |= PL_POSITION_RIGHT | PL_POSITION_TOP; break;
    case LegendPlace::LowerLeft: position |= PL_POSITION_LEFT | PL_POSITION_BOTTOM; break;
    case LegendPlace::LowerRight: position |= PL_POSITION_RIGHT | PL_POSITION_BOTTOM; break;
  }
  PLFLT width = 0, height = 0;
  pls.lsty(1);
  pls.legend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX, position, 0.02, 0.03, 0.08, BACKGROUND,
             BLACK, 1, 0, 0, n, options.data(), 0.8, 0.8, 1.6, 0.0, textColours.data(), texts.data(), unused.data(),
             unused.data(), unusedScales.data(), unusedScales.data(), lineColours.data(), lineStyles.data(),
             lineWidths.data(), symbolColours.data(), symbolScales.data(), symbolNumbers.data(), symbols.data());
}

}  // namespace

void drawPlot(plstream& pls, const PlotModel& model, int width, int height) {
  const auto& traces = model.traces();
  // The background must be set before the page is cleared, and black set explicitly for text.
  pls.scolbg(255, 255, 255);
  pls.scmap0n(FIRST_TRACE_COLOUR + int(std::max<size_t>(traces.size(), 1)));
  pls.adv(0);
  pls.scol0(BLACK, 0, 0, 0);
  for (size_t i = 0; i < traces.size(); ++i)
    pls.scol0(FIRST_TRACE_COLOUR + int(i), traces[i].colour.r, traces[i].colour.g, traces[i].colour.b);
  pls.col0(BLACK);
  pls.schr(0, TEXT_SCALE);
  pls.lsty(1);
  pls.width(1);

  ViewRanges view = model.view();
  PlotGeometry geometry(width, height, model.area, view);
  bool right = model.hasRightAxis();
  selectAxes(pls, model, view, YAxis::Left);
  // Major ticks only: PLplot's wxWidgets driver builds a clip region for every tick it draws,
  // and minor ticks would double the cost of a redraw.
  // Numbers in full up to seven digits: a camera's counts read better as 40000 than with a
  // separate "(x10^4)", which PLplot puts above the axes where a title or the edge can hide it.
  pls.sxax(7, 0);
  pls.syax(7, 0);
  pls.box(model.timeAxis ? "bc" : "bcnt", 0, 0, right ? "bntv" : "bcntv", 0, 0);
  if (model.timeAxis) drawTimeTicks(pls, model, view, geometry);
  if (!model.title.empty()) pls.mtex("t", 1.5, 0.5, 0.5, model.title.c_str());
  if (!model.xLabel.empty()) pls.mtex("b", 3.4, 0.5, 0.5, model.xLabel.c_str());
  if (!model.yLabel.empty()) pls.mtex("l", 5.5, 0.5, 0.5, model.yLabel.c_str());
  if (right) {
    selectAxes(pls, model, view, YAxis::Right);
    pls.box("", 0, 0, "cmtv", 0, 0);
    if (!model.y2Label.empty()) pls.mtex("r", 5.5, 0.5, 0.5, model.y2Label.c_str());
  }

  pls.width(TRACE_WIDTH);
  for (size_t i = 0; i < traces.size(); ++i) {
    const Trace& t = traces[i];
    selectAxes(pls, model, view, t.axis);
    pls.col0(FIRST_TRACE_COLOUR + int(i));
    setLineStyle(pls, t.style);
    drawPieces(pls, t, 0, t.xs.size(), geometry);
  }
  pls.width(1);
  pls.col0(BLACK);
  drawLegend(pls, model);
}

void drawTraceTail(plstream& pls, const PlotModel& model, int traceId, size_t from, int width, int height) {
  const Trace* t = model.trace(traceId);
  if (!t || from >= t->xs.size()) return;
  ViewRanges view = model.view();
  PlotGeometry geometry(width, height, model.area, view);
  selectAxes(pls, model, view, t->axis);
  pls.width(TRACE_WIDTH);
  pls.col0(colourIndexOf(model, traceId));
  setLineStyle(pls, t->style);
  drawPieces(pls, *t, from > 0 ? from - 1 : 0, t->xs.size(), geometry);
  pls.width(1);
  pls.col0(BLACK);
  drawLegend(pls, model);
}

}  // namespace vantrel::gui
