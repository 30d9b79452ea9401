/*
 * Computes the positions of a rectangular grid of sites, and writes and reads back the numbered
 * text of a site list entry.
 */
#include "vantrel/interfaces/siteGrid.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "vantrel/util/numberText.h"

namespace vantrel {

namespace {
constexpr long MAX_GRID_SITES = 10000;
}

std::vector<std::array<double, 3>> gridSitePositions(const std::array<double, 3>& start, double pixelSize, int rows,
                                                     int columns, double horizontalSpacing, double verticalSpacing) {
  // Checked before the counts are converted to size_t for reserve, where a negative one would
  // become huge.
  if (rows < 1 || columns < 1) throw std::invalid_argument("A grid needs at least one row and one column.");
  if (long(rows) * long(columns) > MAX_GRID_SITES)
    throw std::invalid_argument(fmt::format("A grid of {} x {} sites is more than the {} allowed.", rows, columns,
                                            MAX_GRID_SITES));
  std::vector<std::array<double, 3>> out;
  out.reserve(size_t(rows) * size_t(columns));
  // With a start of (100, 50), a pixel size of 0.5 and spacings of 20, column 1, row 2 lands at
  // (90, 30); Z stays the same.
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r)
      out.push_back({start[0] - c * pixelSize * horizontalSpacing, start[1] - r * pixelSize * verticalSpacing, start[2]});
  return out;
}

std::string siteListEntry(const Site& site) {
  // Going through an integer turns -56.9 into -56 and -0.4 into 0 without a sign.
  auto truncated = [](double v) { return fmt::format("{}", static_cast<long long>(std::trunc(v))); };
  return fmt::format("{:04d}: {},{},{}", site.uniqueID, truncated(site.position[0]), truncated(site.position[1]),
                     truncated(site.position[2]));
}

int siteNumberOfEntry(const std::string& entry) {
  auto colon = entry.find(':');
  // An entry without a colon, or with something other than a number before it, gives -1.
  if (colon == std::string::npos) return -1;
  auto n = numberText::parseInt(entry.substr(0, colon));
  return n ? int(*n) : -1;
}

}  // namespace vantrel
