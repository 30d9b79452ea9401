#pragma once
// An opened MRC file in the program's canonical layout: a (wavelength, time, Z, Y, X) image
// array whatever the file's section order, a private copy of its header, and its extended header
// split into integer and float arrays with the same indexing.
#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "vantrel/util/Mrc.h"

namespace vantrel {

class DataDoc {
 public:
  // Opens the file (read-only) and fills the fields in the order they are listed. Fails with the
  // file's MrcError when it cannot be opened.
  explicit DataDoc(const std::filesystem::path& filename);

  // The file's pixels as mapped (in the file's byte order), with its Mrc object.
  BoundImage image;
  // A copy of the header, independent of the file.
  MrcHeader imageHeader;
  std::filesystem::path filePath;  // absolute
  // (wavelengths, times, Z, Y, X) from the header; counts stored as 0 count as 1. A truncated file
  // keeps the header's counts here while imageArray holds what the file has.
  int64_t numWavelengths = 1;
  std::array<int64_t, 5> size{};
  // All pixels, native order, axes (w, t, z, y, x).
  NdArray imageArray;
  // Shaped (w, t, z, 1, k): the k-th value of each plane's extended-header record.
  NdArray extendedHeaderInts, extendedHeaderFloats;
  DType dtype = DType::UInt8;
  // Mean of each wavelength's pixels (complex data: of the real part).
  std::vector<double> averages;
  // In a file with a saved run's record layout, the planes (w, t, z) whose record is not marked
  // written: they never came, or the save was cut off while writing them, and hold no data to
  // show. Empty for any other file.
  std::vector<std::array<int64_t, 3>> incompletePlanes;

  bool isPlaneIncomplete(int64_t w, int64_t t, int64_t z) const;

  int64_t getNPlanes() const { return size[0] * size[1] * size[2]; }
  const NdArray& getImageArray() const { return imageArray; }
};

}  // namespace vantrel
