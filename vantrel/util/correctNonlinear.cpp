/*
 * Builds per-pixel lookup tables from exposure time images and uses them to put every pixel of a
 * camera image on one common straight line. Corrector sorts the exposures, fits the mean response,
 * and creates a SubCorrector for each stretch of times, including gaps and extrapolations.
 * Correcting an image then takes two steps: the tables turn a pixel's value into an equivalent
 * time, and the mean line turns that time back into a value. All tables are built during
 * construction and only read afterwards.
 */
#include "vantrel/util/correctNonlinear.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "vantrel/util/pixelFit.h"

namespace vantrel {
namespace {

// How far outside the sampled times the extrapolations reach (ms).
constexpr double EXTRAPOLATION_REACH = 65535;
// Times further apart than this many typical spacings start a new run.
constexpr double GAP_FACTOR = 10;

}  // namespace

SubCorrector::SubCorrector(std::vector<double> times, const std::vector<const FloatPlane*>& images, int sampleFactor)
    : times_(std::move(times)) {
  if (images.empty() || images.size() != times_.size())
    throw std::invalid_argument("a range of the response needs one image per exposure time");
  const FloatPlane& first = *images.front();
  for (const FloatPlane* image : images)
    if (image->rows != first.rows || image->cols != first.cols)
      throw std::invalid_argument("the images of a response map must all be of one size");

  std::string medians;
  for (size_t k = 0; k < images.size(); ++k)
    medians += fmt::format("{}({}, {})", k ? ", " : "", times_[k], medianOf(images[k]->values));
  fmt::print("Making subcontractor with times/median values [{}]\n", medians);

  // Three images with a factor of 2 give 6 samples per pixel. A factor below 1 counts as 1.
  n_ = int(images.size()) * std::max(1, sampleFactor);
  const size_t pixels = first.size(), k = images.size();
  minimum_.resize(pixels);
  maximum_.resize(pixels);
  sampledTimes_.resize(pixels * size_t(n_));
  std::vector<std::pair<float, double>> points(k);
  for (size_t p = 0; p < pixels; ++p) {
    for (size_t i = 0; i < k; ++i) points[i] = {images[i]->values[p], times_[i]};
    // Interpolation needs the values in ascending order, which a noisy pixel need not give.
    std::stable_sort(points.begin(), points.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // After the sort the ends are the pixel's smallest and largest values, which need not come
    // from the shortest and longest exposures.
    const float lo = points.front().first, hi = points.back().first;
    minimum_[p] = lo;
    maximum_[p] = hi;
    float* out = &sampledTimes_[p * size_t(n_)];
    // The sampled values only rise, so the segment moves forward and is never reset within a
    // pixel. Its bound keeps segment + 1 a valid point.
    size_t segment = 0;
    for (int s = 0; s < n_; ++s) {
      // Between 100 and 200 with four samples, v takes 100, 133.3, 166.7 and 200. A single sample
      // is handled apart because n_ - 1 would be a zero divisor.
      const double v = n_ == 1 ? lo : lo + (double(hi) - lo) * s / (n_ - 1);
      while (segment + 2 < k && points[segment + 1].first < v) ++segment;
      if (k == 1 || v <= points.front().first) {
        out[s] = float(points.front().second);
      } else if (v >= points.back().first) {
        out[s] = float(points.back().second);
      } else {
        auto [v0, t0] = points[segment];
        auto [v1, t1] = points[segment + 1];
        // Between the points (100, 10 ms) and (200, 30 ms), a v of 150 gives 20 ms. Equal
        // neighbouring values have no slope to divide by, so the later point's time is used.
        out[s] = v1 == v0 ? float(t1) : float(t0 + (v - v0) / (double(v1) - v0) * (t1 - t0));
      }
    }
  }
}

void SubCorrector::resolve(const FloatPlane& image, FloatPlane& times, std::vector<uint8_t>& resolved) const {
  if (image.size() != minimum_.size()) throw std::invalid_argument("the image is not of the response map's size");
  for (size_t p = 0; p < minimum_.size(); ++p) {
    const double lo = minimum_[p], hi = maximum_[p];
    // A pixel with the same value throughout this range cannot tell one time from another. The
    // negated comparison also rejects NaN limits.
    if (!(hi > lo)) continue;
    // The even spacing of the samples turns the search into arithmetic: with limits 100 and 200
    // and four samples, a value of 150 has index 1.5, halfway between samples 1 and 2. The next
    // line drops values outside the limits, and NaN as well, before the index is converted to an
    // integer.
    const double index = (n_ - 1) * (image.values[p] - lo) / (hi - lo);
    if (!(index >= 0 && index <= n_ - 1)) continue;
    const float* t = &sampledTimes_[p * size_t(n_)];
    const double whole = std::floor(index);
    const size_t i = size_t(whole);
    // A value equal to the maximum lands exactly on the last sample, which has no right-hand
    // neighbour to interpolate with.
    times.values[p] = i + 1 >= size_t(n_) ? t[n_ - 1] : float(t[i] + (index - whole) * (double(t[i + 1]) - t[i]));
    resolved[p] = 1;
  }
}

std::string SubCorrector::describe(size_t pixel) const {
  const float* t = &sampledTimes_[pixel * size_t(n_)];
  return fmt::format("({:.2f}@{:.2f}, {:.2f}@{:.2f})", minimum_[pixel], t[0], maximum_[pixel], t[n_ - 1]);
}

Corrector::Corrector(std::vector<double> exposureTimes, const std::vector<FloatPlane>& mapData) {
  if (exposureTimes.size() != mapData.size())
    throw std::invalid_argument("a response map needs one image per exposure time");
  // Indices are sorted rather than the times themselves, so that each image stays paired with its
  // exposure time.
  std::vector<size_t> order(exposureTimes.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return exposureTimes[a] < exposureTimes[b]; });
  std::vector<double> times;
  std::vector<const FloatPlane*> images;
  for (size_t i : order) {
    times.push_back(exposureTimes[i]);
    images.push_back(&mapData[i]);
  }
  // Two different times also guarantee that stt below is above zero.
  if (times.size() < 2 || times.front() == times.back())
    throw std::invalid_argument("a response map needs at least two different exposure times");
  rows_ = images.front()->rows;
  cols_ = images.front()->cols;

  // The camera's mean response: the line every corrected pixel is put on.
  std::vector<double> means;
  for (auto* image : images) means.push_back(image->mean());
  const double meanT = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
  const double meanV = std::accumulate(means.begin(), means.end(), 0.0) / double(means.size());
  double stt = 0, stv = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    stt += (times[i] - meanT) * (times[i] - meanT);
    stv += (times[i] - meanT) * (means[i] - meanV);
  }
  // Least-squares fit: times 10, 20, 30 with means 110, 210, 310 give stt 200 and stv 2000, so
  // slope 10 and intercept 10.
  slope_ = stv / stt;
  intercept_ = meanV - slope_ * meanT;

