#pragma once
// Where a data saver puts each image of a run: one wavelength channel per camera, one time point
// per repeat and one Z plane per kept image of a repeat, sections in WZT order (the camera varies
// fastest, then Z, then time). Pure arithmetic, so placement is checked without threads or files.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "vantrel/util/savedRecord.h"

namespace vantrel {

// Bytes of one extended-header record: 8 int32 and 32 float32.
inline constexpr int SAVER_RECORD_INTS = SAVED_RECORD_INTS;
inline constexpr int SAVER_RECORD_FLOATS = SAVED_RECORD_FLOATS;
inline constexpr uint64_t SAVER_RECORD_BYTES = SAVED_RECORD_BYTES;
// The header describes five wavelengths.
inline constexpr int SAVER_MAX_CAMERAS = 5;

struct CameraSlots {
  std::string name;
  int imagesPerRep = 0;   // throw-away images included
  std::set<int> ignored;  // 1-based numbers within a repeat of the throw-away images
};

class SaveLayout {
 public:
  // Fails (std::invalid_argument) for more than five cameras, negative counts or sizes, or more
  // planes than one file's header can describe.
  SaveLayout(std::vector<CameraSlots> cameras, int numReps, int64_t width, int64_t height);

  int numCameras() const { return static_cast<int>(cameras_.size()); }
  int numReps() const { return numReps_; }
  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  const CameraSlots& camera(int c) const { return cameras_[c]; }
  // Images a repeat keeps: throw-away numbers outside 1 .. imagesPerRep never match an image, so
  // they do not count.
  int keptPerRep(int c) const { return kept_[c]; }
  int maxImagesPerRep() const { return maxKept_; }
  // Kept images the whole run brings for camera c.
  int64_t expectedImages(int c) const { return static_cast<int64_t>(kept_[c]) * numReps_; }

  int64_t sections() const;
  uint64_t planeBytes() const { return static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) * 2; }
  uint64_t extendedBytes() const { return SAVER_RECORD_BYTES * static_cast<uint64_t>(sections()); }
  uint64_t dataOffset() const;
  // Length of the complete file.
  uint64_t fileBytes() const;

  // Whether the image numbered `received` (1-based, over the whole run) is a throw-away image:
  // its number within its repeat is one of the camera's throw-away numbers. Needs imagesPerRep > 0.
  bool isThrowAway(int c, int64_t received) const;
  // The section of the k-th kept image (0-based over the run); k must be below expectedImages(c).
  int64_t planeOf(int c, int64_t k) const;

 private:
  std::vector<CameraSlots> cameras_;
  std::vector<int> kept_;
  int numReps_;
  int64_t width_, height_;
  int maxKept_ = 0;
};

}  // namespace vantrel
