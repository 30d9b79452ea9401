#pragma once
// A two-dimensional image of 32-bit floats owning its pixels (row-major): what the calibration
// procedures average, fit and correct.
#include <cstdint>
#include <memory>
#include <vector>

#include "vantrel/util/ndarray.h"

namespace vantrel {

struct FloatPlane {
  int64_t rows = 0, cols = 0;
  std::vector<float> values;

  FloatPlane() = default;
  FloatPlane(int64_t rows, int64_t cols, float fill = 0);

  size_t size() const { return values.size(); }
  float at(int64_t row, int64_t col) const { return values[size_t(row * cols + col)]; }
  float& at(int64_t row, int64_t col) { return values[size_t(row * cols + col)]; }
  double mean() const;

  // The last two axes of `image` (any real pixel type, either byte order).
  static FloatPlane fromArray(const NdArray& image);
  std::shared_ptr<NdArray> toArray() const;
};

// As numpy's median: the mean of the two middle values of an even count; NaN when empty.
double medianOf(std::vector<float> values);

// A (planes, rows, cols) float32 array of the given planes, each placed at the top-left of a
// zero-filled plane of `rows` x `cols`, with `leading` axes in front (their product must be
// the number of planes).
std::shared_ptr<NdArray> stackPlanes(const std::vector<const FloatPlane*>& planes, std::vector<int64_t> leading,
                                     int64_t rows, int64_t cols);

}  // namespace vantrel
