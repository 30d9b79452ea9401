/*
 * Checks that reordering an SI file on disk moves each image plane together with its extended
 * header record, and that a refused or failed reorder leaves the file byte for byte as it was.
 * SIFile writes a small run whose pixels and records name the camera and plane they were written
 * for, so a plane found anywhere in the raw bytes tells where it came from. The tests reorder that
 * file in place, read it back without the MRC reader, and compare it with the source plane that
 * packedOf computes. They also look in the scratch directory for temporary files left behind.
 */
#include "vantrel/experiment/siFileReorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "experiment/diskFaults.h"
#include "util/mrcTestArrays.h"
#include "vantrel/util/mrcHeader.h"
#include "vantrel/util/mrcWrite.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

constexpr int64_t NX = 4, NY = 3, RECORD_INTS = 2, RECORD_FLOATS = 1;

// A run as the saver writes it: each camera's Z axis holds (z, a, p) = (2, 3, 5) planes in
// collection order; cameras interleave plane by plane. Pixel value: camera * 1000 + packed plane
// * 10 + pixel % 10; record: (camera, packed plane) and packed plane / 2.
struct SIFile {
  fs::path path;
  int64_t cameras;
  DType type;
  MrcHeader header;

  // Writes the whole file during construction. The header must be complete before the writer gets
  // it, because the record sizes and `next` decide where the pixel data begins.
  SIFile(fs::path where, int64_t numCameras, DType pixelType) : path(std::move(where)), cameras(numCameras), type(pixelType) {
    const int64_t shape[] = {cameras, 1, 30, NY, NX};
    header = makeHeaderForShape(shape, type, 0.1, 0.2, std::vector<int>(cameras, 500));
    // Cameras vary fastest in this sequence, so with two cameras plane z of camera w is section 2z
    // + w.
    header.set("ImgSequence", MRC_SEQUENCE_WZT);
    header.set("NumIntegers", RECORD_INTS);
    header.set("NumFloats", RECORD_FLOATS);
    // `next` is the size in bytes of all records: for two cameras, 60 sections of 4 * (2 + 1)
    // bytes make 720. The refusal test below depends on this agreeing with NumIntegers and
    // NumFloats.
    header.set("next", static_cast<double>(cameras * 30 * 4 * (RECORD_INTS + RECORD_FLOATS)));
    MrcWriter writer(path, header);
    for (int64_t w = 0; w < cameras; ++w)
      for (int64_t z = 0; z < 30; ++z) {
        int64_t section = sectionIndex(header, w, 0, z);
        const int32_t ints[] = {static_cast<int32_t>(w), static_cast<int32_t>(z)};
        const float floats[] = {z / 2.0f};
        writer.writeRecord(section, ints, floats);
        writer.writeSection(section, plane(w, z));
      }
    // The tests read, cut and overwrite the file through other handles, so it has to be closed
    // first.
    writer.close();
  }

  NdArray plane(int64_t w, int64_t z) const {
    // Camera 1, plane 29, pixel 11 gives 1000 + 290 + 1 = 1291. Planes stay below 300, so camera
    // and plane never run into each other, and all values fit in uint16.
    auto value = [&](size_t i) { return static_cast<double>(w * 1000 + z * 10 + static_cast<int64_t>(i % 10)); };
    if (type == DType::Float32)
      return testsupport::makeArray<float>({NY, NX}, [&](size_t i) { return static_cast<float>(value(i)); });
    return testsupport::makeArray<uint16_t>({NY, NX}, [&](size_t i) { return static_cast<uint16_t>(value(i)); });
  }
  uint64_t dataOffset() const { return MRC_HEADER_SIZE + static_cast<uint64_t>(header.extendedBytes()); }
  uint64_t planeBytes() const { return NX * NY * dtypeSize(type); }
};

