/*
 * Checks the plane order arithmetic of SI runs in memory: the positions a collection order visits,
 * the padding of short arrays, and the rearranging of a packed Z axis. The arrays hold values
 * computed from their own indices, so each expected element follows from index arithmetic and a
 * misplaced plane shows up as a wrong number. packedIndex gives the source plane for the reorder
 * tests. Padding and reordering meet in the truncated case, where missing planes must be filled in
 * before the axis can be split into its three lengths.
 */
#include "vantrel/experiment/siReorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "vantrel/experiment/siPositions.h"
#include "util/mrcTestArrays.h"

namespace vantrel {
namespace {

using testsupport::at;
using testsupport::makeArray;

TEST(SIPositions, ZAnglePhaseStepsPhaseFastestWithinEachSlice) {
  auto positions = genSIPositions(collectionOrder("Z, Angle, Phase"), 3, 5, 2, 10.0, 0.5);
  ASSERT_EQ(positions.size(), 30u);
  for (size_t i = 0; i < positions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(positions[i].z, i < 15 ? 10.0 : 10.5);
    // Each slice takes 15 positions. For i = 22, 22 % 15 = 7, so the angle is 7 / 5 = 1 and the
    // phase 2, in the second slice.
    EXPECT_EQ(positions[i].angle, static_cast<int>(i % 15 / 5));
    EXPECT_EQ(positions[i].phase, static_cast<int>(i % 5));
  }
}

TEST(SIPositions, ZPhaseAngleStepsAngleFastestWithinEachSlice) {
  auto positions = genSIPositions(collectionOrder("Z, Phase, Angle"), 3, 5, 2, -1.0, 2.0);
  ASSERT_EQ(positions.size(), 30u);
  for (size_t i = 0; i < positions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(positions[i].z, i < 15 ? -1.0 : 1.0);
    // With three angles innermost, i = 22 gives phase 7 / 3 = 2 and angle 1.
    EXPECT_EQ(positions[i].phase, static_cast<int>(i % 15 / 3));
    EXPECT_EQ(positions[i].angle, static_cast<int>(i % 3));
  }
  // Orders are looked up by their full name, and one that is not known throws instead of falling
  // back to a default.
  EXPECT_THROW(collectionOrder("Angle, Phase, Z"), std::invalid_argument);
}

TEST(PostpadData, OneAxisPadsWithZeroForIntegersAndNaNForFloats) {
  NdArray ints = postpadData(makeArray<uint16_t>({3}, [](size_t) { return uint16_t{1}; }), std::vector<int64_t>{10});
  ASSERT_EQ(ints.shape, std::vector<int64_t>{10});
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(at<uint16_t>(ints, i), i < 3 ? 1 : 0) << i;

  NdArray floats = postpadData(makeArray<float>({3}, [](size_t) { return 1.0f; }), std::vector<int64_t>{10});
  ASSERT_EQ(floats.shape, std::vector<int64_t>{10});
  for (size_t i = 0; i < 10; ++i) {
    if (i < 3) EXPECT_EQ(at<float>(floats, i), 1.0f) << i;
    else EXPECT_TRUE(std::isnan(at<float>(floats, i))) << i;
  }
}

TEST(PostpadData, ManyAxesKeepValuesInPlaceAndInTheirByteOrder) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    NdArray source = makeArray<float>({4, 3, 5}, [](size_t i) { return static_cast<float>(i); });
    // Swaps the bytes and sets the flag together, so the array means the same numbers in either
    // byte order. Doing only one of the two would change every value.
    if (bigEndian != NATIVE_IS_BIG) {
      swapElements(const_cast<std::byte*>(source.data), source.count(), source.dtype);
      source.bigEndian = bigEndian;
    }
    NdArray padded = postpadData(source, std::vector<int64_t>{5, 4, 5});
    ASSERT_EQ(padded.shape, (std::vector<int64_t>{5, 4, 5}));
    EXPECT_EQ(padded.bigEndian, bigEndian);
    for (int64_t a = 0; a < 5; ++a)
      for (int64_t b = 0; b < 4; ++b)
        for (int64_t c = 0; c < 5; ++c) {
          // Padding the middle axis from 3 to 4 shifts the flat index: element (1, 2, 3) moves
          // from (1 * 3 + 2) * 5 + 3 = 28 to (1 * 4 + 2) * 5 + 3 = 33.
          float v = at<float>(padded, static_cast<size_t>((a * 4 + b) * 5 + c));
          // The last axis keeps its length of 5, so a and b alone decide what is padding.
          if (a < 4 && b < 3) EXPECT_EQ(v, static_cast<float>((a * 3 + b) * 5 + c));
          else EXPECT_TRUE(std::isnan(v)) << a << b << c;
        }
    NdArray same = postpadData(source, source.shape);
    ASSERT_EQ(same.shape, source.shape);
    for (size_t i = 0; i < source.count(); ++i) EXPECT_EQ(at<float>(same, i), static_cast<float>(i));
  }
  NdArray source = makeArray<float>({4, 3}, [](size_t) { return 0.0f; });
  // Padding can only lengthen an axis, and the number of axes must match even where an added axis
  // of length 1 would leave the element count unchanged.
  EXPECT_THROW(postpadData(source, std::vector<int64_t>{3, 3}), std::invalid_argument);
  EXPECT_THROW(postpadData(source, std::vector<int64_t>{4, 3, 1}), std::invalid_argument);
}

