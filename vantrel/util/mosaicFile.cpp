/*
 * Saves and loads both halves of a mosaic. For the text, writeMosaicText passes each record
 * through formatTileLine, and readMosaicText hands the non-blank lines after the first to
 * parseTileLine, adding path and index to its errors. For the pixels, mosaicImageStack pads the
 * tiles to one common size for writeMosaicImages, and MosaicImages cuts them out again. The image
 * file does not record where a tile ends and its padding begins, so tile needs the true rows and
 * columns from its caller; the tile lines carry them.
 */
#include "vantrel/util/mosaicFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vantrel/util/byteOrder.h"
#include "vantrel/util/datadoc.h"
#include "vantrel/util/imageMath.h"
#include "vantrel/util/mrcWrite.h"

namespace vantrel {
namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// from_chars skips no spaces and ignores the locale, hence the trim first. It stops quietly at the
// first character it cannot use, so "12abc" is caught by ptr != last; "inf" and "nan" do parse and
// are caught by isfinite. The index counts from 0, the message from 1.
double parseField(const std::string& field, int index) {
  std::string t = trim(field);
  double v = 0;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (t.empty() || ec != std::errc() || ptr != last || !std::isfinite(v))
    throw std::invalid_argument(fmt::format("field {} ('{}') is not a number", index + 1, t));
  return v;
}

// Takes "512" and "512.0" but not 0, 2.5 or 2e9. Up to 1e9 a double holds whole numbers exactly,
// so the cast loses nothing.
int64_t countField(double v, const char* what) {
  if (v < 1 || v != std::floor(v) || v > 1e9) throw std::invalid_argument(fmt::format("{} {} is not a positive whole number", what, v));
  return static_cast<int64_t>(v);
}

}  // namespace

std::string mosaicImagePath(const std::string& textPath) {
  if (textPath.find(".txt") == std::string::npos) return textPath + ".mrc";
  std::string out;
  size_t from = 0;
  // Matches anywhere in the path count, directories included: "a.txt/b.txt" becomes "a.mrc/b.mrc".
  for (size_t at; (at = textPath.find(".txt", from)) != std::string::npos; from = at + 4)
    out += textPath.substr(from, at - from) + ".mrc";
  return out + textPath.substr(from);
}

// The order of the fields is the file format: parseTileLine assigns them by position, so the two
// must change together.
std::string formatTileLine(const MosaicTileLine& l) {
  // fmt's "{}" gives the shortest text that reads back to the same double.
  return fmt::format("{}, {}, {}, {}, {}, {}, {}, {}, {}, {}", l.x, l.y, l.z, l.width, l.height, l.rows, l.cols,
                     l.histMin, l.histMax, l.layer);
}

MosaicTileLine parseTileLine(const std::string& text) {
  std::vector<std::string> fields;
  std::stringstream in(text);
  for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
  // getline gives no empty last field after a closing comma. With it added, nine numbers and a
  // comma count as ten fields, and parseField then reports field 10.
  if (!text.empty() && text.back() == ',') fields.emplace_back();
  if (fields.size() != 10) throw std::invalid_argument(fmt::format("{} fields instead of 10", fields.size()));
  double v[10];
  for (int i = 0; i < 10; ++i) v[i] = parseField(fields[i], i);
  MosaicTileLine l;
  l.x = v[0];
  l.y = v[1];
  l.z = v[2];
  l.width = v[3];
  l.height = v[4];
  l.rows = countField(v[5], "row count");
  l.cols = countField(v[6], "column count");
  l.histMin = v[7];
  l.histMax = v[8];
  l.layer = static_cast<int>(v[9]);
  return l;
}

void writeMosaicText(const std::filesystem::path& path, const MosaicText& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw MosaicFileError(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
  out << text.imagePath << '\n';
  for (const auto& l : text.lines) out << formatTileLine(l) << '\n';
  // Output is buffered, so an error such as a full disk may show only at the flush; the destructor
  // would swallow it.
  out.flush();
  if (!out) throw MosaicFileError(fmt::format("cannot write {}", path.string()));
}

MosaicText readMosaicText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MosaicFileError(fmt::format("I was unable to read the mosaic file at\n{}\nThe error message was:\n\n{}",
                                             path.string(), std::strerror(errno)));
  MosaicText text;
  std::string line;
  if (!std::getline(in, line) || trim(line).empty())
    throw MosaicFileError(fmt::format("The mosaic file at\n{}\ndoes not name its image file on its first line.", path.string()));
  text.imagePath = trim(line);
  for (int index = 0; std::getline(in, line);) {
    // Blank lines do not advance index, so it stays the tile's position in text.lines, counted
    // from 0.
    if (trim(line).empty()) continue;
    try {
      text.lines.push_back(parseTileLine(line));
    } catch (const std::invalid_argument& e) {
      throw MosaicFileError(fmt::format("Failed to load line {} of file {}: {}.", index, path.string(), e.what()));
    }
    ++index;
  }
  return text;
}

