// The image statistics of the calibration runs: cosmic-ray hits and saturated or outlying frames
// are left out of the averages, 16-bit collections get the same statistics as any other, the
// collection waiter's ends, and the linearity traces.
#include "vantrel/experiment/calibrationImages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "vantrel/experiment/calibrationDisplay.h"
#include "vantrel/experiment/offsetGainCorrection.h"

using namespace vantrel;
using namespace vantrel::calibration;
using ::testing::ElementsAre;

namespace {

// An 8 x 8 frame around `level` with a fixed small pattern that differs from frame to frame.
std::shared_ptr<const NdArray> frame(int index, double level, DType type = DType::UInt16) {
  std::byte* raw = nullptr;
  auto image = NdArray::zeros(type, {8, 8}, &raw);
  for (int p = 0; p < 64; ++p) {
    // The pattern runs from level - 5 to level + 5, so the level must be at least 5 for an
    // unsigned pixel. Pixel 0 at level 1000 gets 995 in frame 0 and 998 in frame 1. Frames whose
    // indices differ by a multiple of 11 are identical.
    const double v = level + ((p * 7 + index * 3) % 11) - 5;
    if (type == DType::UInt16)
      reinterpret_cast<uint16_t*>(raw)[p] = uint16_t(v);
    else
      reinterpret_cast<float*>(raw)[p] = float(v);
  }
  return image;
}

Images collection(int n, double level, DType type = DType::UInt16) {
  Images out;
  for (int i = 0; i < n; ++i) out.push_back(frame(i, level, type));
  return out;
}

// Frames are shared and const, so the changed pixel goes into a copy that replaces the entry. The
// frame must be UInt16 and 8 x 8, because 128 bytes are read from it.
void setPixel(Images& images, size_t which, int pixel, uint16_t value) {
  std::byte* raw = nullptr;
  auto copy = NdArray::zeros(DType::UInt16, {8, 8}, &raw);
  std::memcpy(raw, images[which]->data, copy->nbytes());
  reinterpret_cast<uint16_t*>(raw)[pixel] = value;
  images[which] = copy;
}

TEST(CalibrationImages, OneCosmicRayHitLeavesTheOtherImagesAveraged) {
  Images images = collection(20, 1000);
  // Frame 7 is left out here, before it is hit, so this is the average both filters must lead to.
  const FloatPlane clean = averageOf(images, {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  setPixel(images, 7, 12, 60000);
  const CollectionStatistics stats = collectionStatistics(images, 10);
  // Size, absence of 7 and the exact average together pin the selection: a repeated index could
  // pass the first two checks but would shift the average.
  for (auto chosen : {offsetGainCleanImages(images, stats, 4096), responseMapCleanImages(images, stats)}) {
    ASSERT_EQ(chosen.size(), 19u);
    EXPECT_EQ(std::count(chosen.begin(), chosen.end(), 7u), 0);
    EXPECT_EQ(averageOf(images, chosen).values, clean.values);
  }
}

TEST(CalibrationImages, SaturatedAndOutlyingFramesAreLeftOut) {
  // Pixels run from 4195 to 4205, all above the limit of 4096, so no frame is left and the result
  // is an empty list, not an exception.
  const Images bright = collection(5, 4200);
  EXPECT_TRUE(offsetGainCleanImages(bright, collectionStatistics(bright, 10), 4096).empty());
  // One frame whose whole level is off (a shutter that stayed shut) is not a response-map sample.
  Images shifted = collection(9, 1000);
  // The replacement keeps the pattern of index 4, so only its level sets it apart: 695 to 705
  // among frames of 995 to 1005.
  shifted[4] = frame(4, 700);
  const auto kept = responseMapCleanImages(shifted, collectionStatistics(shifted, 10));
  EXPECT_EQ(kept.size(), 8u);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), 4u), 0);
  // Frames without any noise all pass: nothing stands out from a flat collection.
  std::byte* raw = nullptr;
  auto flat = NdArray::zeros(DType::UInt16, {4, 4}, &raw);
  std::fill_n(reinterpret_cast<uint16_t*>(raw), 16, uint16_t(300));
  const Images flats{flat, flat, flat};
  // The standard deviation is 0, so the threshold is 10 x 0 + 300 = 300, the pixel value itself. A
  // filter that dropped pixels equal to the threshold would empty this list.
  EXPECT_EQ(offsetGainCleanImages(flats, collectionStatistics(flats, 10), 4096).size(), 3u);
  EXPECT_EQ(responseMapCleanImages(flats, collectionStatistics(flats, 10)).size(), 3u);
}