std::vector<char> contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Copies the bytes out because an offset need not be aligned for T. There is no bounds check, so
// callers assert the file size first.
template <class T>
T valueAt(const std::vector<char>& bytes, uint64_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

// The packed (z, a, p) plane that plane `k` of the wanted (a, z, p) order holds.
int64_t packedOf(int64_t k) {
  // For k = 17: a = 1, z = 3 % 2 = 1, p = 2, so the source is (1 * 3 + 1) * 5 + 2 = 22.
  int64_t a = k / 10, z = k / 5 % 2, p = k % 5;
  return (z * 3 + a) * 5 + p;
}

std::vector<fs::path> leftovers(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(entry.path());
  return out;
}

TEST(SIFileReorder, EveryPlaneAndRecordMovesToItsAngleMajorPlace) {
  ScratchDir dir;
  SIFile file(dir / "run.dv", 2, DType::UInt16);
  const std::vector<char> before = contents(file.path);
  reorderSIFile(file.path, "zap", {2, 3, 5});
  const std::vector<char> after = contents(file.path);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + MRC_HEADER_SIZE, after.begin())) << "header changed";
  const uint64_t recordBytes = 4 * (RECORD_INTS + RECORD_FLOATS);
  for (int64_t w = 0; w < 2; ++w)
    for (int64_t k = 0; k < 30; ++k) {
      SCOPED_TRACE(testing::Message() << "camera " << w << " plane " << k);
      // `section` is where the plane must now be, `packed` is the plane that must have been moved
      // there.
      const int64_t section = sectionIndex(file.header, w, 0, k), packed = packedOf(k);
      const uint64_t record = MRC_HEADER_SIZE + section * recordBytes;
      // The record has to travel with its image: the first integer is the camera, the second the
      // packed plane, and the float after them half of that.
      EXPECT_EQ(valueAt<int32_t>(after, record), w);
      EXPECT_EQ(valueAt<int32_t>(after, record + 4), packed);
      EXPECT_EQ(valueAt<float>(after, record + 8), packed / 2.0f);
      for (int64_t i = 0; i < NX * NY; ++i)
        ASSERT_EQ(valueAt<uint16_t>(after, file.dataOffset() + section * file.planeBytes() + i * 2),
                  w * 1000 + packed * 10 + i % 10) << "pixel " << i;
    }
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(SIFileReorder, TheOtherCollectionOrderAndAnAlreadyWantedOneLeaveTheRightFile) {
  ScratchDir dir;
  SIFile file(dir / "run.dv", 1, DType::UInt16);
  // Read as (z, p, a) = (2, 5, 3): wanted plane (a, z, p) comes from z * 15 + p * 3 + a.
  reorderSIFile(file.path, "zpa", {2, 5, 3});
  const std::vector<char> after = contents(file.path);
  for (int64_t k = 0; k < 30; ++k) {
    int64_t a = k / 10, z = k / 5 % 2, p = k % 5;
    EXPECT_EQ(valueAt<uint16_t>(after, file.dataOffset() + k * file.planeBytes()), (z * 15 + p * 3 + a) * 10) << k;
  }
  // Source and wanted order are the same here, so every plane maps to itself and no byte may
  // change.
  reorderSIFile(file.path, "azp", {3, 2, 5});
  EXPECT_EQ(contents(file.path), after);
}