// Tiles of 100 x 200 and 150 x 120 give the shape (1, 1, 2, 150, 200). The array starts as zeros,
// so the part of a plane outside its tile stays 0.
std::shared_ptr<NdArray> mosaicImageStack(const std::vector<std::shared_ptr<const NdArray>>& images) {
  int64_t rows = 0, cols = 0;
  for (const auto& img : images) {
    auto [r, c] = imageMath::imageSize(*img);
    rows = std::max(rows, r);
    cols = std::max(cols, c);
  }
  const int64_t n = static_cast<int64_t>(images.size());
  std::byte* raw = nullptr;
  auto stack = NdArray::zeros(DType::UInt16, {1, 1, n, rows, cols}, &raw);
  auto* out = reinterpret_cast<uint16_t*>(raw);
  for (int64_t i = 0; i < n; ++i) {
    const NdArray& img = *images[i];
    auto [r, c] = imageMath::imageSize(img);
    uint16_t* plane = out + i * rows * cols;
    // Samples already in the right type and byte order are copied a row at a time, because source
    // rows are c samples apart and plane rows cols apart.
    if (img.dtype == DType::UInt16 && img.bigEndian == NATIVE_IS_BIG) {
      for (int64_t y = 0; y < r; ++y) std::memcpy(plane + y * cols, img.as<uint16_t>() + y * c, c * 2);
      continue;
    }
    for (int64_t y = 0; y < r; ++y)
      for (int64_t x = 0; x < c; ++x) {
        double v = imageMath::valueAt(img, size_t(y * c + x));
        // NaN is tested first because clamp would pass it on and lround has no defined result for
        // it. Otherwise -5 gives 0, 12.5 gives 13 and 70000 gives 65535.
        plane[y * cols + x] = std::isnan(v) ? 0 : static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
      }
  }
  return stack;
}

void writeMosaicImages(const std::filesystem::path& path, const std::vector<std::shared_ptr<const NdArray>>& images) {
  writeDataAsMrc(*mosaicImageStack(images), path, 1.0, 1.0);
}

MosaicImages::MosaicImages(const std::filesystem::path& path) {
  auto doc = std::make_shared<DataDoc>(path);
  if (doc->imageArray.shape.size() != 5) throw MosaicFileError("not a five-axis image array");
  const auto& shape = doc->imageArray.shape;
  count_ = shape[0] * shape[1] * shape[2];
  rows_ = shape[3];
  cols_ = shape[4];
  // Points into the document, so doc_ must be kept as long as array_ is used.
  array_ = &doc->imageArray;
  doc_ = doc;
}

std::shared_ptr<const NdArray> MosaicImages::tile(int64_t i, int64_t rows, int64_t cols) const {
  if (i < 0 || i >= count_) throw std::out_of_range(fmt::format("image {} is not in the file, which holds {}", i, count_));
  if (rows > rows_ || cols > cols_)
    throw std::out_of_range(fmt::format("{} x {} pixels do not fit the file's {} x {} images", rows, cols, rows_, cols_));
  const size_t elem = dtypeSize(array_->dtype);
  std::byte* raw = nullptr;
  auto out = NdArray::zeros(array_->dtype, {rows, cols}, &raw);
  // Planes lie one after another at full size: with 150 x 200 images of 2-byte samples, image 2
  // starts at byte 2 * 30000 * 2 = 120000.
  const std::byte* plane = array_->data + size_t(i) * size_t(rows_ * cols_) * elem;
  for (int64_t y = 0; y < rows; ++y) std::memcpy(raw + size_t(y * cols) * elem, plane + size_t(y * cols_) * elem, size_t(cols) * elem);
  // The bytes were copied unswapped, so the flag that tells their order has to go with them.
  out->bigEndian = array_->bigEndian;
  return out;
}

}  // namespace vantrel
