/*
 * Finds isolated bright, round spots in microscope tiles and turns them into stage positions. For
 * each tile, findBeads builds a composite three tiles wide and high, searches its middle third for
 * candidates, converts them to stage coordinates and drops those close to a bead already found.
 * The neighbours are there so that a spot near a tile's edge can be judged whole. filterBeads is a
 * separate pass over the finished list, since its limits come from the statistics of all the
 * beads.
 */
#include "vantrel/interfaces/beadFinder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <stdexcept>

namespace vantrel {

namespace {

constexpr int REGION = 300;
// Smaller than REGION, so neighbouring search windows overlap by 225 pixels.
constexpr int REGION_STEP = 75;
constexpr double MIN_FILL = 0.6;
constexpr double MIN_SEPARATION = 40;  // micrometres
constexpr double THRESHOLD_DEVIATIONS = 15;
constexpr double PI = 3.14159265358979323846;

// Calls f with the tile's pixels as a typed pointer.
template <class F>
void withPixels(const NdArray& a, F&& f) {
  switch (a.dtype) {
    case DType::UInt8: return f(a.as<uint8_t>());
    case DType::UInt16: return f(a.as<uint16_t>());
    case DType::Int16: return f(a.as<int16_t>());
    case DType::Float32: return f(a.as<float>());
    default: throw std::invalid_argument(fmt::format("tiles of {} pixels cannot be searched", dtypeName(a.dtype)));
  }
}

struct Shape {
  int rows, columns;
};
Shape shapeOf(const TileImage& t) {
  // Big-endian data is refused because withPixels reads the buffer through native typed pointers
  // without swapping bytes.
  if (!t.data || t.data->shape.size() != 2 || t.data->shape[0] < 1 || t.data->shape[1] < 1 || t.data->bigEndian)
    throw std::invalid_argument("the tile holds no image");
  return {int(t.data->shape[0]), int(t.data->shape[1])};
}

// The tolerance is relative, because the sizes come from divisions that may round differently:
// around 0.5 a difference of up to 5e-10 still counts as equal.
bool samePixelSize(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b)); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + long(mid), v.end());
  double upper = v[mid];
  if (v.size() % 2) return upper;
  // After nth_element everything before mid is no larger than v[mid], so the largest of that part
  // is the lower middle value. For {4, 1, 3, 2} upper is 3, the lower one is 2 and the median 2.5.
  return (upper + *std::max_element(v.begin(), v.begin() + long(mid))) / 2;
}

double deviation(const std::vector<double>& v) {
  if (v.empty()) return 0;
  double mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
  double squares = 0;
  for (double x : v) squares += (x - mean) * (x - mean);
  return std::sqrt(squares / double(v.size()));
}

}  // namespace

// The tile's own pixels are copied only if it is in `allowed` as well; otherwise the centre holds
// nothing but the mean fill.
Composite compositeTileData(const TileImage& tile, const std::vector<TileImage>& allowed) {
  const Shape shape = shapeOf(tile);
  const double px = tile.width / shape.columns, py = tile.height / shape.rows;
  Composite out;
  out.rows = 3 * shape.rows;
  out.columns = 3 * shape.columns;
  double sum = 0;
  const size_t count = size_t(shape.rows) * size_t(shape.columns);
  withPixels(*tile.data, [&](auto* p) {
    for (size_t i = 0; i < count; ++i) sum += double(p[i]);
  });
  // Areas without a neighbour get the tile's mean, so a gap does not look like a bright spot or a
  // black border.
  out.values.assign(size_t(out.rows) * size_t(out.columns), float(sum / double(count)));

  // The neighbourhood: the tile's box grown by one tile on every side.
  const double left = tile.x - tile.width, top = tile.y + 2 * tile.height;
  // Where tiles overlap, the later one in the list overwrites the earlier.
  for (const TileImage& other : allowed) {
    if (!other.data) continue;
    const Shape os = shapeOf(other);
    if (!samePixelSize(other.width / os.columns, px) || !samePixelSize(other.height / os.rows, py)) continue;
    if (other.x >= left + 3 * tile.width || other.x + other.width <= left || other.y >= top ||
        other.y + other.height <= top - 3 * tile.height)
      continue;
    // Whole-pixel offsets of the other tile's left column and top row in the composite.
    const long column0 = std::lround((other.x - left) / px);
    // Stage y grows upwards while composite rows grow downwards, so rows are counted from the top
    // edge. For a tile at (0, 0), 50 wide and high with 100 by 100 pixels, left is -50 and top is
    // 100, so its own column0 and row0 are both 100, the start of the middle third.
    const long row0 = std::lround((top - (other.y + other.height)) / py);
    // Clips the source columns to the composite: with column0 at -30 the first 30 columns are
    // skipped.
    const long c0 = std::max(0L, -column0), c1 = std::min(long(os.columns), long(out.columns) - column0);
    withPixels(*other.data, [&](auto* p) {
      for (int r = 0; r < os.rows; ++r) {
        const long row = row0 + r;  // display row r is data row os.rows - 1 - r
        if (row < 0 || row >= out.rows) continue;
        const auto* source = p + size_t(os.rows - 1 - r) * size_t(os.columns);
        float* target = out.values.data() + size_t(row) * size_t(out.columns) + size_t(column0);
        for (long c = c0; c < c1; ++c) target[c] = float(source[c]);
      }
    });
  }
  return out;
}

