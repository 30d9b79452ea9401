#pragma once
// The files the camera calibration procedures write. Each is made beside its final name and
// renamed over it only once complete, so a failure or an abort never leaves a partly written
// file under the user's name.
#include <filesystem>
#include <vector>

#include "vantrel/util/floatPlane.h"
#include "vantrel/util/ndarray.h"

namespace vantrel::calibration {

// Offset/gain correction: float32 (cameras, 1, 2, rows, columns), per camera the dark offset
// then the gain, with the cameras' wavelengths and the pixel size in the header. All planes must
// be of one size.
struct OffsetGain {
  FloatPlane offset, gain;
};
void writeOffsetGainFile(const std::filesystem::path& path, const std::vector<OffsetGain>& cameras, double pixelSize,
                         const std::vector<int>& wavelengths);

// Response map: float32 (cameras, exposure times, 1, rows, columns) with no pixel size (NaN),
// each averaged image at the top-left of a zero-filled plane of the given size. The header
// declares time as the slowest axis, then camera (section order ZWT); the sections and their
// extended-header records (one float each: the exposure time in ms) are written in that order,
// so a reader sees exactly what the header says: section t x cameras + c holds camera c at time t.
void writeResponseMapFile(const std::filesystem::path& path, const std::vector<double>& exposureTimes,
                          const std::vector<std::vector<const FloatPlane*>>& averages, int64_t rows, int64_t cols,
                          const std::vector<int>& wavelengths);

// Raw images kept beside the correction files: unsigned 16-bit (images, rows, columns).
void writeRawImages(const std::filesystem::path& path, const std::vector<std::shared_ptr<const NdArray>>& images,
                    double pixelSize);

}  // namespace vantrel::calibration
