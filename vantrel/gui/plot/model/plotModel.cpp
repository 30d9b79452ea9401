/*
 * Keeps the traces of a plot and works out the ranges to show. Each trace carries bounds that are
 * updated along with its data, so automatic ranges come from merging bounds without rescanning
 * points. Traces are addressed by id, and a change with an unknown id or unequal x and y lengths
 * is refused and leaves the model as it was.
 */
#include "vantrel/gui/plot/model/plotModel.h"

#include <algorithm>
#include <cmath>

namespace vantrel::gui {

namespace {

void merge(DataBounds& into, const Range& x, const Range& y) {
  if (into.empty) {
    into = {false, x, y};
    return;
  }
  into.x = {std::min(into.x.lo, x.lo), std::max(into.x.hi, x.hi)};
  into.y = {std::min(into.y.lo, y.lo), std::max(into.y.hi, y.hi)};
}

Range withMargin(bool empty, Range r) {
  if (empty) return {0, 1};
  double span = r.span();
  if (span <= 0) {
    // A flat line still needs a span to be drawn in; scale it to the value.
    double half = std::max(std::abs(r.lo) * PlotModel::MARGIN, 0.5);
    // At value 0 the floor of 0.5 applies, giving -0.5 to 0.5.
    return {r.lo - half, r.hi + half};
  }
  return {r.lo - span * PlotModel::MARGIN, r.hi + span * PlotModel::MARGIN};
}

DataBounds boundsOf(const std::vector<double>& xs, const std::vector<double>& ys) {
  DataBounds b;
  for (size_t i = 0; i < xs.size(); ++i) b.add(xs[i], ys[i]);
  return b;
}

// An empty or reversed range is refused because mapping to pixels divides by the span.
bool validRange(const Range& r) { return std::isfinite(r.lo) && std::isfinite(r.hi) && r.lo < r.hi; }

}  // namespace

void DataBounds::add(double px, double py) {
  // One non-finite coordinate drops the whole point from the bounds, though the trace still stores
  // it.
  if (!std::isfinite(px) || !std::isfinite(py)) return;
  if (empty) {
    empty = false;
    x = {px, px};
    y = {py, py};
    return;
  }
  x.lo = std::min(x.lo, px);
  x.hi = std::max(x.hi, px);
  y.lo = std::min(y.lo, py);
  y.hi = std::max(y.hi, py);
}

int PlotModel::addTrace(std::string label, std::vector<double> xs, std::vector<double> ys, const TraceOptions& options) {
  if (xs.size() != ys.size()) return -1;
  Trace t;
  t.id = nextId_++;
  t.label = std::move(label);
  // A colour chosen by the caller does not use up a step of the cycle.
  t.colour = options.colour ? *options.colour : nextColour();
  t.style = options.style;
  t.axis = options.axis;
  // Taken before the moves below, which hand the data over to the trace.
  t.bounds = boundsOf(xs, ys);
  t.xs = std::move(xs);
  t.ys = std::move(ys);
  traces_.push_back(std::move(t));
  return traces_.back().id;
}

bool PlotModel::removeTrace(int id) {
  auto it = std::find_if(traces_.begin(), traces_.end(), [id](const Trace& t) { return t.id == id; });
  if (it == traces_.end()) return false;
  traces_.erase(it);
  return true;
}

bool PlotModel::setTraceData(int id, std::vector<double> xs, std::vector<double> ys) {
  Trace* t = find(id);
  if (!t || xs.size() != ys.size()) return false;
  t->bounds = boundsOf(xs, ys);
  t->xs = std::move(xs);
  t->ys = std::move(ys);
  return true;
}

bool PlotModel::setTraceAxis(int id, YAxis axis) {
  Trace* t = find(id);
  if (!t) return false;
  t->axis = axis;
  return true;
}

bool PlotModel::append(int id, std::span<const double> xs, std::span<const double> ys) {
  Trace* t = find(id);
  if (!t || xs.size() != ys.size()) return false;
  t->xs.insert(t->xs.end(), xs.begin(), xs.end());
  t->ys.insert(t->ys.end(), ys.begin(), ys.end());
  // Scans just the new points, which is enough because appending can widen the bounds but not
  // shrink them.
  for (size_t i = 0; i < xs.size(); ++i) t->bounds.add(xs[i], ys[i]);
  return true;
}

void PlotModel::clear() {
  traces_.clear();
  // nextId_ is left running, so an id from before the clear does not match a later trace.
  colourIndex_ = 0;
}

const Trace* PlotModel::trace(int id) const { return const_cast<PlotModel*>(this)->find(id); }

Trace* PlotModel::find(int id) {
  for (Trace& t : traces_)
    if (t.id == id) return &t;
  return nullptr;
}

Rgb PlotModel::nextColour() {
  const auto& cycle = defaultTraceColours();
  return cycle[colourIndex_++ % cycle.size()];
}

bool PlotModel::hasRightAxis() const {
  if (!y2Label.empty()) return true;
  return std::any_of(traces_.begin(), traces_.end(), [](const Trace& t) { return t.axis == YAxis::Right; });
}

ViewRanges PlotModel::autoRanges() const {
  DataBounds all, left, right;
  for (const Trace& t : traces_) {
    if (t.bounds.empty) continue;
    merge(all, t.bounds.x, t.bounds.y);
    // Both axes share one x range, while each side's y range comes from its own traces.
    merge(t.axis == YAxis::Left ? left : right, t.bounds.x, t.bounds.y);
  }
  return {withMargin(all.empty, all.x), withMargin(left.empty, left.y), withMargin(right.empty, right.y)};
}

bool PlotModel::setView(const ViewRanges& view) {
  // All three ranges are checked before anything is stored, so a refused view leaves view_ and
  // followsData_ as they were.
  if (!validRange(view.x) || !validRange(view.left) || !validRange(view.right)) return false;
  view_ = view;
  followsData_ = false;
  return true;
}

}  // namespace vantrel::gui