// A run cut short: the planes present keep their places, the rest are padding. Cut in the middle of
// a Z step of two cameras, the missing camera's plane reads as zero; planes beyond the data padded
// to the Z lengths are zero for integers and NaN for floats.
TEST(SIFileReorder, ATruncatedFileIsPaddedToTheLengthsThatHoldIt) {
  struct Case {
    int64_t cameras, sectionsKept;
    DType type;
  };
  // The first case stops at a whole number of planes. The second keeps 41 of 60 sections, so plane
  // 20 has camera 0's image but not camera 1's.
  for (const Case& c : {Case{1, 20, DType::UInt16}, Case{2, 41, DType::Float32}}) {
    SCOPED_TRACE(c.sectionsKept);
    ScratchDir dir;
    SIFile file(dir / "run.dv", c.cameras, c.type);
    // Only pixel data is cut off; the header and the records still describe 30 planes per camera.
    fs::resize_file(file.path, file.dataOffset() + c.sectionsKept * file.planeBytes());
    reorderSIFile(file.path, "zap", {2, 3, 5});
    const std::vector<char> after = contents(file.path);
    ASSERT_EQ(after.size(), file.dataOffset() + c.cameras * 30 * file.planeBytes());
    for (int64_t w = 0; w < c.cameras; ++w)
      for (int64_t k = 0; k < 30; ++k) {
        const int64_t packed = packedOf(k), sourceSection = sectionIndex(file.header, w, 0, packed);
        const uint64_t at = file.dataOffset() + sectionIndex(file.header, w, 0, k) * file.planeBytes();
        double v = c.type == DType::Float32 ? valueAt<float>(after, at) : valueAt<uint16_t>(after, at);
        if (sourceSection < c.sectionsKept) EXPECT_EQ(v, w * 1000 + packed * 10) << w << " " << k;
        else if (packed < (c.sectionsKept + c.cameras - 1) / c.cameras) EXPECT_EQ(v, 0) << w << " " << k;
        else if (c.type == DType::Float32) EXPECT_TRUE(std::isnan(v)) << w << " " << k;
        else EXPECT_EQ(v, 0) << w << " " << k;
      }
  }
}

TEST(SIFileReorder, AFileThatDoesNotFitItsLengthsIsRefusedAndLeftAsItWas) {
  ScratchDir dir;
  SIFile file(dir / "run.dv", 2, DType::UInt16);
  const std::vector<char> before = contents(file.path);
  // Returns the error's problem text, or "no error" if the call succeeds; any other exception type
  // escapes and fails the test.
  auto problem = [&](auto&& call) {
    try {
      call();
    } catch (const MrcError& e) {
      EXPECT_EQ(e.path(), file.path);
      return e.problem();
    }
    return std::string("no error");
  };
  EXPECT_THAT(problem([&] { reorderSIFile(file.path, "zap", {2, 3, 4}); }), testing::HasSubstr("holds 30 planes"));
  // The lengths must multiply to the header's 30 planes exactly. A product of 40 is refused like
  // 24, not padded, since padding only replaces data missing from the file.
  EXPECT_THAT(problem([&] { reorderSIFile(file.path, "zap", {2, 4, 5}); }), testing::HasSubstr("holds 30 planes"));
  EXPECT_EQ(problem([&] { reorderSIFile(file.path, "zaq", {2, 3, 5}); }), "Z_ORDER does not have only 'a, z, p'");
  EXPECT_EQ(contents(file.path), before);

  // Extended header records that do not add up to `next`.
  MrcHeader odd = file.header;
  // Records would now take 16 bytes each, 960 in all, while `next` still says 720.
  odd.set("NumFloats", 2);
  {
    // Opened without truncation, so just the header is overwritten. The scope closes the file
    // before its bytes are read as the new baseline.
    PosixFile out(file.path, O_WRONLY);
    writeMrcHeader(odd, out);
  }
  const std::vector<char> oddBytes = contents(file.path);
  EXPECT_EQ(problem([&] { reorderSIFile(file.path, "zap", {2, 3, 5}); }), "next value from datadoc differs from computed length");
  EXPECT_EQ(contents(file.path), oddBytes);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(SIFileReorder, AWriteFailingMidwayLeavesTheCollectionOrderFile) {
  ScratchDir dir;
  SIFile file(dir / "run.dv", 2, DType::UInt16);
  const std::vector<char> before = contents(file.path);
  bool broke = false;
  EXPECT_THROW(reorderSIFile(file.path, "zap", {2, 3, 5}, SI_WANTED_ORDER,
                             [&](int64_t plane) {
                               // Breaks the temporary file once plane 7 is reported, so that a
                               // later write fails with part of the output already written.
                               if (plane != 7) return;
                               auto temporary = leftovers(dir.path());
                               ASSERT_EQ(temporary.size(), 1u);
                               testsupport::breakDisk(temporary.front());
                               broke = true;
                             }),
               MrcError);
  // Without this, an error thrown before the fault was set up would also satisfy the test.
  EXPECT_TRUE(broke);
  EXPECT_EQ(contents(file.path), before);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

}  // namespace
}  // namespace vantrel
