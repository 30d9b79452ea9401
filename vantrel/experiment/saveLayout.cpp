/*
 * Computes where each kept image lands in the data file and how long the file is. The constructor
 * checks the limits and derives the kept counts, on which the size and placement methods then
 * rely. Each repeat reserves as many planes per camera as the camera that keeps the most, so the
 * others leave gaps.
 */
#include "vantrel/experiment/saveLayout.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "vantrel/util/mrcHeader.h"

namespace vantrel {

SaveLayout::SaveLayout(std::vector<CameraSlots> cameras, int numReps, int64_t width, int64_t height)
    : cameras_(std::move(cameras)), numReps_(numReps), width_(width), height_(height) {
  if (numCameras() > SAVER_MAX_CAMERAS)
    throw std::invalid_argument(
        fmt::format("A data file holds at most {} cameras, not {}", SAVER_MAX_CAMERAS, numCameras()));
  if (numReps < 0) throw std::invalid_argument(fmt::format("Negative number of repeats {}", numReps));
  if (width < 0 || height < 0) throw std::invalid_argument(fmt::format("Negative image size {}x{}", width, height));
  for (const CameraSlots& cam : cameras_) {
    if (cam.imagesPerRep < 0)
      throw std::invalid_argument(fmt::format("Negative images per repeat {} for {}", cam.imagesPerRep, cam.name));
    // Only numbers that can occur are counted: 5 images per repeat with {1, 7} ignored loses one
    // image and keeps 4.
    int thrown = static_cast<int>(std::count_if(cam.ignored.begin(), cam.ignored.end(),
                                                [&](int n) { return n >= 1 && n <= cam.imagesPerRep; }));
    kept_.push_back(cam.imagesPerRep - thrown);
    maxKept_ = std::max(maxKept_, kept_.back());
  }
  // Num[2] and `next` are 32-bit fields.
  const int64_t sectionLimit = std::numeric_limits<int32_t>::max() / static_cast<int64_t>(SAVER_RECORD_BYTES);
  // A record takes 160 bytes, so the 32-bit limit allows 13,421,772 planes. Unused planes count
  // too, since they also have records.
  const int64_t planes = static_cast<int64_t>(numReps_) * maxKept_ * numCameras();
  if (planes > sectionLimit)
    throw std::invalid_argument(fmt::format("{} planes are more than one data file can describe", planes));
  if (width_ > std::numeric_limits<int32_t>::max() || height_ > std::numeric_limits<int32_t>::max())
    throw std::invalid_argument(fmt::format("Image size {}x{} is too large for a data file", width_, height_));
}

int64_t SaveLayout::sections() const { return static_cast<int64_t>(numReps_) * maxKept_ * numCameras(); }

// Pixel data starts after the fixed header and one extended record per section.
uint64_t SaveLayout::dataOffset() const { return MRC_HEADER_SIZE + extendedBytes(); }

uint64_t SaveLayout::fileBytes() const { return dataOffset() + planeBytes() * static_cast<uint64_t>(sections()); }

bool SaveLayout::isThrowAway(int c, int64_t received) const {
  // With 5 images per repeat, received 5 gives number 5 and received 6 gives number 1 again.
  const CameraSlots& cam = cameras_[c];
  // Numbers within a repeat run 1 .. imagesPerRep, so the last image of a repeat is number
  // imagesPerRep (a plain remainder would call it 0 and never match it).
  const int64_t number = (received - 1) % cam.imagesPerRep + 1;
  return cam.ignored.count(static_cast<int>(number)) > 0;
}

int64_t SaveLayout::planeOf(int c, int64_t k) const {
  const int64_t perRep = kept_[c];
  // This check also guards the division below: a camera that keeps nothing expects 0 images, so
  // every k is refused before perRep = 0 is used.
  if (k < 0 || k >= expectedImages(c))
    throw std::out_of_range(fmt::format("image {} of {} is beyond the {} planned", k + 1, cameras_[c].name,
                                        expectedImages(c)));
  // Example: two cameras keeping 3 and 2 images, so maxKept_ is 3. For camera 1, k = 3 gives t =
  // 1, z = 1 and section (1 * 3 + 1) * 2 + 1 = 9.
  const int64_t t = k / perRep, z = k % perRep;
  return (t * maxKept_ + z) * numCameras() + c;
}

}  // namespace vantrel
