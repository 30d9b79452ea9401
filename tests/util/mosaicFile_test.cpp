// The mosaic's pair of files and the tiles' grey levels, without a display.
#include "vantrel/util/mosaicFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "vantrel/util/byteOrder.h"
#include "vantrel/util/datadoc.h"
#include "vantrel/util/greyTexels.h"

using namespace vantrel;

namespace {

std::filesystem::path tempDir() {
  auto dir = std::filesystem::temp_directory_path() / ("mosaicFile_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

template <class T>
std::shared_ptr<NdArray> filled(DType type, int64_t rows, int64_t cols, std::function<T(int64_t, int64_t)> f) {
  std::byte* raw = nullptr;
  auto a = NdArray::zeros(type, {rows, cols}, &raw);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) reinterpret_cast<T*>(raw)[r * cols + c] = f(r, c);
  return a;
}

}  // namespace

TEST(MosaicFile, ImagePathReplacesEveryTxtOrAppendsMrc) {
  EXPECT_EQ(mosaicImagePath("mosaic"), "mosaic.mrc");
  EXPECT_EQ(mosaicImagePath("scan.txt"), "scan.mrc");
  EXPECT_EQ(mosaicImagePath("/d/a.txt.b/scan.txt"), "/d/a.mrc.b/scan.mrc");
}

TEST(MosaicFile, TileLinesReadBackExactly) {
  MosaicTileLine l{0.1, -1e-7, 12345.678901234567, 51.2, 1.0 / 3, 512, 600, -3.5, 65535, 2};
  MosaicTileLine back = parseTileLine(formatTileLine(l));
  EXPECT_EQ(back.x, l.x);
  EXPECT_EQ(back.y, l.y);
  EXPECT_EQ(back.z, l.z);
  EXPECT_EQ(back.width, l.width);
  EXPECT_EQ(back.height, l.height);
  EXPECT_EQ(back.rows, 512);
  EXPECT_EQ(back.cols, 600);
  EXPECT_EQ(back.histMin, l.histMin);
  EXPECT_EQ(back.histMax, l.histMax);
  EXPECT_EQ(back.layer, 2);
  // Every field is read as a floating-point number.
  EXPECT_EQ(parseTileLine("1e1, 2, 3, 4, 5, 6.0, 7, 8, 9, 0").x, 10);
}

TEST(MosaicFile, LinesThatDoNotParseAreRefused) {
  for (const char* bad : {"1, 2, 3, 4, 5, 6, 7, 8, 9", "1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1", "1, 2, x, 4, 5, 6, 7, 8, 9, 0",
                          "1, 2, 3, 4, 5, 0, 7, 8, 9, 0", "1, 2, 3, 4, 5, 6.5, 7, 8, 9, 0", "1, 2, 3, 4, 5, 6, 7, 8, nan, 0",
                          "1, 2, 3, 4, 5, 6, 7, 8, 9,"})
    EXPECT_THROW(parseTileLine(bad), std::invalid_argument) << bad;
}

TEST(MosaicFile, TextFileNamesTheFileAndTheLineThatFails) {
  auto dir = tempDir();
  auto path = dir / "bad.txt";
  {
    std::ofstream out(path);
    out << "/x/bad.mrc\n1, 2, 3, 4, 5, 6, 7, 8, 9, 0\n\n1, 2, 3, oops, 5, 6, 7, 8, 9, 0\n";
  }
  try {
    readMosaicText(path);
    FAIL() << "a line that does not parse was accepted";
  } catch (const MosaicFileError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to load line 1 of file " + path.string()), std::string::npos) << e.what();
  }
  EXPECT_THROW(readMosaicText(dir / "missing.txt"), MosaicFileError);
  std::filesystem::remove_all(dir);
}

TEST(MosaicFile, ImageStackHoldsEachTileTopLeftAsUnsigned16Bit) {
  auto dir = tempDir();
  auto a = filled<uint16_t>(DType::UInt16, 2, 3, [](int64_t r, int64_t c) { return uint16_t(r * 10 + c + 1); });
  auto b = filled<float>(DType::Float32, 3, 1, [](int64_t r, int64_t) { return r == 0 ? -5.f : r == 1 ? 2.6f : 1e6f; });
  writeMosaicImages(dir / "t.mrc", {a, b});
  DataDoc doc(dir / "t.mrc");
  ASSERT_EQ(doc.imageArray.shape, (std::vector<int64_t>{1, 1, 2, 3, 3}));
  ASSERT_EQ(doc.dtype, DType::UInt16);
  const uint16_t* p = doc.imageArray.as<uint16_t>();
  EXPECT_EQ((std::vector<uint16_t>(p, p + 9)), (std::vector<uint16_t>{1, 2, 3, 11, 12, 13, 0, 0, 0}));
  EXPECT_EQ((std::vector<uint16_t>(p + 9, p + 18)), (std::vector<uint16_t>{0, 0, 0, 3, 0, 0, 65535, 0, 0}));
  MosaicImages images(dir / "t.mrc");
  EXPECT_EQ(images.count(), 2);
  auto cut = images.tile(0, 2, 3);
  EXPECT_EQ(cut->shape, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(std::memcmp(cut->data, a->data, a->nbytes()), 0);
  EXPECT_THROW(images.tile(2, 1, 1), std::out_of_range);
  EXPECT_THROW(images.tile(0, 4, 1), std::out_of_range);
  std::filesystem::remove_all(dir);
}

TEST(GreyTexels, ValuesMapThroughTheHistogramScaleIntoThePaddedTexture) {
  auto a = filled<uint16_t>(DType::UInt16, 2, 3, [](int64_t r, int64_t c) { return uint16_t(100 + (r * 3 + c) * 100); });
  // 100 ... 600 over the scale 200 ... 400: clamped below and above.
  auto t = greyTexels(*a, 200, 400, 4, 2);
  EXPECT_EQ(t, (std::vector<uint8_t>{0, 0, 128, 0, 255, 255, 255, 0}));
  // The same values byte-swapped give the same greys.
  auto swapped = filled<uint16_t>(DType::UInt16, 2, 3, [](int64_t r, int64_t c) { return byteSwap16(uint16_t(100 + (r * 3 + c) * 100)); });
  swapped->bigEndian = !NATIVE_IS_BIG;
  EXPECT_EQ(greyTexels(*swapped, 200, 400, 4, 2), t);
  // Signed, float and wide integer types.
  auto s = filled<int16_t>(DType::Int16, 1, 3, [](int64_t, int64_t c) { return int16_t(-1000 + c * 1000); });
  EXPECT_EQ(greyTexels(*s, -1000, 1000, 4, 2), (std::vector<uint8_t>{0, 128, 255, 0, 0, 0, 0, 0}));
  auto f = filled<double>(DType::Float64, 1, 3, [](int64_t, int64_t c) {
    return c == 0 ? std::numeric_limits<double>::quiet_NaN() : c == 1 ? 0.25 : std::numeric_limits<double>::infinity();
  });
  EXPECT_EQ(greyTexels(*f, 0, 1, 4, 2), (std::vector<uint8_t>{0, 64, 255, 0, 0, 0, 0, 0}));
  auto u = filled<uint32_t>(DType::UInt32, 1, 2, [](int64_t, int64_t c) { return uint32_t(c * 4000000000u); });
  EXPECT_EQ(greyTexels(*u, 0, 4e9, 2, 2), (std::vector<uint8_t>{0, 255, 0, 0}));
}

TEST(GreyTexels, HistogramScaleFromTheDataAndUnsupportedTypes) {
  auto a = filled<float>(DType::Float32, 1, 3, [](int64_t, int64_t c) { return float(c * 2 + 5); });
  EXPECT_EQ(tileHistogramScale(*a, std::nullopt, std::nullopt), (std::pair{5.0, 9.0}));
  EXPECT_EQ(tileHistogramScale(*a, 6.0, std::nullopt), (std::pair{6.0, 9.0}));
  // Equal ends: the maximum becomes minimum + 1.
  EXPECT_EQ(tileHistogramScale(*a, 7.0, 7.0), (std::pair{7.0, 8.0}));
  for (DType t : {DType::Int8, DType::Bool, DType::Int64, DType::UInt64, DType::Complex64}) {
    auto bad = NdArray::zeros(t, {2, 2});
    try {
      greyTexels(*bad, 0, 1, 2, 2);
      FAIL() << dtypeName(t) << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unsupported data mode ") + dtypeName(t));
    }
  }
  EXPECT_EQ(texEdgeFor(1), 2);
  EXPECT_EQ(texEdgeFor(512), 512);
  EXPECT_EQ(texEdgeFor(600), 1024);
}