// Planes numbered by their place in the packed (z, a, p) = (2, 3, 5) order.
int64_t packedIndex(int64_t z, int64_t a, int64_t p) { return (z * 3 + a) * 5 + p; }

TEST(ReorderZDim, ZAnglePhaseComesOutAngleMajorThenZThenPhase) {
  // Two cameras, 2 x 2 pixels: element value = camera * 1000 + plane * 10 + pixel.
  NdArray data = makeArray<uint16_t>({2, 30, 2, 2}, [](size_t i) {
    // A camera has 30 * 4 = 120 elements. For i = 150: camera 1, plane 37 % 30 = 7, pixel 2, so
    // the value is 1072.
    return static_cast<uint16_t>(i / 120 * 1000 + i / 4 % 30 * 10 + i % 4);
  });
  NdArray out = reorderZDim(data, "wzyx", {2, 3, 5}, "zap", "azp");
  ASSERT_EQ(out.shape, data.shape);
  // Counts planes in the wanted order, so the loops must nest as angle, Z, phase. Plane 5 is a 0,
  // z 1, p 0 and comes from packed plane 15.
  size_t plane = 0;
  for (int64_t a = 0; a < 3; ++a)
    for (int64_t z = 0; z < 2; ++z)
      for (int64_t p = 0; p < 5; ++p, ++plane)
        for (size_t w = 0; w < 2; ++w)
          for (size_t pixel = 0; pixel < 4; ++pixel)
            EXPECT_EQ(at<uint16_t>(out, (w * 30 + plane) * 4 + pixel), w * 1000 + packedIndex(z, a, p) * 10 + pixel)
                << "a" << a << " z" << z << " p" << p;
}

TEST(ReorderZDim, ATruncatedZAxisIsPaddedBeforeTheReorder) {
  // 20 of the 30 planes of (z, a, p) = (2, 3, 5): the second slice ends after its first angle.
  NdArray data = makeArray<uint16_t>({20, 1, 1}, [](size_t i) { return static_cast<uint16_t>(i + 1); });
  NdArray out = reorderZDim(data, "zyx", {2, 3, 5}, "zap", "azp");
  ASSERT_EQ(out.shape, (std::vector<int64_t>{30, 1, 1}));
  size_t plane = 0;
  for (int64_t a = 0; a < 3; ++a)
    for (int64_t z = 0; z < 2; ++z)
      for (int64_t p = 0; p < 5; ++p, ++plane) {
        int64_t source = packedIndex(z, a, p);
        // Plane 5 comes from packed plane 15 and holds 16. Plane 15 would come from packed plane
        // 20, the first one missing, and is 0.
        EXPECT_EQ(at<uint16_t>(out, plane), source < 20 ? source + 1 : 0) << plane;
      }
}

TEST(ReorderZDim, RefusesMismatchedAxesAndOrders) {
  NdArray data = makeArray<uint16_t>({30, 1, 1}, [](size_t i) { return static_cast<uint16_t>(i); });
  // Returns the text of an invalid_argument, or "no error" when nothing is thrown. Most checks
  // below compare that text in full, so a reworded message has to be changed here too.
  auto message = [&](auto&& call) {
    try {
      call();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { reorderZDim(data, "wzyx", {2, 3, 5}, "zap", "azp"); }),
            "DATA ndims different from lenght of ORDER_PACKED");
  EXPECT_EQ(message([&] { reorderZDim(data, "zyx", {2, 3, 5}, "zaa", "azp"); }), "Z_ORDER does not have only 'a, z, p'");
  EXPECT_EQ(message([&] { reorderZDim(data, "zyx", {2, 3, 5}, "zap", "azz"); }), "Z_ORDER not same elements as Z_WANTED");
  // Lengths of 2 * 3 * 4 = 24 cannot hold 30 planes, and dropping the surplus is not allowed.
  EXPECT_THAT(message([&] { reorderZDim(data, "zyx", {2, 3, 4}, "zap", "azp"); }), testing::HasSubstr("30 planes"));
}

}  // namespace
}  // namespace vantrel