  std::vector<double> gaps;
  for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  std::vector<float> gapValues(gaps.begin(), gaps.end());
  // The median keeps a few large gaps from raising the typical spacing. Times 1, 2, 3, 4, 100,
  // 101, 102 have a typical gap of 1, so the gap of 96 splits them into runs [0, 4) and [4, 7).
  const double typical = medianOf(gapValues);

  std::vector<std::pair<size_t, size_t>> runs{{0, 1}};  // [first, last + 1)
  for (size_t i = 1; i < times.size(); ++i) {
    if (gaps[i - 1] > GAP_FACTOR * typical)
      runs.push_back({i, i + 1});
    else
      runs.back().second = i + 1;
  }
  auto slice = [&](size_t a, size_t b) {
    return std::pair{std::vector<double>(times.begin() + a, times.begin() + b),
                     std::vector<const FloatPlane*>(images.begin() + a, images.begin() + b)};
  };
  // A run of a single time resolves no pixel, since its minimum and maximum coincide; its image
  // still serves as an end point of the neighbouring ranges.
  for (auto [a, b] : runs) {
    auto [t, im] = slice(a, b);
    subCorrectors_.emplace_back(t, im, 2);
  }
  // Each bridge joins the last time of one run to the first of the next: 4 and 100 in the example
  // above.
  for (size_t r = 1; r < runs.size(); ++r) {
    auto [t, im] = slice(runs[r].first - 1, runs[r].first + 1);
    subCorrectors_.emplace_back(t, im, 2);
  }

