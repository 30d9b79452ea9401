#pragma once
// Writing MRC files: the header, per-section extended-header records and pixel planes go
// straight to their places in the file, so a run larger than memory is written one plane at a
// time. Everything is written in the byte order of the header (native unless asked otherwise).
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "vantrel/util/mrcHeader.h"
#include "vantrel/util/ndarray.h"
#include "vantrel/util/posixFile.h"

namespace vantrel {

// Writes the 1024 header bytes at the start of the file.
void writeMrcHeader(const MrcHeader& header, const PosixFile& file);

class MrcWriter {
 public:
  // Creates (truncating) the file and writes `header` at its start. The header fixes the layout:
  // plane size from `Num` and `PixelType`, records from `NumIntegers` and `NumFloats`, data
  // offset 1024 + `next`.
  MrcWriter(const std::filesystem::path& path, const MrcHeader& header);

  // Rewrites the header (for example with the final intensity ranges). Its layout fields must
  // not change.
  void writeHeader(const MrcHeader& header);
  // Writes the extended-header record of a section (integers then floats).
  void writeRecord(int64_t section, std::span<const int32_t> ints, std::span<const float> floats);
  // Writes one section: nx x ny pixels of the header's pixel type (rows first). `plane` may be in
  // either byte order; it is converted to the file's.
  void writeSection(int64_t section, const NdArray& plane);
  // Writes raw pixel bytes, already in the file's byte order, for `section`.
  void writeSectionBytes(int64_t section, std::span<const std::byte> bytes);
  void close();

  const MrcHeader& header() const { return header_; }
  uint64_t dataOffset() const { return dataOffset_; }
  uint64_t sectionBytes() const { return sectionBytes_; }
  const std::filesystem::path& path() const { return file_.path(); }

 private:
  void checkSection(int64_t section) const;

  PosixFile file_;
  MrcHeader header_;
  DType dtype_;
  uint64_t dataOffset_ = 0;
  uint64_t sectionBytes_ = 0;
  uint64_t recordBytes_ = 0;
  std::vector<std::byte> scratch_;  // byte-swapped planes and records, reused
};

// A header for `data` (five axes, w t z y x) through makeHeaderForShape; when asked, `mmm1` gets
// the minimum, maximum and median of wavelength 0 and `mm2` to `mm5` the minimum and maximum of
// wavelengths 1 to 4 (NaN when a wavelength holds a NaN; complex data use the real part).
MrcHeader makeHeaderFor(const NdArray& data, bool shouldSetMinMax, double xySize, double zSize,
                        const std::vector<int>& wavelengths = {}, ByteOrder order = ByteOrder::Native);

// Writes `data` (at most five axes; missing leading axes count as 1) as a new file. Sections go
// in the order the header declares (time, then wavelength, then Z), so the file reads back as
// the same (w, t, z, y, x) array.
void writeDataAsMrc(const NdArray& data, const std::filesystem::path& filename, double xySize, double zSize,
                    const std::vector<int>& wavelengths = {}, ByteOrder order = ByteOrder::Native);

}  // namespace vantrel
