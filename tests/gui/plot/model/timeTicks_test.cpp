// Time axis ticks: evenly spaced, on round steps of local time, labelled in local time.
#include "vantrel/gui/plot/model/timeTicks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ctime>
#include <string>

using namespace vantrel::gui;

namespace {

// Runs with a given TZ and puts the old one back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// 2026-06-01 10:07:30 UTC.
constexpr double T0 = 1780308450;

}  // namespace

TEST(TimeTicksTest, RoundLocalStepsEvenlySpaced) {
  struct Case {
    const char* zone;
    double lo, hi;
    double step;
    std::string first, last;
  };
  // POSIX zone strings need no zone database: UTC, and India's +5:30 (ticks stay on local
  // quarter hours, not on UTC ones).
  const Case cases[] = {
      {"UTC0", T0, T0 + 3600, 600, "10:10", "11:00"},
      {"IST-5:30", T0, T0 + 3600, 600, "15:40", "16:30"},
      {"UTC0", T0, T0 + 100, 30, "10:07:30", "10:09:00"},  // "%H:%M" alone would repeat
      {"UTC0", T0, T0 + 2 * 86400, 43200, "12:00", "00:00"},
      {"UTC0", T0, T0 + 30 * 86400, 5 * 86400, "2026-06-06", "2026-07-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " span " + std::to_string(c.hi - c.lo));
    ZoneScope zone(c.zone);
    auto ticks = timeTicks(c.lo, c.hi, "%H:%M");
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_LE(ticks.size(), 13u);
    EXPECT_GE(ticks.front().value, c.lo);
    EXPECT_LE(ticks.back().value, c.hi);
    EXPECT_LT(ticks.front().value - c.lo, c.step) << "no room for a tick before the first";
    for (size_t i = 1; i < ticks.size(); ++i) EXPECT_DOUBLE_EQ(ticks[i].value - ticks[i - 1].value, c.step);
    EXPECT_EQ(ticks.front().label, c.first);
    EXPECT_EQ(ticks.back().label, c.last);
  }
}

TEST(TimeTicksTest, LabelsFollowTheFormatAndBadRangesGiveNoTicks) {
  ZoneScope zone("UTC0");
  auto ticks = timeTicks(T0, T0 + 20, "%H:%M:%S");
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.front().label, "10:07:30") << "a tick on the range's start is kept";
  EXPECT_EQ(formatLocalTime(T0, "%Y-%m-%d %H:%M"), "2026-06-01 10:07");
  EXPECT_TRUE(timeTicks(T0, T0 - 1, "%H:%M").empty());
  EXPECT_TRUE(timeTicks(T0, std::numeric_limits<double>::infinity(), "%H:%M").empty());
  EXPECT_TRUE(timeTicks(std::nan(""), T0, "%H:%M").empty());
}