  // Beyond the samples each pixel follows its own line through the outermost run. A run of one
  // time has no line of its own: the nearest two times stand in for it.
  auto extrapolated = [&](size_t a, size_t b, double at) {
    auto [t, im] = slice(a, b);
    PixelLines lines = fitPixelLines(t, im);
    FloatPlane out(rows_, cols_);
    for (size_t p = 0; p < out.size(); ++p)
      out.values[p] = float(lines.intercepts.values[p] + at * double(lines.slopes.values[p]));
    return out;
  };
  // A flat mean response has no zero crossing; its extrapolations then sit at the reach itself.
  const double zeroTime = std::isfinite(-intercept_ / slope_) ? -intercept_ / slope_ : 0.0;
  auto [firstA, firstB] = runs.front();
  // Widening to two times stays in bounds because the constructor has already required at least
  // two.
  if (firstB - firstA < 2) firstB = firstA + 2;
  // Placed where the mean response line reaches that value, as above: the two extrapolations are
  // shifted alike, so a value just outside the samples maps to a time just outside them.
  FloatPlane below = extrapolated(firstA, firstB, -EXTRAPOLATION_REACH);
  // A factor of 1 leaves two samples per pixel, so lookups follow a straight line between them.
  // The local image may be passed by address because SubCorrector copies what it needs and keeps
  // no image pointer.
  subCorrectors_.emplace_back(std::vector<double>{-EXTRAPOLATION_REACH + zeroTime, times.front()},
                              std::vector<const FloatPlane*>{&below, images.front()}, 1);
  auto [lastA, lastB] = runs.back();
  if (lastB - lastA < 2) lastA = lastB - 2;
  FloatPlane above = extrapolated(lastA, lastB, EXTRAPOLATION_REACH);
  subCorrectors_.emplace_back(std::vector<double>{times.back(), EXTRAPOLATION_REACH + zeroTime},
                              std::vector<const FloatPlane*>{images.back(), &above}, 1);
}

FloatPlane Corrector::correct(const FloatPlane& image) const {
  if (image.rows != rows_ || image.cols != cols_)
    throw std::invalid_argument(fmt::format("an image of {} x {} pixels cannot be corrected by a map of {} x {}",
                                            image.rows, image.cols, rows_, cols_));
  FloatPlane times(rows_, cols_);
  std::vector<uint8_t> resolved(image.size(), 0);
  for (const SubCorrector& sub : subCorrectors_) {
    sub.resolve(image, times, resolved);
    // Stops as soon as every pixel has a time, which spares the remaining tables.
    if (std::all_of(resolved.begin(), resolved.end(), [](uint8_t r) { return r != 0; })) break;
  }
  FloatPlane out = image;
  std::vector<size_t> failed;
  for (size_t p = 0; p < out.size(); ++p) {
    if (resolved[p])
      out.values[p] = float(times.values[p] * slope_ + intercept_);
    else
      failed.push_back(p);
  }
  if (!failed.empty()) {
    fmt::print("Failed to correct {} pixels\n", failed.size());
    for (size_t p : failed) {
      std::string ranges;
      for (const SubCorrector& sub : subCorrectors_) ranges += (ranges.empty() ? "" : ", ") + sub.describe(p);
      // Pixels are stored row by row, so dividing the flat index by the column count gives the row
      // and the remainder the column. Non-finite values print as 0, since converting them to an
      // integer is undefined.
      fmt::print("({}, {}): {}, {}\n", int64_t(p) / cols_, int64_t(p) % cols_,
                 std::isfinite(image.values[p]) ? int64_t(image.values[p]) : 0, ranges);
    }
  }
  return out;
}

}  // namespace vantrel
