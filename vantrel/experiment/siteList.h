#pragma once
// The site lists of multi-site runs: which saved sites to visit, how often, and which lights to
// use in which cycle.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::siteList {

struct ListedSite {
  int id = 0;
  int frequency = 1;  // visited in the cycles whose number it divides
  bool operator==(const ListedSite&) const = default;
};

// Parses "1, 3, 5-10, 14(2)": single sites and inclusive ranges, each optionally followed by a
// visiting frequency in parentheses. Sites not in `existing` are skipped. Text that does not
// parse (including a frequency below 1) is logged as an invalid site list and gives no sites.
std::vector<ListedSite> getSitesList(const std::string& text, const std::set<int>& existing);

// The sites of cycle `cycle`, in list order: those whose frequency divides the cycle number.
// (The visiting pattern repeats with the product of the distinct frequencies; computing each
// cycle's list directly keeps a long list of frequencies from building that whole period.)
std::vector<int> sitesForCycle(const std::vector<ListedSite>& sites, long cycle);

// A light's frequency text: "N" (every Nth cycle, from cycle 0) or "N+M" (every Nth cycle, from
// cycle M). No value for anything else, or N below 1.
struct LightFrequency {
  long frequency = 1;
  long offset = 0;
  bool appliesTo(long cycle) const { return cycle % frequency == offset; }
};
std::optional<LightFrequency> parseLightFrequency(const std::string& text);

}  // namespace vantrel::siteList
