/*
 * Works out where each plane of a re-packed Z axis comes from and applies that mapping to arrays
 * in memory. ZAxisPermutation checks orders and lengths and stores strides, from which source()
 * computes a packed index without a lookup table. reorderZDim first pads a short Z axis through
 * postpadData, so that every index source() returns exists, then copies block by block into a new
 * array. fillPadding picks the padding value by pixel type, for postpadData and for the
 * file-streaming reorder alike.
 */
#include "vantrel/experiment/siReorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/util/byteOrder.h"
#include "vantrel/util/mrcHeader.h"
#include "vantrel/util/mrcLayout.h"

namespace vantrel {

namespace {

// Comparing the sorted letters accepts them in any order but refuses a repeated, missing or extra
// one.
bool holdsAPZ(std::string_view letters) {
  std::string sorted(letters);
  std::sort(sorted.begin(), sorted.end());
  return sorted == "apz";
}

template <class T>
void fillNaN(std::span<std::byte> bytes, bool bigEndian) {
  T nan = std::numeric_limits<T>::quiet_NaN();
  // The pattern is built once, swapped only if the target order differs from the machine's, and
  // copied bytewise, so `bytes` need not be aligned for T. For complex types this sets both the
  // real and the imaginary part to NaN.
  std::byte one[sizeof(T)];
  std::memcpy(one, &nan, sizeof(T));
  if (bigEndian != NATIVE_IS_BIG) swapWords(one, 1, sizeof(T));
  for (size_t i = 0; i + sizeof(T) <= bytes.size(); i += sizeof(T)) std::memcpy(bytes.data() + i, one, sizeof(T));
}

}  // namespace

ZAxisPermutation::ZAxisPermutation(std::string_view zOrder, std::array<int64_t, 3> zLengths, std::string_view zWanted) {
  if (!holdsAPZ(zOrder)) throw std::invalid_argument("Z_ORDER does not have only 'a, z, p'");
  if (!holdsAPZ(zWanted)) throw std::invalid_argument("Z_ORDER not same elements as Z_WANTED");
  for (int64_t n : zLengths)
    if (n < 0) throw std::invalid_argument(fmt::format("negative Z length {}", n));
  // With "zap" and lengths {5, 3, 4} the packed strides are {12, 4, 1}. For "azp" the loop below
  // then stores lengths {3, 5, 4} and strides {4, 12, 1}.
  std::array<int64_t, 3> packedStrides{zLengths[1] * zLengths[2], zLengths[2], 1};
  for (int k = 0; k < 3; ++k) {
    size_t from = zOrder.find(zWanted[k]);
    wantedLengths_[k] = zLengths[from];
    sourceStrides_[k] = packedStrides[from];
  }
  planes_ = checkedCount(zLengths);
}

// Splits `wanted` into its three axis indices, fastest first, and recombines them with the packed
// strides. In the "zap" to "azp" case with 5 slices, 3 angles and 4 phases, plane 27 splits into
// angle 1, slice 1, phase 3 and comes from 1*4 + 1*12 + 3 = 19. A zero length would divide by
// zero, but then planes() is 0 and no index is in range.
int64_t ZAxisPermutation::source(int64_t wanted) const {
  int64_t i2 = wanted % wantedLengths_[2];
  int64_t rest = wanted / wantedLengths_[2];
  int64_t i1 = rest % wantedLengths_[1];
  int64_t i0 = rest / wantedLengths_[1];
  return i0 * sourceStrides_[0] + i1 * sourceStrides_[1] + i2 * sourceStrides_[2];
}

void fillPadding(std::span<std::byte> bytes, DType type, bool bigEndian) {
  switch (type) {
    case DType::Float32:
    case DType::Complex64: fillNaN<float>(bytes, bigEndian); break;
    case DType::Float64:
    case DType::Complex128: fillNaN<double>(bytes, bigEndian); break;
    default: std::fill(bytes.begin(), bytes.end(), std::byte{0});
  }
}

NdArray postpadData(const NdArray& data, std::span<const int64_t> shape) {
  if (shape.size() != data.shape.size())
    throw std::invalid_argument(fmt::format("cannot pad shape {} to {}", formatShape(data.shape), formatShape(shape)));
  for (size_t i = 0; i < shape.size(); ++i)
    if (shape[i] < data.shape[i])
      throw std::invalid_argument(fmt::format("cannot pad shape {} to the smaller {}", formatShape(data.shape), formatShape(shape)));
  const size_t item = dtypeSize(data.dtype);
  std::byte* out = nullptr;
  NdArray padded = *NdArray::zeros(data.dtype, std::vector<int64_t>(shape.begin(), shape.end()), &out);
  padded.bigEndian = data.bigEndian;
  padded.timestamp = data.timestamp;
  // The whole new array is padded first; the row copies below then overwrite the part the old data
  // covers.
  fillPadding({out, padded.nbytes()}, data.dtype, data.bigEndian);
  // Returning here also keeps a last axis of length 0 from being a divisor below.
  if (data.count() == 0) return padded;
  // Copy the old array one row (last axis) at a time to its place in the new one.
  const size_t dims = shape.size();
  const size_t rowBytes = dims ? static_cast<size_t>(data.shape.back()) * item : item;
  const size_t rows = dims ? data.count() / static_cast<size_t>(data.shape.back()) : 1;
  std::vector<int64_t> index(dims ? dims - 1 : 0, 0);
  for (size_t r = 0; r < rows; ++r) {
    size_t target = 0;
    // Folds the old row's index over the new shape. Growing {2, 3} to {3, 5}, old row 1 is read
    // from element 3 and written at element 5.
    for (size_t k = 0; k + 1 < dims; ++k) target = target * static_cast<size_t>(shape[k]) + static_cast<size_t>(index[k]);
    if (dims) target *= static_cast<size_t>(shape.back());
    std::memcpy(out + target * item, data.data + r * rowBytes, rowBytes);
    for (size_t k = index.size(); k-- > 0;) {
      if (++index[k] < data.shape[k]) break;
      index[k] = 0;
    }
  }
  return padded;
}

NdArray reorderZDim(const NdArray& data, std::string_view orderPacked, std::array<int64_t, 3> zLengths,
                    std::string_view zOrder, std::string_view zWanted) {
  if (data.shape.size() != orderPacked.size())
    throw std::invalid_argument("DATA ndims different from lenght of ORDER_PACKED");
  ZAxisPermutation permutation(zOrder, zLengths, zWanted);
  const size_t zAxis = orderPacked.find('z');
  if (zAxis == std::string_view::npos) throw std::invalid_argument("ORDER_PACKED has no 'z' axis");
  const int64_t planes = permutation.planes();
  if (data.shape[zAxis] > planes)
    throw std::invalid_argument(fmt::format("Z axis of {} planes does not fit the lengths {} ({} planes)", data.shape[zAxis],
                                            formatShape(zLengths), planes));
  NdArray source = data;
  if (data.shape[zAxis] < planes) {
    std::vector<int64_t> full = data.shape;
    full[zAxis] = planes;
    source = postpadData(data, full);
  }
  // Axes before z become separate outer blocks and axes after it are folded into the bytes of one
  // plane, so z may stand at any position in `orderPacked`.
  size_t outer = 1, inner = dtypeSize(data.dtype);
  for (size_t k = 0; k < zAxis; ++k) outer *= static_cast<size_t>(source.shape[k]);
  for (size_t k = zAxis + 1; k < source.shape.size(); ++k) inner *= static_cast<size_t>(source.shape[k]);
  std::byte* out = nullptr;
  NdArray result = *NdArray::zeros(source.dtype, source.shape, &out);
  result.bigEndian = source.bigEndian;
  result.timestamp = source.timestamp;
  for (size_t o = 0; o < outer; ++o)
    for (int64_t z = 0; z < planes; ++z)
      std::memcpy(out + (o * planes + z) * inner, source.data + (o * planes + permutation.source(z)) * inner, inner);
  return result;
}

}  // namespace vantrel
