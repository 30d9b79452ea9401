/*
 * Fits a line through each pixel's values by adding up whole planes, each scaled by a weight that
 * depends only on its x, so no pixel needs a fit of its own.
 */
#include "vantrel/util/pixelFit.h"

#include <Eigen/Core>

#include <stdexcept>

namespace vantrel {

PixelLines fitPixelLines(const std::vector<double>& xs, const std::vector<const FloatPlane*>& planes) {
  if (xs.size() != planes.size()) throw std::invalid_argument("one plane is needed for each x");
  if (planes.empty()) throw std::invalid_argument("a line needs at least two different x");
  const FloatPlane& first = *planes.front();
  for (const FloatPlane* p : planes)
    if (p->rows != first.rows || p->cols != first.cols)
      throw std::invalid_argument("the planes of a fit must all be of one size");
  double meanX = 0;
  for (double x : xs) meanX += x;
  meanX /= double(xs.size());
  double sxx = 0;
  for (double x : xs) sxx += (x - meanX) * (x - meanX);
  // Written as a negated test so that a NaN among the xs is refused too, before the division by
  // sxx.
  if (!(sxx > 0)) throw std::invalid_argument("a line needs at least two different x");

  // The least-squares slope is a fixed weighting of the planes, so the whole fit is two weighted
  // sums over them, which Eigen vectorises.
  PixelLines out{FloatPlane(first.rows, first.cols), FloatPlane(first.rows, first.cols)};
  const Eigen::Index n = Eigen::Index(first.size());
  Eigen::Map<Eigen::ArrayXf> slopes(out.slopes.values.data(), n), means(out.intercepts.values.data(), n);
  const float inverseCount = float(1.0 / double(xs.size()));
  for (size_t k = 0; k < planes.size(); ++k) {
    Eigen::Map<const Eigen::ArrayXf> v(planes[k]->values.data(), n);
    // For xs 0, 1, 2 the weights are -0.5, 0, 0.5, so pixel values 1, 3, 5 give slope 2.
    slopes += float((xs[k] - meanX) / sxx) * v;
    means += inverseCount * v;
  }
  // Needs both sums complete: in that example the mean 3 less 1 * 2 leaves intercept 1.
  means -= float(meanX) * slopes;  // now the intercepts
  return out;
}

}  // namespace vantrel
