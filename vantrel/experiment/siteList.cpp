/*
 * Parses the text that says which sites and lights a multi-site run uses, and picks the sites due
 * in a given cycle. getSitesList pairs each site with its frequency, and sitesForCycle filters
 * that list by divisibility. Bad text never throws out of the parsers: a site list becomes empty
 * with a warning, and a light frequency becomes no value.
 */
#include "vantrel/experiment/siteList.h"

#include <stdexcept>

#include "vantrel/util/logger.h"
#include "vantrel/util/numberText.h"

namespace vantrel::siteList {

using numberText::parseInt;
using numberText::trim;

namespace {

int wholeNumber(std::string_view text) {
  auto n = parseInt(trim(text));
  // The range check comes before the narrowing cast, so a number too large for int is refused
  // rather than wrapped.
  if (!n || *n < INT32_MIN || *n > INT32_MAX) throw std::invalid_argument("not a whole number");
  return static_cast<int>(*n);
}

}  // namespace

std::vector<ListedSite> getSitesList(const std::string& text, const std::set<int>& existing) {
  std::vector<ListedSite> out;
  try {
    size_t start = 0;
    // With <=, the empty part after a trailing comma, or an empty text, is still parsed as a part
    // of its own.
    while (start <= text.size()) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      std::string_view part = std::string_view(text).substr(start, comma - start);
      start = comma + 1;

      int frequency = 1;
      if (size_t open = part.find('('); open != std::string_view::npos) {
        size_t close = part.find(')', open);
        if (close == std::string_view::npos || !trim(part.substr(close + 1)).empty())
          throw std::invalid_argument("unbalanced parentheses");
        frequency = wholeNumber(part.substr(open + 1, close - open - 1));
        if (frequency < 1) throw std::invalid_argument("frequency below 1");
        part = part.substr(0, open);
      }
      size_t dash = part.find('-');
      int first, last;
      if (dash != std::string_view::npos) {
        first = wholeNumber(part.substr(0, dash));
        last = wholeNumber(part.substr(dash + 1));
      } else {
        first = last = wholeNumber(part);
      }
      // Walks the existing sites rather than the numbers of the range, so a huge range costs no
      // more than the sites it hits. With sites 3, 6, 9 and 12, "5-10" gives 6 and 9; a reversed
      // range gives none.
      for (auto it = existing.lower_bound(first); it != existing.end() && *it <= last; ++it)
        out.push_back({*it, frequency});
    }
  } catch (const std::exception&) {
    log::warning("Invalid site list '{}'; returning no sites", text);
    // One bad part also discards the sites gathered from the parts before it.
    return {};
  }
  return out;
}

std::vector<int> sitesForCycle(const std::vector<ListedSite>& sites, long cycle) {
  std::vector<int> out;
  for (const ListedSite& s : sites)
    if (cycle % s.frequency == 0) out.push_back(s.id);
  return out;
}

std::optional<LightFrequency> parseLightFrequency(const std::string& text) {
  std::string_view t = trim(text);
  size_t plus = t.find('+');
  // Without a plus, `plus` is npos and substr takes the whole text. "3+1" gives frequency 3 and
  // offset 1, which applies to cycles 1, 4, 7 and so on.
  auto frequency = parseInt(trim(t.substr(0, plus)));
  if (!frequency || *frequency < 1) return std::nullopt;
  long offset = 0;
  if (plus != std::string_view::npos) {
    auto m = parseInt(trim(t.substr(plus + 1)));
    if (!m) return std::nullopt;
    offset = static_cast<long>(*m);
  }
  return LightFrequency{static_cast<long>(*frequency), offset};
}

}  // namespace vantrel::siteList
