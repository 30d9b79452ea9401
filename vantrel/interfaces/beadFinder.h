#pragma once
// Finding isolated fluorescent beads in mosaic tiles: a tile is seen together with its
// neighbours (a composite three tiles wide and high), bright round spots alone in their region
// are taken as beads, their centres turned into stage positions, and outliers in size and
// brightness dropped. The focusing of each bead and the sites made on them belong to the mosaic
// window.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/interfaces/focalPlane.h"
#include "vantrel/util/ndarray.h"

namespace vantrel {

// A mosaic tile as the finder sees it: its box in mosaic micrometres (x, y the lower left
// corner), the stage Z it was taken at, and its pixels (rows x columns, row 0 along the tile's
// bottom edge, at its smallest mosaic Y).
struct TileImage {
  double x = 0, y = 0, z = 0, width = 0, height = 0;
  std::shared_ptr<const NdArray> data;
};

// A tile and its neighbourhood: 3 x rows by 3 x columns values, the tile in the middle block;
// columns run with increasing mosaic X, rows with decreasing mosaic Y (row 0 at the top).
struct Composite {
  int rows = 0, columns = 0;
  std::vector<float> values;
  float at(int row, int column) const { return values[size_t(row) * size_t(columns) + size_t(column)]; }
};

// The tile's composite: filled with the tile's mean, then every tile of `allowed` with the same
// pixel size that overlaps the neighbourhood copied into its place. Fails for a tile without
// pixels or of an element type the finder does not read.
Composite compositeTileData(const TileImage& tile, const std::vector<TileImage>& allowed);

// A bright spot alone in its region of the composite: centroid (column, row), set pixels, and
// the mean composite value over them.
struct BeadCandidate {
  double column = 0, row = 0;
  int size = 0;
  double intensity = 0;
};
std::vector<BeadCandidate> findBeadCandidates(const Composite& composite);

// The stage position (sample coordinates) of a candidate found in `tile`'s composite.
Point3 beadStagePosition(const TileImage& tile, const Composite& composite, const BeadCandidate& bead);

struct BeadSite {
  Point3 pos{};
  int size = 0;
  double intensity = 0;
};

// Every tile's candidates as stage positions, dropping any within 40 micrometres of a bead
// already found; `keepGoing` is asked before each tile (a cancelled progress dialog says no).
// A tile whose composite cannot be made ends the scan: with `onFailure` it is told and the beads
// found so far are returned, without it the failure is thrown.
using BeadScanFailure = std::function<void(const TileImage& tile, const std::string& error)>;
std::vector<BeadSite> findBeads(const std::vector<TileImage>& tiles, const std::vector<TileImage>& allowed,
                                const std::function<bool(size_t done)>& keepGoing = {},
                                const BeadScanFailure& onFailure = {});

// Keeps beads whose size lies within median - 0.5 sd and median + 2 sd of the sizes and whose
// intensity lies within 5 sd of the intensities' median.
std::vector<BeadSite> filterBeads(const std::vector<BeadSite>& beads);

}  // namespace vantrel
