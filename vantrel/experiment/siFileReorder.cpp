#include "vantrel/experiment/siFileReorder.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/experiment/siReorder.h"
#include "vantrel/util/mrcHeader.h"
#include "vantrel/util/mrcLayout.h"
#include "vantrel/util/posixFile.h"
#include "vantrel/util/replacementFile.h"

namespace vantrel {

namespace {

// C-order strides, in planes, of the axes before Y and X.
std::vector<uint64_t> planeStrides(const std::vector<int64_t>& shape) {
  std::vector<uint64_t> strides(shape.size() - 2, 1);
  for (size_t k = strides.size(); k-- > 1;) strides[k - 1] = strides[k] * static_cast<uint64_t>(shape[k]);
  return strides;
}

// Visits every plane of `shape` (axes before Y and X) in C order with its index along axis `zAxis`
// and the plane's flat index with that axis replaced by `mapZ(z)` under `sourceStrides`.
template <class MapZ, class Visit>
void forEachPlane(const std::vector<int64_t>& shape, size_t zAxis, const std::vector<uint64_t>& sourceStrides,
                  MapZ mapZ, Visit visit) {
  const size_t dims = shape.size() - 2;
  uint64_t planes = 1;
  for (size_t k = 0; k < dims; ++k) planes *= static_cast<uint64_t>(shape[k]);
  std::vector<int64_t> index(dims, 0);
  for (uint64_t out = 0; out < planes; ++out) {
    int64_t zIn = mapZ(index[zAxis]);
    uint64_t source = 0;
    for (size_t k = 0; k < dims; ++k) source += static_cast<uint64_t>(k == zAxis ? zIn : index[k]) * sourceStrides[k];
    visit(out, index[zAxis], zIn, source);
    for (size_t k = dims; k-- > 0;) {
      if (++index[k] < shape[k]) break;
      index[k] = 0;
    }
  }
}

}  // namespace

void reorderSIFile(const std::filesystem::path& path, std::string_view zOrder, std::array<int64_t, 3> zLengths,
                   std::string_view zWanted, const std::function<void(int64_t plane)>& afterPlane) {
  // Argument faults are the caller's; report them under the file's name like the file's own.
  auto fail = [&](const std::string& problem) { throw MrcError(path, problem); };
  try {
    ZAxisPermutation(zOrder, zLengths, zWanted);
  } catch (const std::invalid_argument& e) {
    fail(e.what());
  }
  if (zOrder == zWanted) return;

  PosixFile in(path, O_RDONLY);
  const uint64_t fileSize = in.regularFileSize();
  std::array<std::byte, MRC_HEADER_SIZE> raw{};
  if (in.readAt(0, raw) != raw.size()) fail(fmt::format("file too short for an MRC header: {} bytes", fileSize));
  MrcLayout layout;
  MrcHeader hdr;
  try {
    hdr = makeHdrArray(raw, swappedOrder(detectSwapped(raw)));
    layout = describeLayout(hdr, fileSize);
  } catch (const MrcError& e) {
    fail(e.problem());
  }

  const std::string letters = axisOrderStr(hdr);
  const std::vector<int64_t>& headerShape = layout.headerShape;
  if (letters.size() != headerShape.size()) fail("DATA ndims different from lenght of ORDER_PACKED");
  if (!letters.ends_with("yx")) fail("ORDER_IN two last dimensions are not Y and X");
  const size_t zAxis = letters.find('z');
  if (zAxis == std::string::npos) fail("ORDER_PACKED has no 'z' axis");
  const uint64_t sections = static_cast<uint64_t>(std::max<int64_t>(hdr.sections(), 0));
  if (layout.recordBytes * sections != layout.extendedBytes) fail("next value from datadoc differs from computed length");

  const ZAxisPermutation full(zOrder, zLengths, zWanted);
  if (headerShape[zAxis] != full.planes())
    fail(fmt::format("the Z axis holds {} planes per camera, not the {} of lengths {} in the order '{}'; left in collection order",
                     headerShape[zAxis], full.planes(), formatShape(zLengths), zOrder));

  // A truncated file: its Z planes present, padded up to the lengths that hold them.
  const int64_t presentZ = layout.shape[zAxis];
  std::array<int64_t, 3> dataLengths = zLengths;
  if (presentZ < full.planes()) {
    std::vector<int64_t> adjusted = adjusted_data_shape(static_cast<uint64_t>(presentZ), zLengths);
    std::copy(adjusted.begin(), adjusted.end(), dataLengths.begin());
  }
  const ZAxisPermutation data(zOrder, dataLengths, zWanted);
  std::vector<int64_t> outShape = layout.shape;
  outShape[zAxis] = data.planes();

  ReplacementFile replacement(path);
  PosixFile& out = replacement.file();
  out.writeAt(0, raw);

  const std::vector<uint64_t> strides = planeStrides(headerShape);
  if (layout.recordBytes > 0) {
    std::vector<std::byte> record(layout.recordBytes);
    forEachPlane(headerShape, zAxis, strides, [&](int64_t z) { return full.source(z); },
                 [&](uint64_t o, int64_t, int64_t, uint64_t source) {
                   if (in.readAt(MRC_HEADER_SIZE + source * layout.recordBytes, record) != record.size())
                     fail("extended header ends early");
                   out.writeAt(MRC_HEADER_SIZE + o * layout.recordBytes, record);
                 });
  }

  const size_t item = dtypeSize(layout.dtype);
  const uint64_t planePixels = static_cast<uint64_t>(headerShape[headerShape.size() - 2]) * headerShape.back();
  const uint64_t planeBytes = planePixels * item;
  const bool bigEndian = hdr.byteOrder() == ByteOrder::Big;
  std::vector<std::byte> plane(planeBytes);
  forEachPlane(outShape, zAxis, strides, [&](int64_t z) { return data.source(z); },
               [&](uint64_t o, int64_t, int64_t zIn, uint64_t source) {
                 const uint64_t firstPixel = source * planePixels;
                 size_t got = 0;
                 if (zIn < presentZ && firstPixel < layout.presentPixels) {
                   const uint64_t present = std::min(planePixels, layout.presentPixels - firstPixel);
                   got = in.readAt(layout.dataOffset + firstPixel * item, std::span(plane).first(present * item));
                   if (got != present * item) fail("the file changed size while it was being reordered");
                 }
                 // Planes the file cut short read as zero, like a truncated file opened for reading;
                 // the planes added to fill the Z lengths are NaN for floating-point pixels.
                 if (zIn < presentZ)
                   std::fill(plane.begin() + static_cast<std::ptrdiff_t>(got), plane.end(), std::byte{0});
                 else
                   fillPadding(std::span(plane).subspan(got), layout.dtype, bigEndian);
                 out.writeAt(layout.dataOffset + o * planeBytes, plane);
                 if (afterPlane) afterPlane(static_cast<int64_t>(o));
               });
  // Only a file complete on disk may take the place of the collection-order one.
  replacement.sync();
  replacement.commit(true);
}

}  // namespace vantrel