TEST(CalibrationImages, SixteenBitCollectionsGetTheStatisticsOfAnyOther) {
  // Both types hold the same whole numbers, 495 to 505, so a difference can only come from the way
  // the statistics are computed.
  for (int n : {1, 4, 5}) {
    const CollectionStatistics counted = collectionStatistics(collection(n, 500), 3);
    const CollectionStatistics general = collectionStatistics(collection(n, 500, DType::Float32), 3);
    EXPECT_DOUBLE_EQ(counted.median, general.median) << n;
    EXPECT_NEAR(counted.stdDev, general.stdDev, 1e-9) << n;
    EXPECT_NEAR(counted.threshold, 3 * counted.stdDev + counted.median, 1e-9);
  }
  std::byte* raw = nullptr;
  auto two = NdArray::zeros(DType::UInt16, {1, 2}, &raw);
  reinterpret_cast<uint16_t*>(raw)[0] = 10;
  reinterpret_cast<uint16_t*>(raw)[1] = 13;
  // The median of an even count is the mean of the middle two, as for any other pixel type.
  EXPECT_DOUBLE_EQ(collectionStatistics({two}, 1).median, 11.5);
  // Both pixels lie 1.5 from the mean of 11.5, and the squares are divided by the count: sqrt(4.5
  // / 2) = 1.5. Dividing by the count less one would give 2.12.
  EXPECT_DOUBLE_EQ(collectionStatistics({two}, 1).stdDev, 1.5);
  auto three = NdArray::zeros(DType::UInt16, {1, 3}, &raw);
  // The values are stored unsorted: the middle pixel is 10, while the middle of 10, 13, 40 is 13.
  for (int i = 0; i < 3; ++i) reinterpret_cast<uint16_t*>(raw)[i] = uint16_t(std::array{40, 10, 13}[size_t(i)]);
  EXPECT_DOUBLE_EQ(collectionStatistics({three}, 1).median, 13);
}

