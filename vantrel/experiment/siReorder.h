#pragma once
// Re-packing the Z axis of structured-illumination data: the run saves its planes in collection
// order (e.g. Z, angle, phase), reconstruction wants them as (angle, Z, phase).
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vantrel/util/ndarray.h"

namespace vantrel {

// Z planes packed as three axes in one order (letters a, p, z, slowest first) and wanted in
// another: for each plane of the wanted order, the plane of the packed order it comes from.
class ZAxisPermutation {
 public:
  // `zLengths` are the lengths of the axes of `zOrder`, in that order. Fails (std::invalid_argument)
  // unless both orders hold exactly a, p and z.
  ZAxisPermutation(std::string_view zOrder, std::array<int64_t, 3> zLengths, std::string_view zWanted);

  int64_t planes() const { return planes_; }
  // Packed index of wanted plane `wanted` (0 <= wanted < planes()).
  int64_t source(int64_t wanted) const;

 private:
  std::array<int64_t, 3> wantedLengths_{};
  std::array<int64_t, 3> sourceStrides_{};  // per wanted axis, its stride in the packed order
  int64_t planes_ = 0;
};

// A copy of `data` grown at the end of every axis up to `shape` (same number of axes, no axis
// shorter), the new elements NaN for floating-point and complex types, zero for integers.
NdArray postpadData(const NdArray& data, std::span<const int64_t> shape);

// `data`, with one axis per letter of `orderPacked`, whose z axis holds planes packed as
// `zOrder` with `zLengths`, returned with that axis packed as `zWanted`. A z axis shorter than
// the lengths' product (a truncated run) is padded first as by postpadData.
NdArray reorderZDim(const NdArray& data, std::string_view orderPacked, std::array<int64_t, 3> zLengths,
                    std::string_view zOrder, std::string_view zWanted);

// Fills `bytes` with the padding of `type` (NaN or zero), in the given element byte order.
void fillPadding(std::span<std::byte> bytes, DType type, bool bigEndian);

}  // namespace vantrel
