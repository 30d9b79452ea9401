// Grids of sites and the site list's entries.
#include "vantrel/interfaces/siteGrid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vantrel;
using ::testing::ElementsAre;

namespace {

// One tile is 512 * 0.1 = 51.2 um. Y changes first, so both rows of a column come before the next
// column, and X and Y both decrease from the starting corner.
TEST(SiteGrid, ColumnsOfRowsFromTheUpperLeftCorner) {
  // 2 rows, 3 columns, 512 pixels apart at 0.1 um per pixel.
  auto sites = gridSitePositions({1000, 2000, 30}, 0.1, 2, 3, 512, 512);
  ASSERT_EQ(sites.size(), 6u);
  std::vector<std::pair<double, double>> offsets;
  for (auto& s : sites) {
    // Rounding to one decimal removes floating-point noise, so the offsets can be compared
    // exactly.
    offsets.emplace_back(std::round((s[0] - 1000) * 10) / 10, std::round((s[1] - 2000) * 10) / 10);
    EXPECT_EQ(s[2], 30);
  }
  EXPECT_THAT(offsets, ElementsAre(std::pair{0.0, 0.0}, std::pair{0.0, -51.2}, std::pair{-51.2, 0.0},
                                   std::pair{-51.2, -51.2}, std::pair{-102.4, 0.0}, std::pair{-102.4, -51.2}));
  EXPECT_THROW(gridSitePositions({0, 0, 0}, 0.1, 0, 3, 1, 1), std::invalid_argument);
  EXPECT_THROW(gridSitePositions({0, 0, 0}, 0.1, 1000, 1000, 1, 1), std::invalid_argument);
}

TEST(SiteGrid, ListEntriesTruncateCoordinatesAndNameTheSite) {
  Site site({1234.9, -56.2, 10});
  site.uniqueID = 7;
  // Truncation goes towards zero: -56.2 becomes -56, where rounding down would give -57. The
  // number is padded to four digits.
  EXPECT_EQ(siteListEntry(site), "0007: 1234,-56,10");
  EXPECT_EQ(siteNumberOfEntry("0007: 1234,-56,10"), 7);
  EXPECT_EQ(siteNumberOfEntry("nothing"), -1);
}

}  // namespace
