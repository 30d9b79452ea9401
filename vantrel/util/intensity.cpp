/*
 * Measures bead intensity along Z in an MRC image stack whose planes cycle through a number of
 * phases, phase varying fastest, and turns the result into plot lines. setDataSource records the
 * sizes and drops what was derived from the former file; later operations reopen the file through
 * openStack instead of holding its pixels. calculateInstensity checks the stack, sums a box around
 * the bead centre in each plane, separates the sums into orders with separationMatrix and stores
 * magnitudes, phases and scaled bead curves in results_. profileLines needs only such a result and
 * a Z spacing.
 */
#include "vantrel/util/intensity.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "vantrel/util/Mrc.h"

namespace vantrel {

namespace {

// The pixels of one opened file, as (planes, rows, columns). Holding it keeps the file mapped;
// each operation opens one and lets it go when done.
struct Stack {
  std::shared_ptr<Mrc> mrc;
  NdArray data;
  int64_t nx = 0, ny = 0, nz = 0;
  double zDelta = 0;
};

Stack openStack(const std::filesystem::path& path) {
  try {
    Stack s;
    s.mrc = std::make_shared<Mrc>(path, "r");
    s.data = s.mrc->data();
    if (s.data.shape.size() < 2) throw MrcError(path, "the data have no rows and columns");
    s.nx = s.data.shape.back();
    s.ny = s.data.shape[s.data.shape.size() - 2];
    // Leading dimensions fold into one plane count: shape (3, 10, 64, 64) gives 30. An image
    // without pixels gives 0 instead of dividing by zero.
    s.nz = s.nx * s.ny == 0 ? 0 : int64_t(s.data.count()) / (s.nx * s.ny);
    s.zDelta = s.mrc->hdr().get("d", 2);
    if (!std::isfinite(s.zDelta)) s.zDelta = 0;
    return s;
  } catch (const std::exception& e) {
    throw IntensityDataError(e.what());
  }
}

template <class T>
double realOf(T v) {
  return double(v);
}
template <class T>
double realOf(std::complex<T> v) {
  return double(v.real());
}

// Calls `f` with the typed pixel pointer of `a` (native order).
template <class F>
void visitPixels(const NdArray& a, F&& f) {
  // The type is chosen once per call, so the pixel loops inside f run on a plain typed pointer. f
  // must compile for each type listed, hence the generic lambdas and realOf.
  switch (a.dtype) {
    case DType::Bool: f(a.as<bool>()); break;
    case DType::Int8: f(a.as<int8_t>()); break;
    case DType::UInt8: f(a.as<uint8_t>()); break;
    case DType::Int16: f(a.as<int16_t>()); break;
    case DType::UInt16: f(a.as<uint16_t>()); break;
    case DType::Int32: f(a.as<int32_t>()); break;
    case DType::UInt32: f(a.as<uint32_t>()); break;
    case DType::Int64: f(a.as<int64_t>()); break;
    case DType::UInt64: f(a.as<uint64_t>()); break;
    case DType::Float32: f(a.as<float>()); break;
    case DType::Float64: f(a.as<double>()); break;
    case DType::Complex64: f(a.as<std::complex<float>>()); break;
    case DType::Complex128: f(a.as<std::complex<double>>()); break;
  }
}

// Rows [y0, y1) and columns [x0, x1) of the image, clipped to it.
struct Block {
  int64_t y0 = 0, y1 = 0, x0 = 0, x1 = 0;
  int64_t pixels() const { return std::max<int64_t>(0, y1 - y0) * std::max<int64_t>(0, x1 - x0); }
};

Block clipped(int64_t y0, int64_t y1, int64_t x0, int64_t x1, int64_t ny, int64_t nx) {
  return {std::clamp<int64_t>(y0, 0, ny), std::clamp<int64_t>(y1, 0, ny), std::clamp<int64_t>(x0, 0, nx),
          std::clamp<int64_t>(x1, 0, nx)};
}

// Sum over `block` of plane `z`, each pixel less `offset`.
double blockSum(const Stack& s, int64_t z, const Block& b, double offset = 0) {
  // Nothing is bounds-checked here: z must be below nz and the block already clipped.
  double sum = 0;
  visitPixels(s.data, [&](const auto* p) {
    const auto* plane = p + z * s.ny * s.nx;
    for (int64_t y = b.y0; y < b.y1; ++y)
      for (int64_t x = b.x0; x < b.x1; ++x) sum += realOf(plane[y * s.nx + x]) - offset;
  });
  return sum;
}

// Mean of `block` over every plane; NaN for an empty block.
double blockMean(const Stack& s, const Block& b) {
  if (b.pixels() == 0 || s.nz == 0) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0;
  for (int64_t z = 0; z < s.nz; ++z) sum += blockSum(s, z, b);
  return sum / double(b.pixels() * s.nz);
}

// The background: the smallest mean of the four corner blocks, each a tenth of the image's
// height by a tenth of its width (at least one pixel), over all planes.
double backgroundOf(const Stack& s) {
  const int64_t a = std::max<int64_t>(1, s.ny / 10);
  const int64_t b = std::max<int64_t>(1, s.nx / 10);
  const Block corners[] = {
      clipped(0, a, 0, b, s.ny, s.nx),
      clipped(s.ny - a, s.ny, 0, b, s.ny, s.nx),
      clipped(s.ny - a, s.ny, s.nx - b, s.nx, s.ny, s.nx),
      clipped(0, a, s.nx - b, s.nx, s.ny, s.nx),
  };
  double lowest = std::numeric_limits<double>::infinity();
  // lowest must stay the first argument: a NaN mean then compares false and is passed over.
  for (const Block& c : corners) lowest = std::min(lowest, blockMean(s, c));
  return lowest;
}

// Per Z step, the mean over its phases of each plane's mean over `block`; shifted to a minimum of
// zero and scaled so that its maximum is `top` (left at zero when it is flat).
std::vector<double> beadCurve(const Stack& s, const Block& block, int phases, int steps, double top) {
  std::vector<double> curve(size_t(steps), 0.0);
  if (block.pixels() == 0) return curve;
  for (int step = 0; step < steps; ++step) {
    double sum = 0;
    for (int j = 0; j < phases; ++j) sum += blockSum(s, int64_t(step) * phases + j, block) / double(block.pixels());
    curve[size_t(step)] = sum / phases;
  }
  const auto [lo, hi] = std::minmax_element(curve.begin(), curve.end());
  // Copied out because lo and hi point into the curve that the next loop overwrites. Means of 10,
  // 30 and 20 with a top of 6 become 0, 6 and 3.
  const double low = *lo, span = *hi - *lo;
  for (double& v : curve) v = span > 0 ? (v - low) / span * top : 0.0;
  return curve;
}

}  // namespace

std::vector<std::vector<float>> separationMatrix(int phases) {
  if (phases < 1) throw std::invalid_argument(fmt::format("{} phases: at least one is needed", phases));
  std::vector<std::vector<float>> m(size_t(phases), std::vector<float>(size_t(phases), 0.0f));
  const double phi = 2 * std::numbers::pi / phases;
  for (int j = 0; j < phases; ++j) m[0][size_t(j)] = float(1.0 / phases);
  // Rows 2k-1 and 2k hold the cosine and sine of order k, scaled so that b*cos(j*k*phi) yields b
  // in the cosine row. Three phases give the cosine row 2/3, -1/3, -1/3. With an even count the
  // last row stays zero: 4 phases stop at k = 1, which fills rows 1 and 2.
  for (int k = 1; k <= (phases + 1) / 2 - 1; ++k)
    for (int j = 0; j < phases; ++j) {
      m[size_t(2 * k - 1)][size_t(j)] = float(2 * std::cos(j * k * phi) / phases);
      m[size_t(2 * k)][size_t(j)] = float(2 * std::sin(j * k * phi) / phases);
    }
  return m;
}

// Order k needs matrix rows up to 2k, so before the clamp 3 or 4 phases reach order 1 and 5 reach
// order 2.
int separableOrder(int phases) { return std::clamp((phases - 1) / 2, 0, INTENSITY_MAX_ORDER); }

std::string unseparatedOrdersNote(int phases) {
  const int top = separableOrder(phases);
  if (top >= INTENSITY_MAX_ORDER) return {};
  if (top == 1)
    return fmt::format("{} phases: order 2 not separated (it needs at least 5 phases).", phases);
  return fmt::format("{} phase{}: orders 1 and 2 not separated (order 1 needs at least 3 phases, order 2 at least 5).",
                     phases, phases == 1 ? "" : "s");
}

void IntensityProfiler::setDataSource(const std::filesystem::path& path) {
  // Opened first: if this throws, the former source and its results stay as they were.
  Stack s = openStack(path);
  source_ = path;
  nx_ = s.nx;
  ny_ = s.ny;
  nz_ = s.nz;
  zDelta_ = s.zDelta;
  projection_ = FloatPlane();
  projected_ = false;
  centre_.reset();
  results_.reset();
  // Replaces a width set earlier, so setHalfWidth has to come after setDataSource.
  halfWidth_ = int(std::min(ny_, nx_) / 10);
}

void IntensityProfiler::setHalfWidth(int value) {
  // Zero is allowed: calculateInstensity then takes a tenth of the smaller side.
  if (value < 0) throw std::invalid_argument(fmt::format("box half width {} is negative", value));
  halfWidth_ = value;
}

void IntensityProfiler::setPhases(int n) {
  if (n < 1) throw std::invalid_argument(fmt::format("{} phases: at least one is needed", n));
  phases_ = n;
}

std::optional<std::string> IntensityProfiler::stackProblem() const {
  if (!source_) return std::nullopt;
  // With 5 phases, 32 planes fail here (remainder 2), 5 planes fail below with one step, and 30
  // pass with six. Having two steps also keeps calculateInstensity from taking the maximum of an
  // empty range.
  if (nz_ % phases_ != 0)
    return fmt::format("Not a SIM bead stack: {} planes are not a multiple of {} phases.", nz_, phases_);
  if (nz_ / phases_ < 2)
    return fmt::format("Not a SIM bead stack: {} plane{} hold{} fewer than two Z steps of {} phase{}.", nz_,
                       nz_ == 1 ? "" : "s", nz_ == 1 ? "s" : "", phases_, phases_ == 1 ? "" : "s");
  return std::nullopt;
}

// Computed once per source and kept. The reference is to a member, whose content setDataSource
// replaces.
const FloatPlane& IntensityProfiler::getProjection() {
  if (!source_ || projected_) return projection_;
  Stack s = openStack(*source_);
  // At most 100 planes each side of the middle: 30 planes give dz 10 and the range 5 to 25, 1000
  // planes give 400 to 600.
  const int64_t dz = std::min<int64_t>(100, s.nz / 3);
  // At least the middle plane: stacks of fewer than three planes still show an image.
  const int64_t lo = std::max<int64_t>(0, s.nz / 2 - dz);
  const int64_t hi = std::min<int64_t>(s.nz, std::max(s.nz / 2 + dz, s.nz / 2 + 1));
  std::vector<double> sum(size_t(s.ny * s.nx), 0.0);
  visitPixels(s.data, [&](const auto* p) {
    for (int64_t z = lo; z < hi; ++z) {
      const auto* plane = p + z * s.ny * s.nx;
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += realOf(plane[i]);
    }
  });
  FloatPlane out(s.ny, s.nx);
  const double count = double(std::max<int64_t>(1, hi - lo));
  for (size_t i = 0; i < sum.size(); ++i) out.values[i] = float(sum[i] / count);
  projection_ = std::move(out);
  projected_ = true;
  return projection_;
}

bool IntensityProfiler::guessBeadCentre(bool refine) {
  if (!source_) return false;
  Stack s = openStack(*source_);
  Block block;
  // Without a centre, refine has no effect. The first guess searches the middle quarter of each
  // side, such as columns 192 to 320 of 512; refining searches 24 by 24 pixels around the present
  // centre.
  if (!centre_ || !refine)
    block = {3 * s.ny / 8, 5 * s.ny / 8, 3 * s.nx / 8, 5 * s.nx / 8};
  else
    block = clipped(centre_->y - 12, centre_->y + 12, centre_->x - 12, centre_->x + 12, s.ny, s.nx);
  if (block.pixels() == 0 || s.nz == 0) return false;
  // The first brightest pixel in (z, y, x) order; translated back by the block's own origin.
  double best = -std::numeric_limits<double>::infinity();
  BeadCentre found{int(block.x0), int(block.y0)};
  visitPixels(s.data, [&](const auto* p) {
    for (int64_t z = 0; z < s.nz; ++z) {
      const auto* plane = p + z * s.ny * s.nx;
      for (int64_t y = block.y0; y < block.y1; ++y)
        for (int64_t x = block.x0; x < block.x1; ++x)
          if (double v = realOf(plane[y * s.nx + x]); v > best) {
            best = v;
            found = {int(x), int(y)};
          }
    }
  });
  centre_ = found;
  return true;
}

bool IntensityProfiler::calculateInstensity() {
  if (!source_) return false;
  if (auto problem = stackProblem()) throw NotABeadStack(*problem);
  if (!centre_) guessBeadCentre(false);
  Stack s = openStack(*source_);
  // stackProblem checked the sizes recorded earlier, but the file has just been reopened; other
  // sizes would make the plane arithmetic below pick the wrong pixels.
  if (s.nz != nz_ || s.nx != nx_ || s.ny != ny_)
    throw IntensityDataError(fmt::format("{}: the file changed since it was opened", source_->string()));
  const int n = phases_;
  const int steps = int(s.nz / n);
  const int w = halfWidth_ == 0 ? int(std::min(s.nx / 10, s.ny / 10)) : halfWidth_;
  const BeadCentre c = *centre_;

  // Half-open, so a w of 10 covers 20 rows and 20 columns, c - 10 to c + 9. The 64-bit sums keep a
  // large half width from overflowing int.
  const Block subset = clipped(int64_t(c.y) - w, int64_t(c.y) + w, int64_t(c.x) - w, int64_t(c.x) + w, s.ny, s.nx);
  const double background = backgroundOf(s);
  // Background-free sums, regrouped as (phases x Z steps).
  std::vector<std::vector<float>> sums(size_t(n), std::vector<float>(size_t(steps), 0.0f));
  // With 5 phases, step 2 and phase 3 read plane 2 * 5 + 3 = 13, counted from zero.
  for (int step = 0; step < steps; ++step)
    for (int j = 0; j < n; ++j)
      sums[size_t(j)][size_t(step)] = float(blockSum(s, int64_t(step) * n + j, subset, background));

  // Built apart and moved into results_ at the end, so an exception on the way leaves the previous
  // results whole.
  IntensityResults r;
  r.zSteps = steps;
  r.phases = n;
  const auto matrix = separationMatrix(n);
  r.sep.assign(size_t(n), std::vector<float>(size_t(steps), 0.0f));
  for (int row = 0; row < n; ++row)
    for (int step = 0; step < steps; ++step) {
      double v = 0;
      for (int j = 0; j < n; ++j) v += double(matrix[size_t(row)][size_t(j)]) * sums[size_t(j)][size_t(step)];
      r.sep[size_t(row)][size_t(step)] = float(v);
    }

  const int orders = separableOrder(n);
  r.mag.assign(size_t(orders) + 1, std::vector<double>(size_t(steps), 0.0));
  r.phi.assign(size_t(orders) + 1, std::vector<double>(size_t(steps), 0.0));
  for (int step = 0; step < steps; ++step) {
    // Order 0 is the mean over the phases; its sign is kept and its phi stays 0.
    r.mag[0][size_t(step)] = r.sep[0][size_t(step)];
    for (int k = 1; k <= orders; ++k) {
      // The cosine and sine rows act as real and imaginary parts: for sums of the form a +
      // b*cos(j*phi - t), with b positive, order 1 has magnitude b and phase t. Index 2k stays
      // inside sep because separableOrder gives at most (n - 1) / 2.
      const double re = r.sep[size_t(2 * k - 1)][size_t(step)];
      const double im = r.sep[size_t(2 * k)][size_t(step)];
      r.mag[size_t(k)][size_t(step)] = std::hypot(re, im);
      r.phi[size_t(k)][size_t(step)] = std::atan2(im, re);
    }
  }

  // The bead curves are scaled to the first order; with no first order, to the zeroth.
  const auto& reference = r.mag[orders >= 1 ? 1 : 0];
  const double top = *std::max_element(reference.begin(), reference.end());
  // Both curves use raw pixels: beadCurve subtracts the minimum, so removing a constant background
  // first would change nothing. The average covers 4 by 4 pixels, the peak only the centre pixel.
  r.avg = beadCurve(s, clipped(int64_t(c.y) - 2, int64_t(c.y) + 2, int64_t(c.x) - 2, int64_t(c.x) + 2, s.ny, s.nx),
                    n, steps, top);
  r.peak = beadCurve(s, clipped(c.y, int64_t(c.y) + 1, c.x, int64_t(c.x) + 1, s.ny, s.nx), n, steps, top);
  results_ = std::move(r);
  return true;
}

std::vector<ProfileLine> profileLines(const IntensityResults& results, double zDelta) {
  const double step = zDelta == 0 ? 1.0 : zDelta;
  auto line = [&](std::string label, std::string colour, bool dotted, const std::vector<double>& values) {
    ProfileLine l{std::move(label), std::move(colour), dotted, {}, {}};
    // Step 0 is left out of every line, so with a spacing of 0.125 the xs run 0.125, 0.25 and on.
    for (size_t i = 1; i < values.size(); ++i) {
      l.xs.push_back(double(i) * step);
      l.ys.push_back(values[i]);
    }
    return l;
  };
  std::vector<ProfileLine> lines;
  lines.push_back(line("peak", "red", false, results.peak));
  lines.push_back(line("bead average", "red", true, results.avg));
  if (results.separatedOrders() >= 1) lines.push_back(line("first order", "green", false, results.mag[1]));
  if (results.separatedOrders() >= 2) lines.push_back(line("second order", "blue", false, results.mag[2]));
  return lines;
}

// Must test the same condition as profileLines, which counts in slices when the spacing is zero.
std::string profileXLabel(double zDelta) { return zDelta == 0 ? "Z slice" : "Z"; }

}  // namespace vantrel