std::vector<BeadCandidate> findBeadCandidates(const Composite& composite) {
  const int R = composite.rows, C = composite.columns;
  // Median and standard deviation of the whole composite; the mask is read from the values.
  std::vector<float> sorted(composite.values);
  const size_t mid = sorted.size() / 2;
  std::nth_element(sorted.begin(), sorted.begin() + long(mid), sorted.end());
  double middle = sorted[mid];
  if (sorted.size() % 2 == 0) middle = (middle + *std::max_element(sorted.begin(), sorted.begin() + long(mid))) / 2;
  double sum = 0, squares = 0;
  for (float v : composite.values) sum += v;
  const double mean = sum / double(composite.values.size());
  for (float v : composite.values) squares += (v - mean) * (v - mean);
  // A median of 100 and a deviation of 4 give a threshold of 160. The test is strictly greater, so
  // a uniform composite has no set pixels.
  const double threshold = middle + THRESHOLD_DEVIATIONS * std::sqrt(squares / double(composite.values.size()));
  const float* values = composite.values.data();
  auto set = [&](int row, int column) { return values[size_t(row) * size_t(C) + size_t(column)] > threshold; };

  std::vector<BeadCandidate> out;
  std::vector<int> label(size_t(REGION) * REGION);
  std::vector<std::pair<int, int>> stack, pixels;
  for (int j = R / 3; j < 2 * R / 3; j += REGION_STEP)
    for (int k = C / 3; k < 2 * C / 3; k += REGION_STEP) {
      // A window starts in the middle third but may reach into the neighbours. Tiles with fewer
      // than 150 rows or columns yield no candidates, because even the first window would run past
      // the composite.
      if (j + REGION > R || k + REGION > C) continue;
      // Label the 4-connected parts of the region's set pixels; more than one ends the search.
      std::fill(label.begin(), label.end(), 0);
      int parts = 0;
      pixels.clear();
      for (int r = 0; r < REGION && parts <= 1; ++r)
        for (int c = 0; c < REGION && parts <= 1; ++c) {
          if (!set(j + r, k + c) || label[size_t(r) * REGION + c]) continue;
          ++parts;
          stack.assign(1, {r, c});
          // Pixels are labelled when pushed, not when popped, so none enters the stack twice and
          // pixels.size() is the true area.
          label[size_t(r) * REGION + c] = parts;
          while (!stack.empty()) {
            auto [pr, pc] = stack.back();
            stack.pop_back();
            pixels.emplace_back(pr, pc);
            const int next[4][2] = {{pr - 1, pc}, {pr + 1, pc}, {pr, pc - 1}, {pr, pc + 1}};
            for (auto& n : next) {
              if (n[0] < 0 || n[0] >= REGION || n[1] < 0 || n[1] >= REGION) continue;
              if (!set(j + n[0], k + n[1]) || label[size_t(n[0]) * REGION + n[1]]) continue;
              label[size_t(n[0]) * REGION + n[1]] = parts;
              stack.emplace_back(n[0], n[1]);
            }
          }
        }
      // An empty window has nothing to report, and one with two parts is not isolated. A bead
      // refused here may still pass in a shifted window that holds it alone.
      if (parts != 1) continue;
      double sumRow = 0, sumColumn = 0, sumValue = 0;
      for (auto [r, c] : pixels) {
        sumRow += r;
        sumColumn += c;
        sumValue += composite.at(j + r, k + c);
      }
      const double n = double(pixels.size());
      const double x = sumColumn / n, y = sumRow / n;
      // The centroid must lie in the window's middle half, 75 to 225. As windows move by 75, one
      // bead can pass in several of them: at 200 here it is at 125 in the next. findBeads removes
      // such repeats.
      if (x < REGION / 4.0 || x > 3 * REGION / 4.0 || y < REGION / 4.0 || y > 3 * REGION / 4.0) continue;
      double farthest = 0;
      for (auto [r, c] : pixels) farthest = std::max(farthest, (c - x) * (c - x) + (r - y) * (r - y));
      // A compact, round spot fills most of the circle that holds it.
      if (farthest > 0 && n / (PI * farthest) < MIN_FILL) continue;
      out.push_back({x + k, y + j, int(pixels.size()), sumValue / n});
    }
  return out;
}

