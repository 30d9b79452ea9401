/*
 * Turns the numbers of an MRC header into checked byte positions and array shapes, and rearranges
 * what was read into (w, t, z, y, x) order. describeLayout works from a header and a file size
 * alone and throws MrcError for sizes that cannot be right. getExtendedHeader walks the records in
 * file order and finds the slot of each through planeOfSection, while reorderArray permutes the
 * axes of pixel data. Sizes a header declares are first multiplied through checkedCount or
 * checkedMultiply, so a damaged header ends in an error and not in a wrapped size.
 */
#include "vantrel/util/mrcLayout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "vantrel/util/byteOrder.h"

namespace vantrel {

namespace {

uint64_t checkedMultiply(uint64_t a, uint64_t b, const char* what) {
  uint64_t out;
  if (__builtin_mul_overflow(a, b, &out)) throw MrcError(fmt::format("{} overflows 64 bits", what));
  return out;
}

// A zero-filled array from calloc, which leaves large buffers as untouched zero pages: records of a
// header that declares far more sections than its file holds cost address space, not memory.
NdArray lazyZeros(DType type, std::vector<int64_t> shape) {
  uint64_t bytes = checkedMultiply(checkedCount(shape), dtypeSize(type), "the extended header size");
  // Beyond a terabyte no machine can hold them: refuse without asking the allocator.
  constexpr uint64_t LIMIT = uint64_t{1} << 40;
  // calloc may return null for zero bytes, which would look like a failure below, so an empty
  // array still asks for one byte.
  void* buffer = bytes > LIMIT ? nullptr : std::calloc(bytes ? bytes : 1, 1);
  if (!buffer)
    throw MrcError(fmt::format("cannot hold {} bytes of extended header records for the header's sections", bytes));
  NdArray out;
  out.dtype = type;
  out.shape = std::move(shape);
  // Copies of the array share this buffer through `owner`; it came from calloc, so std::free must
  // release it.
  out.owner = std::shared_ptr<void>(buffer, std::free);
  out.data = static_cast<const std::byte*>(buffer);
  out.bigEndian = NATIVE_IS_BIG;
  return out;
}

struct Planes {
  int64_t nw, nt, nz;
};

Planes headerPlanes(const MrcHeader& hdr) {
  int64_t nsec = hdr.sections();
  if (nsec < 0) throw MrcError(fmt::format("negative number of sections in the header: {}", nsec));
  Planes p{headerWaves(hdr), headerTimes(hdr), 0};
  // Whole division drops sections that do not fill a complete set: 13 sections with 3 times and 2
  // wavelengths give 13 / 3 / 2 = 2 planes in Z, and the thirteenth section gets no place.
  p.nz = nsec / p.nt / p.nw;
  return p;
}

// The (w, t, z) of section `s`: the inverse of sectionIndex.
std::array<int64_t, 3> planeOfSection(const MrcHeader& hdr, const Planes& p, int64_t s) {
  // With one wavelength the three orders coincide, so ImgSequence is not read. The caller must
  // rule out nz = 0, which the divisions cannot take.
  if (p.nw == 1) return {0, s / p.nz, s % p.nz};
  int64_t seq = hdr.getInt("ImgSequence");
  // With nw = 2, nt = 3, nz = 4, section 17 is (1, 1, 1) in order 0, (1, 2, 0) in order 1 and (0,
  // 2, 1) in order 2.
  if (seq == 0) return {s / p.nz / p.nt, s / p.nz % p.nt, s % p.nz};
  if (seq == 1) return {s % p.nw, s / p.nw / p.nz, s / p.nw % p.nz};
  if (seq == 2) return {s / p.nz % p.nw, s / p.nz / p.nw, s % p.nz};
  throw MrcError(fmt::format("unknown section order ImgSequence {} (0 to 2)", seq));
}

int recordCountField(const MrcHeader& hdr, const char* name) {
  int64_t n = hdr.getInt(name);
  if (n < 0) throw MrcError(fmt::format("negative extended header record size: {} = {}", name, n));
  return static_cast<int>(n);
}

}  // namespace

uint64_t checkedCount(std::span<const int64_t> shape) {
  uint64_t n = 1;
  // Negative sizes get a pass of their own, because the loop below returns at the first zero and
  // would accept {0, -1}.
  for (int64_t d : shape)
    if (d < 0) throw MrcError(fmt::format("negative size in shape {}", formatShape(shape)));
  for (int64_t d : shape) {
    if (d == 0) return 0;
    if (__builtin_mul_overflow(n, static_cast<uint64_t>(d), &n))
      throw MrcError(fmt::format("the pixel count of shape {} overflows 64 bits", formatShape(shape)));
  }
  // An empty shape gives 1, which adjusted_data_shape needs as the stride of the last axis.
  return n;
}

std::vector<int64_t> adjusted_data_shape(uint64_t numel, std::span<const int64_t> shape) {
  const uint64_t total = checkedCount(shape);
  std::vector<int64_t> out(shape.begin(), shape.end());
  if (numel == total) return out;
  if (numel == 0) return std::vector<int64_t>(shape.size(), 0);
  if (numel > total)
    throw MrcError(fmt::format("data too large ({} elements) for proposed shape {}", numel, formatShape(shape)));
  // Here 0 < numel < total, so no size is zero and no stride is either. Axes are cut to 1 until
  // one stride fits: 5 elements in (2, 3, 4) skip stride 12, then stride 4 gives (5 + 3) / 4 = 2,
  // so the shape is (1, 2, 4) with 3 elements of padding.
  for (size_t i = 0; i < out.size(); ++i) {
    uint64_t stride = checkedCount(shape.subspan(i + 1));
    if (numel >= stride) {
      out[i] = static_cast<int64_t>((numel + stride - 1) / stride);
      break;
    }
    out[i] = 1;
  }
  return out;
}

MrcLayout describeLayout(const MrcHeader& hdr, uint64_t fileSize) {
  if (fileSize < MRC_HEADER_SIZE)
    throw MrcError(fmt::format("file too short for an MRC header: {} bytes", fileSize));
  MrcLayout l;
  l.dtype = MrcMode2dtype(hdr.pixelType());
  int64_t next = hdr.extendedBytes();
  if (next < 0) throw MrcError(fmt::format("negative extended header size: next = {}", next));
  l.extendedBytes = static_cast<uint64_t>(next);
  // The length check above keeps this subtraction from wrapping; adding 1024 to `next` is left
  // until the sum is known to fit the file.
  if (l.extendedBytes > fileSize - MRC_HEADER_SIZE)
    throw MrcError(fmt::format("extended header of {} bytes runs past the end of the file ({} bytes)", next, fileSize));
  l.dataOffset = MRC_HEADER_SIZE + l.extendedBytes;
  l.numIntegers = recordCountField(hdr, "NumIntegers");
  l.numFloats = recordCountField(hdr, "NumFloats");
  l.recordBytes = 4 * static_cast<uint64_t>(l.numIntegers + l.numFloats);
  // A negative section count becomes 0 before the unsigned conversion could make it huge. With
  // 1024 extended bytes and 160-byte records 6 fit, so 4 sections give 4 records and 10 sections
  // give 6.
  l.recordCount = l.recordBytes ? std::min<uint64_t>(hdr.sections() < 0 ? 0 : hdr.sections(), l.extendedBytes / l.recordBytes) : 0;

  l.headerShape = shapeFromHdr(hdr);
  l.headerPixels = checkedCount(l.headerShape);
  const uint64_t item = dtypeSize(l.dtype);
  // Called for its exception alone; the product is not kept.
  checkedMultiply(l.headerPixels, item, "the data size the header declares");
  // Rounds down, so a pixel cut off by the end of the file does not count as present.
  l.presentPixels = (fileSize - l.dataOffset) / item;
  l.shape = adjusted_data_shape(l.presentPixels, l.headerShape);
  l.shapePixels = checkedCount(l.shape);
  // The padded shape never holds more than twice the pixels present, so this cannot overflow
  // where the file itself did not.
  checkedMultiply(l.shapePixels, item, "the data size");
  return l;
}

std::pair<NdArray, NdArray> getExtendedHeader(std::span<const std::byte> bytes, const MrcHeader& header) {
  const int ni = recordCountField(header, "NumIntegers");
  const int nf = recordCountField(header, "NumFloats");
  const Planes p = headerPlanes(header);
  NdArray ints = lazyZeros(DType::Int32, {p.nw, p.nt, p.nz, 1, ni});
  NdArray floats = lazyZeros(DType::Float32, {p.nw, p.nt, p.nz, 1, nf});
  const uint64_t recordBytes = 4 * static_cast<uint64_t>(ni + nf);
  // Also keeps zero out of the divisor below and out of the divisions by nz in planeOfSection.
  if (recordBytes == 0 || p.nz == 0) return {ints, floats};
  const uint64_t planes = static_cast<uint64_t>(p.nw) * p.nt * p.nz;
  // Takes whole records only, and none beyond the planes, since a leftover section would have no
  // slot in the output.
  const uint64_t records = std::min<uint64_t>(bytes.size() / recordBytes, planes);
  auto* intOut = const_cast<std::byte*>(ints.data);
  auto* floatOut = const_cast<std::byte*>(floats.data);
  for (uint64_t s = 0; s < records; ++s) {
    auto [w, t, z] = planeOfSection(header, p, static_cast<int64_t>(s));
    // Row-major slot in the output: with nt = 3 and nz = 4, (w, t, z) = (1, 2, 3) lands at (1 * 3
    // + 2) * 4 + 3 = 23.
    uint64_t plane = (static_cast<uint64_t>(w) * p.nt + t) * p.nz + z;
    const std::byte* record = bytes.data() + s * recordBytes;
    std::byte* intRecord = intOut + plane * ni * 4;
    std::byte* floatRecord = floatOut + plane * nf * 4;
    std::memcpy(intRecord, record, ni * 4);
    std::memcpy(floatRecord, record + ni * 4, nf * 4);
    if (header.isSwapped()) {
      // Record by record: the zero records of absent sections stay untouched pages.
      swapWords(intRecord, ni, 4);
      swapWords(floatRecord, nf, 4);
    }
  }
  return {ints, floats};
}

// Works in three steps: complete the shape to five axes, find which source axis feeds each output
// axis, then copy row by row. `size` just tells which of w, t and z have length 1; the lengths
// come from `data.shape`. For "zyx" with shape (4, 5, 6) the letters become "zyxwt" and the shape
// (4, 5, 6, 1, 1).
NdArray reorderArray(const NdArray& data, const std::array<int64_t, 5>& size, std::string_view sequence) {
  static constexpr std::string_view CANONICAL = "wtzyx";
  std::string letters(sequence);
  std::vector<int64_t> shape = data.shape;
  for (int i = 0; i < 3; ++i) {
    if (size[i] != 1 || shape.size() >= 5) continue;
    // An axis of length 1 goes at the end, where it does not change the memory layout; its letter
    // moves there too (the letters may name it where the array has no axis for it).
    shape.push_back(1);
    letters.erase(std::remove(letters.begin(), letters.end(), CANONICAL[i]), letters.end());
    letters.push_back(CANONICAL[i]);
  }
  // Equal sorted letters prove that each axis is named exactly once, so the find calls below
  // always succeed.
  std::string sorted = letters;
  std::sort(sorted.begin(), sorted.end());
  if (shape.size() != 5 || sorted != "twxyz")
    throw MrcError(fmt::format("cannot bring axes '{}' of shape {} into the order wtzyx", sequence, formatShape(data.shape)));

  // Strides count elements, not bytes, with the last source axis varying fastest.
  std::array<uint64_t, 5> stride{};
  uint64_t s = 1;
  for (int i = 4; i >= 0; --i) {
    stride[i] = s;
    s *= static_cast<uint64_t>(shape[i]);
  }
  std::array<size_t, 5> from{};
  std::vector<int64_t> outShape(5);
  for (int j = 0; j < 5; ++j) {
    from[j] = letters.find(CANONICAL[j]);
    outShape[j] = shape[from[j]];
  }
  std::byte* out = nullptr;
  NdArray result = *NdArray::zeros(data.dtype, outShape, &out);
  result.bigEndian = NATIVE_IS_BIG;
  // An empty array may still have vast other axes: there are no rows to walk.
  if (result.count() == 0) return result;
  const size_t item = dtypeSize(data.dtype);
  const bool swap = data.bigEndian != NATIVE_IS_BIG;
  const int64_t rowLength = outShape[4];
  const uint64_t xStride = stride[from[4]];
  const size_t rowBytes = static_cast<size_t>(rowLength) * item;
  for (int64_t w = 0; w < outShape[0]; ++w)
    for (int64_t t = 0; t < outShape[1]; ++t)
      for (int64_t z = 0; z < outShape[2]; ++z)
        for (int64_t y = 0; y < outShape[3]; ++y) {
          uint64_t source = w * stride[from[0]] + t * stride[from[1]] + z * stride[from[2]] + y * stride[from[3]];
          // Where x is the fastest source axis a whole row is contiguous; otherwise its pixels are
          // gathered one at a time.
          if (xStride == 1) {
            std::memcpy(out, data.data + source * item, rowBytes);
          } else {
            for (int64_t x = 0; x < rowLength; ++x)
              std::memcpy(out + x * item, data.data + (source + x * xStride) * item, item);
          }
          // Swaps the copied row, never the source, which may be a read-only mapping.
          if (swap) swapElements(out, static_cast<size_t>(rowLength), data.dtype);
          out += rowBytes;
        }
  return result;
}

}  // namespace vantrel
