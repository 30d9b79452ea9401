/*
 * Lays calibration images out as five-axis arrays (w, t, z, y, x) and writes them as MRC files.
 * Each public writer builds the array and a matching header, then hands both to writeWholeFile,
 * which fills a temporary file section by section and commits it last. An exception on the way
 * skips the commit.
 */
#include "vantrel/experiment/calibrationFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include "vantrel/util/imageMath.h"
#include "vantrel/util/mrcWrite.h"
#include "vantrel/util/replacementFile.h"

namespace vantrel::calibration {
namespace {

using RecordFor = std::function<std::vector<float>(int64_t w, int64_t t, int64_t z)>;

// `data` is (w, t, z, y, x); every section goes where the header's section order puts it.
void writeWholeFile(const std::filesystem::path& path, const MrcHeader& header, const NdArray& data,
                    const RecordFor& recordFor = {}) {
  // Declared before the writer, so on an exception the writer is destroyed first.
  ReplacementFile replacement(path);
  MrcWriter writer(replacement.temporaryPath(), header);
  const int64_t nw = data.shape[0], nt = data.shape[1], nz = data.shape[2];
  // The copy keeps the element type and byte order. Only its shape and data pointer change, which
  // makes it a window onto one section of the big array at a time.
  NdArray plane = data;
  plane.shape = {data.shape[3], data.shape[4]};
  const size_t planeBytes = plane.nbytes();
  for (int64_t w = 0; w < nw; ++w)
    for (int64_t t = 0; t < nt; ++t)
      for (int64_t z = 0; z < nz; ++z) {
        const int64_t section = sectionIndex(writer.header(), w, t, z);
        // The source runs z fastest, then t, then w, whatever the order in the file: with nt = 3
        // and nz = 2, w = 1, t = 2, z = 1 reads plane (1 * 3 + 2) * 2 + 1 = 11.
        plane.data = data.data + size_t((w * nt + t) * nz + z) * planeBytes;
        writer.writeSection(section, plane);
        if (recordFor) writer.writeRecord(section, {}, recordFor(w, t, z));
      }
  // Closed before the commit, so the final name is given to a finished file.
  writer.close();
  replacement.commit();
}

}  // namespace

void writeOffsetGainFile(const std::filesystem::path& path, const std::vector<OffsetGain>& cameras, double pixelSize,
                         const std::vector<int>& wavelengths) {
  if (cameras.empty()) throw std::invalid_argument("There is no camera to write a correction for.");
  const int64_t rows = cameras.front().offset.rows, cols = cameras.front().offset.cols;
  std::vector<const FloatPlane*> planes;
  for (const OffsetGain& c : cameras) {
    // This order is the array's z axis, offset at 0 and gain at 1, so the gain of camera 1 is
    // plane 3.
    for (const FloatPlane* p : {&c.offset, &c.gain}) {
      if (p->rows != rows || p->cols != cols)
        throw std::invalid_argument("All cameras must have the same image size for an offset/gain correction file.");
      planes.push_back(p);
    }
  }
  auto data = stackPlanes(planes, {int64_t(cameras.size()), 1, 2}, rows, cols);
  writeWholeFile(path, makeHeaderFor(*data, true, pixelSize, 0, wavelengths), *data);
}

void writeResponseMapFile(const std::filesystem::path& path, const std::vector<double>& exposureTimes,
                          const std::vector<std::vector<const FloatPlane*>>& averages, int64_t rows, int64_t cols,
                          const std::vector<int>& wavelengths) {
  if (averages.empty() || averages.size() != exposureTimes.size())
    throw std::invalid_argument("A response map needs averaged images for each exposure time.");
  const int64_t cameras = int64_t(averages.front().size()), times = int64_t(averages.size());
  std::vector<const FloatPlane*> planes;  // camera-major, as the array's axes run
  // The first exposure time sets the camera count; at() throws when a later one has fewer.
  for (int64_t c = 0; c < cameras; ++c)
    for (int64_t t = 0; t < times; ++t) planes.push_back(averages[size_t(t)].at(size_t(c)));
  auto data = stackPlanes(planes, {cameras, times, 1}, rows, cols);
  const double none = std::numeric_limits<double>::quiet_NaN();
  MrcHeader header = makeHeaderFor(*data, true, none, none, wavelengths);
  // Four bytes for the one float of each section: 2 cameras at 5 times need 40. It has to be set
  // before the writer is built from the header.
  header.set("next", double(4 * cameras * times));
  header.set("NumFloats", 1);
  writeWholeFile(path, header, *data, [&](int64_t, int64_t t, int64_t) {
    return std::vector<float>{float(exposureTimes[size_t(t)])};
  });
}

void writeRawImages(const std::filesystem::path& path, const std::vector<std::shared_ptr<const NdArray>>& images,
                    double pixelSize) {
  // With no images no file is made, and one already at the path stays.
  if (images.empty()) return;
  auto [rows, cols] = imageMath::imageSize(*images.front());
  std::byte* raw = nullptr;
  auto data = NdArray::zeros(DType::UInt16, {1, 1, int64_t(images.size()), rows, cols}, &raw);
  auto* out = reinterpret_cast<uint16_t*>(raw);
  const size_t plane = size_t(rows * cols);
  for (size_t i = 0; i < images.size(); ++i) {
    const NdArray& image = *images[i];
    if (imageMath::imageSize(image) != std::pair{rows, cols}) continue;  // a frame of another size is left zero
    if (image.dtype == DType::UInt16 && !image.bigEndian) {
      std::memcpy(out + i * plane, image.data, plane * sizeof(uint16_t));
      continue;
    }
    std::vector<double> values = imageMath::toDoubles(image);
    // The clamp precedes the cast because converting an out-of-range double to uint16_t is
    // undefined. So -3 becomes 0, 12.9 becomes 12 and 70000 becomes 65535, while NaN and both
    // infinities become 0.
    for (size_t p = 0; p < plane; ++p)
      out[i * plane + p] = std::isfinite(values[p]) ? uint16_t(std::clamp(values[p], 0.0, 65535.0)) : 0;
  }
  writeWholeFile(path, makeHeaderFor(*data, true, pixelSize, 0), *data);
}

}  // namespace vantrel::calibration
