// The bead finder on tiles of the simulated sample laid out as the mosaic lays them out: the
// composite of a tile and its neighbours, the isolated beads found at their true places, spots
// that are not beads left alone, and the size and brightness filter.
#include "vantrel/interfaces/beadFinder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "vantrel/devices/simulatedSample.h"

using namespace vantrel;

namespace {

constexpr int SIZE = 256;
constexpr double PIXEL = 0.2;
constexpr double FIELD = SIZE * PIXEL;

// The tile the mosaic makes from an image taken with the stage at (x, y, z).
TileImage tileAt(const SimulatedSample& sample, double x, double y, double z) {
  TileImage t;
  t.x = -x - FIELD / 2;
  t.y = y - FIELD / 2;
  t.z = z;
  t.width = t.height = FIELD;
  t.data = sample.render(x, y, z, PIXEL, SIZE, SIZE, 50, 1);
  return t;
}

TEST(BeadFinder, TheCompositeShowsNeighboursInDisplayOrder) {
  // Tiles of a 2 x 2 block with known values: the composite of the lower left one holds its
  // right neighbour to the right, and the one above it in the rows above.
  auto filled = [](uint16_t v) {
    std::byte* raw = nullptr;
    auto a = NdArray::zeros(DType::UInt16, {4, 4}, &raw);
    auto* p = reinterpret_cast<uint16_t*>(raw);
    for (int i = 0; i < 16; ++i) p[i] = uint16_t(v + i);  // row 0 (the bottom) first
    return a;
  };
  TileImage base{0, 0, 5, 4, 4, filled(100)};
  TileImage right{4, 0, 5, 4, 4, filled(200)};
  TileImage above{0, 4, 5, 4, 4, filled(300)};
  TileImage otherScale{-4, 0, 5, 8, 8, filled(400)};  // another pixel size: left out
  Composite c = compositeTileData(base, {base, right, above, otherScale});
  ASSERT_EQ(c.rows, 12);
  ASSERT_EQ(c.columns, 12);
  // The tile itself in the middle block, its top row (data row 3) first.
  EXPECT_EQ(c.at(4, 4), 100 + 12);
  EXPECT_EQ(c.at(7, 4), 100 + 0);
  EXPECT_EQ(c.at(7, 8), 200 + 0);  // the right neighbour's bottom left pixel
  EXPECT_EQ(c.at(0, 4), 300 + 12);
  EXPECT_EQ(c.at(7, 0), 100 + 7.5f) << "nothing to the left: the tile's mean";
  EXPECT_THROW(compositeTileData(TileImage{}, {}), std::invalid_argument);
}

TEST(BeadFinder, FindsTheIsolatedBeadsOfTheSampleWhereTheyAre) {
  SimulatedSample sample(SampleParams{.seed = 11, .beadsPerSquare = 1.2, .cellsPerSquare = 0});
  const int GRID = 10;
  const double x0 = 5000, y0 = 3000, z = 100;
  std::vector<TileImage> tiles;
  for (int i = 0; i < GRID; ++i)
    for (int j = 0; j < GRID; ++j) tiles.push_back(tileAt(sample, x0 + i * FIELD, y0 + j * FIELD, z));
  // As the finder works: candidates from every tile, then the size and brightness filter. The
  // filter drops every bead more than half a deviation below the median size, about a third of
  // good beads, so the isolated beads are looked for among the candidates and false ones after it.
  std::vector<BeadSite> candidates = findBeads(tiles, tiles);
  std::vector<BeadSite> found = filterBeads(candidates);

  // Beads at least one tile in from the edge of the scanned area, with no other bead close
  // enough to share any region the finder could see them in: a region sees a bead in its middle
  // half, so it reaches at most 225 pixels from the bead along each axis.
  const double lowX = x0 - FIELD / 2, lowY = y0 - FIELD / 2, span = GRID * FIELD;
  auto all = sample.beadsIn(lowX - 100, lowY - 100, lowX + span + 100, lowY + span + 100);
  const double ISOLATION = 225 * PIXEL;
  int isolated = 0, isolatedFound = 0;
  for (const SampleBead& b : all) {
    if (b.x < lowX + FIELD || b.x > lowX + span - FIELD || b.y < lowY + FIELD || b.y > lowY + span - FIELD) continue;
    bool alone = std::none_of(all.begin(), all.end(), [&](const SampleBead& o) {
      return &o != &b && std::max(std::abs(o.x - b.x), std::abs(o.y - b.y)) <= ISOLATION;
    });
    if (!alone) continue;
    ++isolated;
    isolatedFound += std::any_of(candidates.begin(), candidates.end(), [&](const BeadSite& f) {
      return std::hypot(f.pos[0] - b.x, f.pos[1] - b.y) <= PIXEL && f.pos[2] == z;
    });
  }
  ASSERT_GE(isolated, 10) << "the sample must hold enough isolated beads for the test to mean anything";
  EXPECT_GE(isolatedFound, std::ceil(0.95 * isolated)) << isolatedFound << " of " << isolated;
  int falseBeads = 0;
  for (const BeadSite& f : found)
    falseBeads += std::none_of(all.begin(), all.end(), [&](const SampleBead& b) {
      return std::hypot(f.pos[0] - b.x, f.pos[1] - b.y) <= PIXEL;
    });
  EXPECT_LE(falseBeads, std::floor(0.02 * double(found.size()))) << falseBeads << " of " << found.size();
}

TEST(BeadFinder, LinesAndNeighboursAreNotBeadsAndOutliersAreDropped) {
  // One tile with a thin line and two spots 30 um apart, on a flat background (512 pixels: the
  // line and the spots each get regions of their own).
  std::byte* raw = nullptr;
  const int N = 512;
  auto data = NdArray::zeros(DType::UInt16, {N, N}, &raw);
  auto* p = reinterpret_cast<uint16_t*>(raw);
  for (int i = 0; i < N * N; ++i) p[i] = uint16_t(100 + (i * 7919) % 5);
  auto spot = [&](int row, int column) {
    for (int r = -2; r <= 2; ++r)
      for (int c = -2; c <= 2; ++c)
        if (r * r + c * c <= 4) p[(row + r) * N + column + c] = 5000;
  };
  for (int c = 100; c < 160; ++c) p[400 * N + c] = 5000;  // a line: not round
  spot(250, 250);
  spot(250, 250 + int(30 / PIXEL));
  TileImage tile{0, 0, 7, N * PIXEL, N * PIXEL, data};
  std::vector<BeadSite> found = findBeads({tile}, {tile});
  ASSERT_EQ(found.size(), 1u) << "the line is no bead, and the second spot lies within 40 um of the first";
  EXPECT_NEAR(found[0].pos[2], 7, 1e-12);
  EXPECT_EQ(found[0].size, 13);

  // The filter drops what is far bigger or smaller than the rest, and keeps a brighter one.
  std::vector<BeadSite> beads;
  for (int i = 0; i < 20; ++i) beads.push_back({{double(i) * 50, 0, 0}, 12 + i % 3, 1000.0 + (i % 5) * 10});
  beads.push_back({{5000, 0, 0}, 60, 1010});  // a clump
  beads.push_back({{6000, 0, 0}, 1, 1010});   // a hot pixel
  beads.push_back({{7000, 0, 0}, 13, 1100});  // brighter, within five deviations
  std::vector<BeadSite> kept = filterBeads(beads);
  EXPECT_EQ(kept.size(), 21u);
  for (auto& b : kept) EXPECT_TRUE(b.pos[0] < 5000 || b.pos[0] == 7000) << b.pos[0];
}

}  // namespace
