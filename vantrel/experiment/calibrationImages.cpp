/*
 * Computes the pixel statistics that decide which calibration images are clean, and averages the
 * chosen ones. collectionStatistics yields one threshold for a whole collection; the two selection
 * functions test each image's maximum against it and add a criterion of their own. They return
 * indices into the list they were given, the form averageOf takes, so it must get the same list in
 * the same order. NaN stands for a result without any pixels or chosen images.
 */
#include "vantrel/experiment/calibrationImages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vantrel/util/imageMath.h"

namespace vantrel::calibration {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool isPlainUInt16(const NdArray& a) { return a.dtype == DType::UInt16 && !a.bigEndian; }

// The median of counted 16-bit values: the mean of the two middle ones for an even count.
double histogramMedian(const std::vector<uint64_t>& counts, uint64_t total) {
  // Finds the value at a zero-based rank in sorted order: counts {2, 0, 3} stand for 0 0 2 2 2, so
  // rank 1 gives 0 and rank 2 gives 2.
  auto valueAt = [&](uint64_t rank) {
    uint64_t seen = 0;
    for (size_t v = 0; v < counts.size(); ++v) {
      seen += counts[v];
      if (seen > rank) return double(v);
    }
    return double(counts.size() - 1);
  };
  // Tested first because total is unsigned, and total / 2 - 1 would wrap round for 0.
  if (total == 0) return NaN;
  if (total % 2) return valueAt(total / 2);
  return (valueAt(total / 2 - 1) + valueAt(total / 2)) / 2;
}

}  // namespace

CollectionStatistics collectionStatistics(const Images& images, double cosmicRayThreshold) {
  CollectionStatistics out;
  double sum = 0, sumSquares = 0;
  uint64_t total = 0;
  // Collections are large (hundreds of full frames): 16-bit frames are counted, not sorted.
  if (std::all_of(images.begin(), images.end(), [](auto& i) { return isPlainUInt16(*i); })) {
    std::vector<uint64_t> counts(65536, 0);
    for (auto& image : images) {
      const uint16_t* p = image->as<uint16_t>();
      for (size_t i = 0, n = image->count(); i < n; ++i) ++counts[p[i]];
      total += image->count();
    }
    for (size_t v = 0; v < counts.size(); ++v) {
      sum += double(counts[v]) * double(v);
      sumSquares += double(counts[v]) * double(v) * double(v);
    }
    out.median = histogramMedian(counts, total);
  } else {
    std::vector<float> all;
    for (auto& image : images) {
      FloatPlane plane = FloatPlane::fromArray(*image);
      all.insert(all.end(), plane.values.begin(), plane.values.end());
    }
    for (float v : all) {
      sum += v;
      sumSquares += double(v) * v;
    }
    total = all.size();
    out.median = medianOf(std::move(all));
  }
  if (total == 0) return {NaN, NaN, NaN};
  const double mean = sum / double(total);
  // For nearly flat images rounding can make the difference slightly negative, and its root would
  // be NaN.
  out.stdDev = std::sqrt(std::max(0.0, sumSquares / double(total) - mean * mean));
  // With a median of 100, a deviation of 5 and a factor of 10, the threshold is 150.
  out.threshold = cosmicRayThreshold * out.stdDev + out.median;
  return out;
}

ImageStatistics imageStatistics(const NdArray& image) {
  FloatPlane plane = FloatPlane::fromArray(image);
  ImageStatistics s;
  if (plane.values.empty()) return {NaN, NaN, NaN};
  double sum = 0, sumSquares = 0;
  // Starting from 0 would give a wrong maximum for an image whose pixels are all negative.
  s.max = -std::numeric_limits<double>::infinity();
  for (float v : plane.values) {
    s.max = std::max(s.max, double(v));
    sum += v;
    sumSquares += double(v) * v;
  }
  const double n = double(plane.size()), mean = sum / n;
  s.stdDev = std::sqrt(std::max(0.0, sumSquares / n - mean * mean));
  // Taken last, because it moves the pixel values out of the plane.
  s.median = medianOf(std::move(plane.values));
  return s;
}

bool belowThreshold(double max, const CollectionStatistics& collection) {
  // In a flat collection of value 100 the threshold is also 100, so the strict comparison alone
  // would reject every image.
  return max < collection.threshold || collection.stdDev == 0;
}

std::vector<size_t> offsetGainCleanImages(const Images& images, const CollectionStatistics& collection,
                                          double maxIntensity) {
  std::vector<size_t> clean;
  for (size_t i = 0; i < images.size(); ++i) {
    const double max = imageMath::dataRange(*images[i]).max;
    if (belowThreshold(max, collection) && max < maxIntensity) clean.push_back(i);
  }
  return clean;
}

std::vector<size_t> responseMapCleanImages(const Images& images, const CollectionStatistics& collection) {
  std::vector<ImageStatistics> stats;
  std::vector<float> stdDevs, medians;
  for (auto& image : images) {
    stats.push_back(imageStatistics(*image));
    stdDevs.push_back(float(stats.back().stdDev));
    medians.push_back(float(stats.back().median));
  }
  // Medians rather than means, so one bad image hardly moves the limits. Image medians 100, 101
  // and 140 with deviations 5, 5 and 6 give m = 101 and s = 5; the distances are 1, 0 and 39, and
  // the third image is dropped.
  const double s = medianOf(stdDevs), m = medianOf(medians);
  std::vector<size_t> clean;
  for (size_t i = 0; i < stats.size(); ++i) {
    const double off = std::abs(stats[i].median - m);
    if (belowThreshold(stats[i].max, collection) && (off < s || (s == 0 && off == 0))) clean.push_back(i);
  }
  return clean;
}

FloatPlane averageOf(const Images& images, const std::vector<size_t>& chosen) {
  if (images.empty()) return {};
  auto [rows, cols] = imageMath::imageSize(*images.front());
  FloatPlane out(rows, cols, std::numeric_limits<float>::quiet_NaN());
  if (chosen.empty()) return out;
  // Summed in double: 300 frames at 60000 reach 18000000, past the 16777216 up to which a float
  // holds every whole number.
  std::vector<double> sums(out.size(), 0.0);
  for (size_t i : chosen) {
    FloatPlane plane = FloatPlane::fromArray(*images.at(i));
    if (plane.size() != sums.size()) throw std::invalid_argument("the images of one camera differ in size");
    for (size_t p = 0; p < sums.size(); ++p) sums[p] += plane.values[p];
  }
  for (size_t p = 0; p < sums.size(); ++p) out.values[p] = float(sums[p] / double(chosen.size()));
  return out;
}

}  // namespace vantrel::calibration
