// The per-pixel linearisation: a response that bends is put back on the camera's mean line,
// values between runs of times go through the bridge over the gap, and values outside every
// sample through the extrapolations.
#include "vantrel/util/correctNonlinear.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vantrel;
using ::testing::HasSubstr;

namespace {

// A small camera whose pixels differ in offset and gain, responding as `response` says.
struct Sensor {
  static constexpr int ROWS = 6, COLS = 7;
  std::function<double(double offset, double gain, double t)> response;

  double offset(int p) const { return 90 + (p * 37 % 21); }
  double gain(int p) const { return 80 + (p * 53 % 41); }
  FloatPlane at(double t) const {
    FloatPlane plane(ROWS, COLS);
    for (int p = 0; p < ROWS * COLS; ++p) plane.values[size_t(p)] = float(response(offset(p), gain(p), t));
    return plane;
  }
  std::vector<FloatPlane> map(const std::vector<double>& times) const {
    std::vector<FloatPlane> out;
    for (double t : times) out.push_back(at(t));
    return out;
  }
};

// The largest relative distance of a corrected image from the corrector's line at time t.
double worstDeviation(const Corrector& c, const FloatPlane& corrected, double t) {
  const double target = c.slope() * t + c.intercept();
  double worst = 0;
  for (float v : corrected.values) worst = std::max(worst, std::abs(v - target) / target);
  return worst;
}

const Sensor LINEAR{[](double o, double g, double t) { return o + g * t; }};

TEST(Corrector, ABendingResponseComesBackToWithinOnePercentOfTheMeanLine) {
  // 20 % short of linear at the longest time.
  const Sensor bending{[](double o, double g, double t) { return o + g * t * (1 - 0.02 * t); }};
  std::vector<double> times{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  testing::internal::CaptureStdout();
  Corrector corrector(times, bending.map(times));
  for (double t : {1.5, 4.25, 7.7, 9.9}) {
    SCOPED_TRACE(t);
    const FloatPlane raw = bending.at(t);
    EXPECT_GT(worstDeviation(corrector, raw, t), 0.05) << "the raw response is far from the line";
    EXPECT_LT(worstDeviation(corrector, corrector.correct(raw), t), 0.01);
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed, HasSubstr("Making subcontractor with times/median values [(1, "));
  EXPECT_THAT(printed, ::testing::Not(HasSubstr("Failed to correct")));
}

TEST(Corrector, TimesAreSplitIntoRunsAtGapsWithABridgeAndExtrapolationsLast) {
  std::vector<double> times{1, 2, 3, 4, 100};
  testing::internal::CaptureStdout();
  Corrector corrector(times, LINEAR.map(times));
  testing::internal::GetCapturedStdout();
  const auto& subs = corrector.subCorrectors();
  ASSERT_EQ(subs.size(), 5u);
  EXPECT_EQ(subs[0].times(), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(subs[0].samples(), 8);
  EXPECT_EQ(subs[1].times(), (std::vector<double>{100}));
  EXPECT_EQ(subs[2].times(), (std::vector<double>{4, 100})) << "the bridge over the gap";
  EXPECT_EQ(subs[2].samples(), 4);
  EXPECT_LT(subs[3].times()[0], -65000) << "below every sample";
  EXPECT_EQ(subs[3].times()[1], 1);
  EXPECT_EQ(subs[4].times()[0], 100);
  EXPECT_GT(subs[4].times()[1], 65000) << "above every sample";
  // A time inside the gap is resolved by the bridge.
  EXPECT_LT(worstDeviation(corrector, corrector.correct(LINEAR.at(50)), 50), 0.01);
}

TEST(Corrector, ValuesBeyondAllSamplesFollowTheExtrapolations) {
  std::vector<double> times{1, 2, 3, 4, 5};
  testing::internal::CaptureStdout();
  Corrector corrector(times, LINEAR.map(times));
  // Above: only the upper extrapolation reaches these values.
  EXPECT_LT(worstDeviation(corrector, corrector.correct(LINEAR.at(8)), 8), 0.01);
  // Below: a dark frame stays dark instead of rising to the first sample's level.
  EXPECT_LT(worstDeviation(corrector, corrector.correct(LINEAR.at(0.25)), 0.25), 0.01);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), ::testing::Not(HasSubstr("Failed to correct")));
}

TEST(Corrector, PixelsNoRangeResolvesKeepTheirValueAndAreListed) {
  std::vector<double> times{1, 2};
  std::vector<FloatPlane> map{FloatPlane(1, 2, 10), FloatPlane(1, 2, 20)};
  testing::internal::CaptureStdout();
  Corrector corrector(times, map);
  FloatPlane image(1, 2, 15);
  image.values[1] = 1e12f;  // beyond even the extrapolations
  FloatPlane out = corrector.correct(image);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(out.values[0], 15, 1e-3);
  EXPECT_EQ(out.values[1], 1e12f);
  EXPECT_THAT(printed, HasSubstr("Failed to correct 1 pixels\n(0, 1): 999999995904, (10.00@1.00, 20.00@2.00)"));

  EXPECT_THROW(Corrector({3, 3}, map), std::invalid_argument) << "one time gives no line";
}

}  // namespace