Point3 beadStagePosition(const TileImage& tile, const Composite& composite, const BeadCandidate& bead) {
  const int rows = composite.rows / 3, columns = composite.columns / 3;
  const double px = tile.width / columns, py = tile.height / rows;
  // From the tile's top-left corner, in its own pixels, to the centre of that pixel.
  const double column = bead.column - columns + 0.5, row = bead.row - rows + 0.5;
  // Stage x has the opposite sign to tile x, and rows are subtracted from the tile's top edge.
  return {-(tile.x + column * px), tile.y + tile.height - row * py, tile.z};
}

std::vector<BeadSite> findBeads(const std::vector<TileImage>& tiles, const std::vector<TileImage>& allowed,
                                const std::function<bool(size_t)>& keepGoing, const BeadScanFailure& onFailure) {
  std::vector<BeadSite> found;
  for (size_t t = 0; t < tiles.size(); ++t) {
    if (keepGoing && !keepGoing(t)) break;
    Composite composite;
    try {
      composite = compositeTileData(tiles[t], allowed);
    } catch (const std::exception& e) {
      if (!onFailure) throw;
      // Reports the tile being searched, even if a neighbour caused the error, then ends the scan
      // and keeps the beads found so far. Without a handler the exception goes to the caller.
      onFailure(tiles[t], e.what());
      break;
    }
    for (const BeadCandidate& candidate : findBeadCandidates(composite)) {
      Point3 pos = beadStagePosition(tiles[t], composite, candidate);
      bool near = std::any_of(found.begin(), found.end(), [&](const BeadSite& b) {
        double dx = b.pos[0] - pos[0], dy = b.pos[1] - pos[1], dz = b.pos[2] - pos[2];
        // The distance includes z and the first bead found wins: offsets of 30 and 25 give 1525,
        // within 1600, so the newcomer is dropped.
        return dx * dx + dy * dy + dz * dz <= MIN_SEPARATION * MIN_SEPARATION;
      });
      if (!near) found.push_back({pos, candidate.size, candidate.intensity});
    }
  }
  return found;
}

std::vector<BeadSite> filterBeads(const std::vector<BeadSite>& beads) {
  std::vector<double> sizes, intensities;
  for (auto& b : beads) {
    sizes.push_back(b.size);
    intensities.push_back(b.intensity);
  }
  const double sizeMedian = median(sizes), sizeDev = deviation(sizes);
  const double intensityMedian = median(intensities), intensityDev = deviation(intensities);
  std::vector<BeadSite> kept;
  for (auto& b : beads)
    if (b.size >= sizeMedian - 0.5 * sizeDev && b.size <= sizeMedian + 2 * sizeDev &&
        std::abs(b.intensity - intensityMedian) <= 5 * intensityDev)
      kept.push_back(b);
  return kept;
}

}  // namespace vantrel
