#pragma once
// The grey levels of a mosaic tile: each value becomes (value - minimum) / (maximum - minimum)
// of its histogram scale, clamped to 0..1, as one byte per texel. Done on the CPU so that the
// card gets bytes it stores as they are (software GL converts through its slowest path).
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vantrel/util/ndarray.h"

namespace vantrel {

// The element types a tile takes: unsigned 8-bit, unsigned and signed 16-bit, 32-bit and 64-bit
// float, signed and unsigned 32-bit.
bool isTileType(DType type);
// Throws std::invalid_argument("Unsupported data mode <type>") for any other.
void checkTileType(DType type);

// The histogram scale of a tile: a missing end is taken from the data's finite values, and equal
// ends make the maximum minimum + 1.
std::pair<double, double> tileHistogramScale(const NdArray& image, std::optional<double> minVal,
                                             std::optional<double> maxVal);

// The image's grey bytes in the first rows and columns of a texWidth x texHeight texture, row
// by row from the image's first row; the rest is 0. NaN shows as black, +inf as white.
std::vector<uint8_t> greyTexels(const NdArray& image, double minVal, double maxVal, int texWidth, int texHeight);

// The smallest power of two that is at least 2 and not less than n.
int texEdgeFor(int64_t n);

}  // namespace vantrel
