/*
 * Moves images between NdArray and a plane of floats held in a vector, and computes their mean and
 * median. fromArray copies pixels in, toArray copies one plane out as Float32, and stackPlanes
 * joins several planes into one array. The results own separate copies, so later changes to a
 * plane do not reach them.
 */
#include "vantrel/util/floatPlane.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "vantrel/util/imageMath.h"

namespace vantrel {

FloatPlane::FloatPlane(int64_t r, int64_t c, float fill) : rows(r), cols(c), values(size_t(r * c), fill) {}

double FloatPlane::mean() const {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

// Only the first rows * cols values are kept, so with leading axes this is the first plane.
// Little-endian UInt16 and Float32 are copied directly; other input goes through doubles.
FloatPlane FloatPlane::fromArray(const NdArray& image) {
  if (image.shape.size() < 2) throw std::invalid_argument("an image needs rows and columns");
  auto [rows, cols] = imageMath::imageSize(image);
  FloatPlane plane(rows, cols);
  if (image.dtype == DType::UInt16 && !image.bigEndian) {
    const uint16_t* p = image.as<uint16_t>();
    for (size_t i = 0; i < plane.size(); ++i) plane.values[i] = p[i];
    return plane;
  }
  if (image.dtype == DType::Float32 && !image.bigEndian) {
    std::memcpy(plane.values.data(), image.data, plane.size() * sizeof(float));
    return plane;
  }
  std::vector<double> all = imageMath::toDoubles(image);
  for (size_t i = 0; i < plane.size(); ++i) plane.values[i] = float(all[i]);
  return plane;
}

std::shared_ptr<NdArray> FloatPlane::toArray() const {
  std::byte* out = nullptr;
  auto array = NdArray::zeros(DType::Float32, {rows, cols}, &out);
  if (!values.empty()) std::memcpy(out, values.data(), values.size() * sizeof(float));
  return array;
}

// Takes its own copy because nth_element reorders it. For {4, 1, 3, 2}, v[2] becomes 3, the
// largest value before it is 2, and the result is 2.5.
double medianOf(std::vector<float> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  double m = v[mid];
  if (v.size() % 2 == 0) m = (m + *std::max_element(v.begin(), v.begin() + mid)) / 2;
  return m;
}

std::shared_ptr<NdArray> stackPlanes(const std::vector<const FloatPlane*>& planes, std::vector<int64_t> leading,
                                     int64_t rows, int64_t cols) {
  int64_t count = 1;
  for (int64_t n : leading) count *= n;
  if (count != int64_t(planes.size())) throw std::invalid_argument("the leading axes do not hold every plane");
  leading.push_back(rows);
  leading.push_back(cols);
  std::byte* raw = nullptr;
  auto array = NdArray::zeros(DType::Float32, leading, &raw);
  auto* out = reinterpret_cast<float*>(raw);
  for (size_t k = 0; k < planes.size(); ++k) {
    const FloatPlane& p = *planes[k];
    // A plane larger than the target is cropped; a smaller one leaves the zeros to its right and
    // below.
    const int64_t r = std::min(rows, p.rows), c = std::min(cols, p.cols);
    for (int64_t row = 0; row < r; ++row)
      std::copy_n(p.values.begin() + row * p.cols, c, out + (int64_t(k) * rows + row) * cols);
  }
  return array;
}

}  // namespace vantrel
