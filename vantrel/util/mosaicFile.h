#pragma once
// The mosaic's pair of files: a text file of tile positions (its first line names the image
// file, then one line of ten comma-separated numbers per tile) and an MRC file holding every
// tile's pixels as unsigned 16-bit images of shape (1, 1, tiles, largest rows, largest columns),
// each tile in the top-left corner of its image.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/util/ndarray.h"

namespace vantrel {

struct MosaicTileLine {
  double x = 0, y = 0, z = 0;      // lower-left corner and focus, mosaic micrometres
  double width = 0, height = 0;    // micrometres
  int64_t rows = 0, cols = 0;
  double histMin = 0, histMax = 1;
  int layer = 0;
};

// A mosaic file that cannot be read; the message names the file.
class MosaicFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The image file's path: every ".txt" replaced by ".mrc", or ".mrc" appended when there is none.
std::string mosaicImagePath(const std::string& textPath);

// Decimal text that reads back to the same numbers.
std::string formatTileLine(const MosaicTileLine& line);
// Ten numbers; anything else throws std::invalid_argument saying what is wrong.
MosaicTileLine parseTileLine(const std::string& text);

struct MosaicText {
  std::string imagePath;
  std::vector<MosaicTileLine> lines;
};

void writeMosaicText(const std::filesystem::path& path, const MosaicText& text);
// Every line is checked before anything is returned. A missing or unreadable file, or a line
// that does not parse, throws MosaicFileError naming the file (and the tile's index).
MosaicText readMosaicText(const std::filesystem::path& path);

// The tiles' data converted to unsigned 16-bit (rounded, clamped to 0..65535) in one array.
std::shared_ptr<NdArray> mosaicImageStack(const std::vector<std::shared_ptr<const NdArray>>& images);
void writeMosaicImages(const std::filesystem::path& path, const std::vector<std::shared_ptr<const NdArray>>& images);

// The opened image file: tile i, cut to its rows and columns.
class MosaicImages {
 public:
  // Throws (the reader's own error) when the file does not open as an MRC file.
  explicit MosaicImages(const std::filesystem::path& path);
  int64_t count() const { return count_; }
  int64_t rows() const { return rows_; }
  int64_t cols() const { return cols_; }
  // A copy of the top-left rows x cols of image i; throws std::out_of_range beyond the file.
  std::shared_ptr<const NdArray> tile(int64_t i, int64_t rows, int64_t cols) const;

 private:
  std::shared_ptr<void> doc_;
  const NdArray* array_ = nullptr;
  int64_t count_ = 0, rows_ = 0, cols_ = 0;
};

}  // namespace vantrel
