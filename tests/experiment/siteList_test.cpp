/*
 * Checks how a text of site ids, ranges and frequencies becomes a list of sites, which of those
 * sites are due in a given cycle, and how a light's frequency text is read. Only ids in the given
 * set can appear in the list, and malformed text is expected to give an empty result, not an
 * exception.
 */
#include "vantrel/experiment/siteList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vantrel::siteList;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::vector<int> ids(const std::vector<ListedSite>& sites) {
  std::vector<int> out;
  for (auto& s : sites) out.push_back(s.id);
  return out;
}

TEST(SiteList, RangesFrequenciesAndTheSitesOfEachCycle) {
  std::set<int> tenSites = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  auto sites = getSitesList("1-4,5(2),6-10(4)", tenSites);
  ASSERT_EQ(sites.size(), 10u);
  EXPECT_EQ(sites[4], (ListedSite{5, 2}));
  EXPECT_EQ(sites[9], (ListedSite{10, 4}));
  EXPECT_EQ(sitesForCycle(sites, 0), ids(sites));
  EXPECT_THAT(sitesForCycle(sites, 1), ElementsAre(1, 2, 3, 4));
  // Cycle 2 divides by 2 but not by 4, so site 5 joins sites 1 to 4 while 6 to 10 are left out.
  EXPECT_THAT(sitesForCycle(sites, 2), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(sitesForCycle(sites, 3), ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(sitesForCycle(sites, 4), ids(sites));
  EXPECT_EQ(sitesForCycle(sites, 8 * 1000 + 4), ids(sites));  // the pattern repeats every 8 cycles

  // Missing sites are skipped; a cycle may have none.
  EXPECT_EQ(getSitesList(" 1 - 3 ", {1, 3}), (std::vector<ListedSite>{{1, 1}, {3, 1}}));
  EXPECT_THAT(sitesForCycle(getSitesList("5(3)", tenSites), 1), IsEmpty());
}

TEST(SiteList, TextThatDoesNotParseGivesNoSites) {
  // One bad entry voids the whole text: sites 1 and 2 both exist, yet "1,,2" lists neither.
  for (const char* text : {"a-b", "", "1,,2", "5(2", "5(x)", "5(0)", "5(-2)", "5(2)x", "1-", "-3"})
    EXPECT_THAT(getSitesList(text, {1, 2, 3, 5}), IsEmpty()) << text;
}

TEST(SiteList, LightFrequencies) {
  // Period 3 with offset 1.
  auto f = parseLightFrequency("3+1");
  ASSERT_TRUE(f);
  std::vector<long> on;
  for (long c = 0; c < 9; ++c)
    if (f->appliesTo(c)) on.push_back(c);
  EXPECT_THAT(on, ElementsAre(1, 4, 7));
  ASSERT_TRUE(parseLightFrequency(" 2 "));
  EXPECT_TRUE(parseLightFrequency("2")->appliesTo(4));
  EXPECT_FALSE(parseLightFrequency("2")->appliesTo(3));
  for (const char* text : {"", "0", "-1", "x", "3+", "3+x", "+1"}) EXPECT_FALSE(parseLightFrequency(text)) << text;
}

}  // namespace
