/*
 * Splits the points into pieces at non-finite values and feeds each piece, point by point, through
 * a reducer that writes the thinned line. The reducer gathers consecutive points of one column and
 * writes them out when the column changes, so it needs one more flush at the end of a piece.
 */
#include "vantrel/gui/plot/model/lineDecimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::gui {

namespace {

// Column of x; everything left or right of the view shares one column per side, so lines that
// leave the view keep their real end points but not their hidden detail.
long columnOf(double x, const Range& view, int columns) {
  double f = (x - view.lo) / view.span() * columns;
  // Tested before the cast, which rounds toward zero: -0.5 would otherwise land in column 0 among
  // the visible points.
  if (f < 0) return -1;
  if (f >= columns) return columns;
  return long(f);
}

class RunReducer {
 public:
  explicit RunReducer(Polyline& out) : out_(out) {}
  void add(long column, double x, double y) {
    if (count_ > 0 && column != column_) flush();
    if (count_ == 0) {
      column_ = column;
      first_ = last_ = lowest_ = highest_ = {x, y, index_};
    } else {
      last_ = {x, y, index_};
      if (y < lowest_.y) lowest_ = last_;
      if (y > highest_.y) highest_ = last_;
    }
    ++count_;
    ++index_;
  }
  void flush() {
    if (count_ == 0) return;
    Point middle[2] = {lowest_, highest_};
    // Restores drawing order: in a run with y values 3, 9, 1, 5 the highest comes before the
    // lowest, so 9 is emitted before 1.
    if (middle[0].order > middle[1].order) std::swap(middle[0], middle[1]);
    emit(first_);
    for (const Point& p : middle)
      if (p.order != first_.order && p.order != last_.order) emit(p);
    if (last_.order != first_.order) emit(last_);
    count_ = 0;
  }

 private:
  struct Point {
    double x, y;
    // Position within the piece, which sorts points and tells whether two are the same one.
    size_t order;
  };
  void emit(const Point& p) {
    // The lowest and the highest may be the same point.
    if (!out_.xs.empty() && lastEmitted_ == p.order) return;
    out_.xs.push_back(p.x);
    out_.ys.push_back(p.y);
    lastEmitted_ = p.order;
  }
  Polyline& out_;
  long column_ = 0;
  size_t count_ = 0, index_ = 0, lastEmitted_ = std::numeric_limits<size_t>::max();
  Point first_{}, last_{}, lowest_{}, highest_{};
};

}  // namespace

std::vector<Polyline> drawableSegments(std::span<const double> xs, std::span<const double> ys, size_t begin,
                                       size_t end, const Range& view, int columns) {
  std::vector<Polyline> pieces;
  // Clamps to the shorter array; a begin at or past the end then yields no pieces.
  end = std::min({end, xs.size(), ys.size()});
  columns = std::max(columns, 1);
  size_t i = begin;
  while (i < end) {
    while (i < end && !(std::isfinite(xs[i]) && std::isfinite(ys[i]))) ++i;
    if (i >= end) break;
    Polyline piece;
    RunReducer reducer(piece);
    for (; i < end && std::isfinite(xs[i]) && std::isfinite(ys[i]); ++i)
      reducer.add(columnOf(xs[i], view, columns), xs[i], ys[i]);
    reducer.flush();
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace vantrel::gui
