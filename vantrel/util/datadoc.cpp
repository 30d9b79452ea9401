/*
 * Turns an MRC file into arrays indexed by wavelength, time and Z, with a mean per wavelength. The
 * constructor does the work in a fixed order: header counts give the shape, the shape drives the
 * reordering, and the reordered pixels feed the averages. The extended header's floats then show
 * which planes lack the written mark, and isPlaneIncomplete searches that list.
 */
#include "vantrel/util/datadoc.h"

#include <algorithm>
#include <complex>
#include <cstring>

#include "vantrel/util/mrcLayout.h"
#include "vantrel/util/savedRecord.h"

namespace vantrel {

namespace {

template <class T>
double sumOf(const std::byte* p, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    if constexpr (std::is_same_v<T, std::complex<float>>)
      sum += v.real();
    else
      sum += static_cast<double>(v);
  }
  return sum;
}

double sumOf(DType type, const std::byte* p, size_t count) {
  switch (type) {
    case DType::UInt8: return sumOf<uint8_t>(p, count);
    case DType::Int16: return sumOf<int16_t>(p, count);
    case DType::UInt16: return sumOf<uint16_t>(p, count);
    case DType::Int32: return sumOf<int32_t>(p, count);
    case DType::Float32: return sumOf<float>(p, count);
    case DType::Complex64: return sumOf<std::complex<float>>(p, count);
    default: break;
  }
  throw MrcError("no averages for pixels of type " + std::string(dtypeName(type)));
}

}  // namespace

// The header copy and path are initialized through image, so image must stay declared before them.
// Errors raised while opening the file leave from the initializer list, outside the try block.
DataDoc::DataDoc(const std::filesystem::path& filename)
    : image([&] {
        auto mrc = std::make_shared<Mrc>(filename, "r");
        return BoundImage{mrc->fileData(), mrc};
      }()),
      imageHeader(image.mrc->hdr()),
      filePath(image.mrc->path()) {
  try {
    numWavelengths = headerWaves(imageHeader);
    const int64_t times = headerTimes(imageHeader);
    // Z is what remains of the sections: 120 sections with 2 wavelengths and 3 times give 120 / 6
    // = 20.
    size = {numWavelengths, times, imageHeader.sections() / (numWavelengths * times), imageHeader.ny(),
            imageHeader.nx()};
    // Row by row from the mapping into the canonical order: the file is read once, in place.
    imageArray = reorderArray(image.array, size, image.mrc->axisOrderStr());
    const NdArray& ext = image.mrc->e();
    std::tie(extendedHeaderInts, extendedHeaderFloats) =
        getExtendedHeader(std::span<const std::byte>(ext.data, ext.count()), imageHeader);
    dtype = imageArray.dtype;
    const int64_t waves = imageArray.shape[0];
    const size_t perWave = waves ? imageArray.count() / static_cast<size_t>(waves) : 0;
    for (int64_t w = 0; w < waves; ++w) {
      const std::byte* p = imageArray.data + w * perWave * dtypeSize(dtype);
      averages.push_back(perWave ? sumOf(dtype, p, perWave) / static_cast<double>(perWave) : 0.0);
    }
    if (hasSavedRecordLayout(imageHeader)) {
      const auto& shape = extendedHeaderFloats.shape;  // (w, t, z, 1, floats)
      for (int64_t w = 0; w < shape[0]; ++w)
        for (int64_t t = 0; t < shape[1]; ++t)
          for (int64_t z = 0; z < shape[2]; ++z) {
            // With shape (2, 3, 4, 1, k), plane (1, 2, 3) is record (1 * 3 + 2) * 4 + 3 = 23, so
            // its floats start at 23 * k.
            const size_t at = static_cast<size_t>(((w * shape[1] + t) * shape[2] + z) * shape[4] + SAVED_WRITTEN_FLOAT);
            float mark;
            std::memcpy(&mark, extendedHeaderFloats.data + at * sizeof(float), sizeof mark);
            // The loops append planes in ascending (w, t, z) order, which the binary search in
            // isPlaneIncomplete depends on.
            if (mark != SAVED_WRITTEN_MARK) incompletePlanes.push_back({w, t, z});
          }
    }
  } catch (const MrcError& e) {
    // An error that already names a path passes unchanged; the others gain this file's path.
    if (!e.path().empty()) throw;
    throw MrcError(filePath, e.problem());
  }
}

bool DataDoc::isPlaneIncomplete(int64_t w, int64_t t, int64_t z) const {
  return std::binary_search(incompletePlanes.begin(), incompletePlanes.end(), std::array<int64_t, 3>{w, t, z});
}

}  // namespace vantrel