TEST(CalibrationImages, TheWaiterEndsOnAbortFullBuffersOrQuietAfterTheTable) {
  const Clock::TimePoint t0{};
  auto at = [&](double s) { return t0 + Clock::seconds(s); };
  struct Case {
    const char* what;
    WaiterState state;
    double now;
    bool done;
  };
  // The braces fill WaiterState in member order, so swapping two of its flags would still compile
  // and change what the rows mean. Both limits are inclusive: 999 s goes on and 1000 s ends, 0.2 s
  // goes on and 0.25 s ends. Quiet counts from the later of the last two times: with 1 and 2, a
  // now of 2.2 is only 0.2 s on.
  const Case cases[] = {
      {"no image yet", {false, false, false, false, t0, t0, t0}, 999, false},
      {"no image in 1000 s", {false, false, false, false, t0, t0, t0}, 1000, true},
      {"aborted", {true, false, false, false, t0, t0, t0}, 1, true},
      {"every buffer full", {false, true, true, false, t0, at(1), t0}, 1, true},
      {"quiet while the table still runs", {false, false, true, false, t0, at(1), t0}, 5, false},
      {"table done, last image 0.2 s ago", {false, false, true, true, t0, at(1), at(0.5)}, 1.2, false},
      {"table done, quiet for 0.25 s", {false, false, true, true, t0, at(1), at(0.5)}, 1.25, true},
      {"an image due after the table ended", {false, false, true, true, t0, at(1), at(2)}, 2.2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(waiterDone(c.state, at(c.now)), c.done) << c.what;
}

TEST(CalibrationImages, LinearitySurveyProbesFivePixelsAndTheMeanOfEachCamera) {
  // Two cameras of different sizes at two times; each pixel holds 1000 t + 100 row + column.
  auto plane = [](int rows, int cols, double t) {
    FloatPlane p(rows, cols);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) p.at(r, c) = float(1000 * t + 100 * r + c);
    return p;
  };
  const FloatPlane a1 = plane(8, 12, 1), a2 = plane(8, 12, 2), b1 = plane(4, 4, 1), b2 = plane(4, 4, 2);
  // The outer list is the times, the inner one the cameras. The result is grouped the other way:
  // six traces for each camera, with one y per time.
  const auto traces = linearitySurvey({{&a1, &b1}, {&a2, &b2}});
  ASSERT_EQ(traces.size(), 12u);
  std::vector<std::string> labels, colours;
  for (auto& t : traces) {
    labels.push_back(t.label);
    colours.push_back(t.colour);
  }
  // Labels give x before y. The probes sit at the quarter points and the centre: 12 columns and 8
  // rows give x 3 or 9 with y 2 or 6, then 6, 4.
  EXPECT_THAT(std::vector<std::string>(labels.begin(), labels.begin() + 6),
              ElementsAre("Pixel at 3, 2 for cam 0", "Pixel at 3, 6 for cam 0", "Pixel at 9, 6 for cam 0",
                          "Pixel at 9, 2 for cam 0", "Pixel at 6, 4 for cam 0", "Average for cam 0"));
  EXPECT_THAT(std::vector<std::string>(colours.begin(), colours.begin() + 6),
              ElementsAre("red", "green", "blue", "cyan", "magenta", "black"));
  EXPECT_EQ(labels[6], "Pixel at 1, 1 for cam 1");
  EXPECT_THAT(traces[2].ys, ElementsAre(1609, 2609));  // x 9, y 6 of camera 0
  EXPECT_THAT(traces[11].ys, ElementsAre(b1.mean(), b2.mean()));
}

TEST(CalibrationSettings, RecordsGiveTheConstructorValuesOrNameTheBadField) {
  const OffsetGainSettings defaults = offsetGainSettings({});
  EXPECT_EQ(defaults.numExposures, 250);
  EXPECT_EQ(defaults.maxIntensity, 4096);
  const OffsetGainSettings typed = offsetGainSettings(Value::Map{{Value("numExposures"), Value("20")},
                                                                 {Value("exposureMultiplier"), Value(1.5)},
                                                                 {Value("shouldPreserveIntermediaryFiles"), Value(true)}});
  EXPECT_EQ(typed.numExposures, 20);
  EXPECT_EQ(typed.exposureMultiplier, 1.5);
  EXPECT_TRUE(typed.shouldPreserveIntermediaryFiles);
  EXPECT_EQ(responseMapSettings(Value::Map{{Value("exposureTimes"), Value(" 1, 2.5,10")}}).exposureTimes,
            (std::vector<double>{1, 2.5, 10}));
  EXPECT_EQ(responseMapSettings(Value::Map{{Value("exposureTimes"), Value::list({0.5, 3})}}).exposureTimes,
            (std::vector<double>{0.5, 3}));
  struct Bad {
    Value::Map extra;
    bool responseMap;
    const char* message;
  };
  // The messages carry the field's label, not its key in the record. An empty or negative entry
  // rejects the whole list of times instead of being skipped.
  const Bad bad[] = {
      {{{Value("numExposures"), Value(0)}}, false, "Invalid value for Number of exposures."},
      {{{Value("numCollections"), Value("many")}}, false, "Invalid value for Number of collections."},
      {{{Value("exposureMultiplier"), Value(0)}}, false, "Invalid value for Exposure multiplier."},
      {{{Value("exposureTimes"), Value("1,,2")}}, true, "Invalid value for Exposure times."},
      {{{Value("exposureTimes"), Value("1,-2")}}, true, "Invalid value for Exposure times."},
  };
  for (const Bad& b : bad) {
    try {
      // The two functions return different types, so both arms are cast to void to make the
      // conditional expression valid.
      b.responseMap ? (void)responseMapSettings(b.extra) : (void)offsetGainSettings(b.extra);
      ADD_FAILURE() << "accepted: " << b.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

}  // namespace
