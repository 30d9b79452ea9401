#pragma once
// Turns a camera image into one plane of a data file: unsigned 16-bit pixels, the image at the
// top-left and zeros to the right and below, with the image's intensity range.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "vantrel/util/ndarray.h"

namespace vantrel {

// An image that cannot be stored as it is; the message says why.
class ImageRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Intensity range of some pixels: (+infinity, -infinity) for none.
struct PixelRange {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
};

// The range of native-order uint16 pixels.
PixelRange pixelRange(std::span<const uint16_t> pixels);

struct PreparedPlane {
  std::span<const std::byte> bytes;  // width x height native-order uint16 pixels
  // Known when the image was converted (it is taken on the way); for an image used where it lies
  // it is left to the caller, which may take pixelRange(pixels()) while the plane is written.
  std::optional<PixelRange> range;
  std::span<const uint16_t> pixels() const {
    return {reinterpret_cast<const uint16_t*>(bytes.data()), bytes.size() / sizeof(uint16_t)};
  }
};

// Brings a (rows, columns) image into a plane of `width` x `height` pixels. A native-order,
// aligned uint16 image of exactly that size is used where it lies, without a copy; anything else
// is copied into `scratch`. Throws ImageRefused for an image that is not two-dimensional, larger
// than the plane, of a pixel type without a 16-bit meaning (bool, complex), or holding a value
// that unsigned 16-bit pixels cannot hold exactly (negative, above 65535, fractional, not a
// number): storing such values would change them silently.
PreparedPlane preparePlane(const NdArray& image, int64_t width, int64_t height, std::vector<uint16_t>& scratch);

// Whether preparePlane uses this image where it lies (its range is then left to the caller).
bool usableWhereItLies(const NdArray& image, int64_t width, int64_t height);

}  // namespace vantrel
