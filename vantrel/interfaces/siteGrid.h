#pragma once
// Site placement helpers of the mosaic: a grid of sites whose upper-left corner is the stage
// position, laid out column by column, and the text of a site in the site list.
#include <array>
#include <string>
#include <vector>

#include "vantrel/interfaces/stageMover.h"

namespace vantrel {

// Positions (x - c * pixel * horizontal, y - r * pixel * vertical, z) for every column c and,
// within it, every row r. Fails for fewer than one row or column, or more than 10,000 sites.
std::vector<std::array<double, 3>> gridSitePositions(const std::array<double, 3>& start, double pixelSize, int rows,
                                                     int columns, double horizontalSpacing, double verticalSpacing);

// "0007: 1234,-56,10": the number with four digits, the coordinates truncated towards zero.
std::string siteListEntry(const Site& site);
// The site number at the start of a list entry, or -1.
int siteNumberOfEntry(const std::string& entry);

}  // namespace vantrel
