// A reordered structured-illumination file, as an independent reader (Python's mrcfile) sees it.
#include <gtest/gtest.h>

#include <vector>

#include "mrcPeer.h"
#include "vantrel/experiment/siFileReorder.h"
#include "vantrel/util/mrcHeader.h"
#include "vantrel/util/mrcWrite.h"

namespace vantrel {
namespace {

using testsupport::ScratchDir;

TEST(SIReorderInterop, MrcfileReadsThePlanesAndRecordsAngleMajor) {
  ScratchDir dir;
  const auto path = dir / "sim.dv";
  // One camera, (z, a, p) = (2, 3, 5) planes of 4 x 3 pixels in collection order; plane k holds
  // k * 10 + pixel % 10 and its record (k, -k).
  const int64_t shape[] = {1, 1, 30, 3, 4};
  MrcHeader hdr = makeHeaderForShape(shape, DType::UInt16, 0.1, 0.2, {520});
  hdr.set("NumIntegers", 2);
  hdr.set("next", 30 * 8);
  {
    MrcWriter writer(path, hdr);
    for (int k = 0; k < 30; ++k) {
      const int32_t ints[] = {k, -k};
      writer.writeRecord(k, ints, {});
      writer.writeSection(k, testsupport::makeArray<uint16_t>({3, 4}, [&](size_t i) {
        return static_cast<uint16_t>(k * 10 + i % 10);
      }));
    }
  }
  reorderSIFile(path, "zap", {2, 3, 5});

  auto seen = testsupport::runPeer(dir, {"read", path.string()});
  ASSERT_EQ(seen["shape"], (std::vector<int>{30, 3, 4}));
  const auto& values = seen["values"];
  const std::string ext = seen["ext"];
  ASSERT_EQ(ext.size(), 30u * 8 * 2);
  auto littleInt = [&](size_t byteOffset) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | std::stoul(ext.substr((byteOffset + b) * 2, 2), nullptr, 16);
    return static_cast<int32_t>(v);
  };
  for (int k = 0; k < 30; ++k) {
    const int a = k / 10, z = k / 5 % 2, p = k % 5, packed = (z * 3 + a) * 5 + p;
    SCOPED_TRACE(k);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(values[k * 12 + i].get<int>(), packed * 10 + i % 10);
    if (!NATIVE_IS_BIG) {
      EXPECT_EQ(littleInt(k * 8), packed);
      EXPECT_EQ(littleInt(k * 8 + 4), -packed);
    }
  }
}

}  // namespace
}  // namespace vantrel
