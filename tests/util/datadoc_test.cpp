#include "vantrel/util/datadoc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/util/mrcTestArrays.h"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using testsupport::at;
using testsupport::flatIndex;
using testsupport::makeArray;
using testsupport::ScratchDir;

// A file laid out as an experiment writes it: one wavelength per camera, WZT section order
// (camera fastest, then Z, then repeat), a 40-value record per plane with the plane's time in
// float 1. Pixel values say which camera and image they belong to: camera * 1000 + image.
std::filesystem::path writeSaverFile(const std::filesystem::path& path, int cameras, int repeats, int images,
                                     int64_t height, int64_t width, ByteOrder order) {
  const int64_t shape[] = {cameras, repeats, images, height, width};
  MrcHeader hdr = makeHeaderForShape(shape, DType::UInt16, 0.1, 0.3, {525, 670}, order);
  hdr.set("ImgSequence", MRC_SEQUENCE_WZT);
  hdr.set("NumIntegers", 8);
  hdr.set("NumFloats", 32);
  hdr.set("next", 160.0 * cameras * repeats * images);
  MrcWriter writer(path, hdr);
  std::vector<int32_t> ints(8);
  std::vector<float> floats(32);
  for (int c = 0; c < cameras; ++c)
    for (int k = 0; k < repeats * images; ++k) {
      int t = k / images, z = k % images;
      int64_t plane = (int64_t{t} * images + z) * cameras + c;
      floats[1] = float(k) / 10;
      floats[10] = float(c);
      writer.writeRecord(plane, ints, floats);
      writer.writeSection(plane, makeArray<uint16_t>({height, width}, [&](size_t) { return uint16_t(c * 1000 + k); }));
    }
  writer.close();
  return path;
}

TEST(DataDoc, ExperimentFileOpensInWavelengthTimeZOrder) {
  ScratchDir dir;
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    DataDoc doc(writeSaverFile(dir / "run.mrc", 2, 3, 4, 6, 5, order));
    EXPECT_THAT(doc.size, ElementsAre(2, 3, 4, 6, 5));
    EXPECT_EQ(doc.numWavelengths, 2);
    EXPECT_EQ(doc.getNPlanes(), 24);
    EXPECT_EQ(doc.dtype, DType::UInt16);
    EXPECT_EQ(doc.filePath, std::filesystem::absolute(dir / "run.mrc"));
    EXPECT_EQ(doc.image.mrc->axisOrderStr(), "tzwyx");
    EXPECT_EQ(doc.image.array.bigEndian, order == ByteOrder::Big);
    const NdArray& a = doc.getImageArray();
    ASSERT_EQ(a.shape, (std::vector<int64_t>{2, 3, 4, 6, 5}));
    // The second camera's image 12 (fourth image of the third repeat).
    EXPECT_EQ(at<uint16_t>(a, flatIndex(a.shape, {1, 2, 3, 5, 4})), 1011);
    EXPECT_EQ(at<uint16_t>(a, flatIndex(a.shape, {0, 1, 0, 0, 0})), 4);
    const NdArray& f = doc.extendedHeaderFloats;
    ASSERT_EQ(f.shape, (std::vector<int64_t>{2, 3, 4, 1, 32}));
    EXPECT_EQ(at<float>(f, flatIndex(f.shape, {1, 2, 3, 0, 1})), 1.1f);
    EXPECT_EQ(at<float>(f, flatIndex(f.shape, {1, 2, 3, 0, 10})), 1.0f);
    EXPECT_EQ(doc.extendedHeaderInts.shape, (std::vector<int64_t>{2, 3, 4, 1, 8}));
    EXPECT_DOUBLE_EQ(doc.averages[0], 5.5);
    EXPECT_DOUBLE_EQ(doc.averages[1], 1005.5);
    // The document's header is its own.
    doc.imageHeader.set("LensNum", 5);
    EXPECT_EQ(doc.image.mrc->hdr().getInt("LensNum"), 0);
  }
}

TEST(DataDoc, SingleWavelengthAndHeadersWithoutCounts) {
  ScratchDir dir;
  NdArray stack = makeArray<float>({7, 3, 2}, [](size_t i) { return float(i); });
  writeDataAsMrc(stack, dir / "stack.mrc", 1, 1);
  DataDoc doc(dir / "stack.mrc");
  EXPECT_THAT(doc.size, ElementsAre(1, 1, 7, 3, 2));
  EXPECT_EQ(doc.imageArray.shape, (std::vector<int64_t>{1, 1, 7, 3, 2}));
  EXPECT_DOUBLE_EQ(doc.averages[0], 20.5);

  // Other writers leave NumTimes and NumWaves at 0: one of each.
  {
    Mrc mrc(dir / "stack.mrc", "r+");
    mrc.hdr().set("NumTimes", 0);
    mrc.hdr().set("NumWaves", 0);
  }
  DataDoc other(dir / "stack.mrc");
  EXPECT_THAT(other.size, ElementsAre(1, 1, 7, 3, 2));
  EXPECT_EQ(other.numWavelengths, 1);
  EXPECT_EQ(at<float>(other.imageArray, 41), 41.0f);
}

TEST(DataDoc, TruncatedExperimentKeepsTheHeaderCounts) {
  ScratchDir dir;
  auto path = writeSaverFile(dir / "crash.mrc", 2, 3, 4, 6, 5, ByteOrder::Native);
  // The run stopped after 9 whole planes (of 24) and a part of the tenth.
  std::filesystem::resize_file(path, 1024 + 160 * 24 + (9 * 30 + 7) * 2);
  ::testing::internal::CaptureStdout();
  DataDoc doc(path);
  ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(doc.size, ElementsAre(2, 3, 4, 6, 5));
  // (t, z, w, y, x) = (3, 4, 2, 6, 5) adjusted to (2, 4, 2, 6, 5), then brought into (w, t, z, y, x).
  const NdArray& a = doc.imageArray;
  ASSERT_EQ(a.shape, (std::vector<int64_t>{2, 2, 4, 6, 5}));
  EXPECT_EQ(at<uint16_t>(a, flatIndex(a.shape, {1, 0, 3, 5, 4})), 1003);  // repeat 0 is whole
  EXPECT_EQ(at<uint16_t>(a, flatIndex(a.shape, {0, 1, 0, 1, 0})), 4);     // plane 8: camera 0, image 4
  EXPECT_EQ(at<uint16_t>(a, flatIndex(a.shape, {1, 1, 0, 1, 1})), 1004);  // plane 9, pixel 6: present
  EXPECT_EQ(at<uint16_t>(a, flatIndex(a.shape, {1, 1, 0, 1, 2})), 0);     // pixel 7: padding
  EXPECT_EQ(at<uint16_t>(a, flatIndex(a.shape, {0, 1, 3, 0, 0})), 0);     // a plane never written
  // The records of all planes lie before the data, so they survived.
  EXPECT_EQ(at<float>(doc.extendedHeaderFloats, flatIndex(doc.extendedHeaderFloats.shape, {1, 2, 3, 0, 1})), 1.1f);
}

}  // namespace
}  // namespace vantrel
