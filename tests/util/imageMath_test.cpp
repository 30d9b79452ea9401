/*
 * Checks image statistics, contrast, view geometry and the Fourier magnitude against numbers
 * worked by hand or recomputed by a slow direct formula. Small arrays come from one helper and
 * pass through range, texel scaling and contrast as separate stages. The geometry tests chain
 * canvas positions, view coordinates and row/column indices, so a flipped axis in one of them
 * shows up in the next. Comparisons are exact where the arithmetic is, with a tolerance where
 * rounding or a first-order update enters.
 */
#include "vantrel/util/imageMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

namespace vantrel::imageMath {
namespace {

// The bytes are copied as they are, in row-major order, so T must have the element size of t and
// values must hold no more than rows * cols elements. The caller keeps both rules.
template <class T>
std::shared_ptr<NdArray> makeImage(DType t, int64_t rows, int64_t cols, const std::vector<T>& values) {
  std::byte* raw = nullptr;
  auto a = NdArray::zeros(t, {rows, cols}, &raw);
  std::memcpy(raw, values.data(), values.size() * sizeof(T));
  return a;
}

// The histogram straight from its definition: for each shift, the first edge at or above x.
std::array<double, HISTOGRAM_BINS> referenceCounts(const std::vector<double>& values, const Histogram& h) {
  std::array<double, HISTOGRAM_BINS> counts{};
  // The edges include both ends of the range, so there is one gap fewer than there are bins: a
  // range of 630 over 64 edges gives a step of 10.
  double step = (h.range.max - h.range.min) / (HISTOGRAM_BINS - 1);
  for (double x : values) {
    // Without this test -infinity would lie below the first edge and be counted in bin 0 under
    // every shift.
    if (!std::isfinite(x)) continue;
    for (int s = 0; s < HISTOGRAM_SHIFTS; ++s)
      for (int k = 0; k < HISTOGRAM_BINS; ++k)
        if (x <= h.bins[k] + s * step / HISTOGRAM_SHIFTS) {
          // Stopping at the first edge that fits keeps a value to one count per shift.
          counts[k] += 1;
          break;
        }
  }
  return counts;
}

TEST(ImageMathHistogram, CountingTableAndGenericPathMatchTheDefinition) {
  // A fixed seed gives the same image on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::normal_distribution<double> sky(1000, 20);
  std::vector<uint16_t> u16(97 * 61);
  for (auto& v : u16) v = static_cast<uint16_t>(std::clamp(sky(rng), 0.0, 65535.0));
  u16[5] = 65535;  // a hot pixel stretches the range
  std::vector<double> asDouble(u16.begin(), u16.end());
  std::vector<float> asFloat(u16.begin(), u16.end());
  asFloat[7] = std::numeric_limits<float>::quiet_NaN();  // left out, not counted anywhere
  asFloat[8] = -std::numeric_limits<float>::infinity();

  Histogram fromTable = computeHistogram(*makeImage(DType::UInt16, 97, 61, u16));
  EXPECT_EQ(fromTable.range.min, *std::min_element(u16.begin(), u16.end()));
  EXPECT_EQ(fromTable.range.max, 65535);
  EXPECT_EQ(fromTable.bins.front(), fromTable.range.min);
  EXPECT_EQ(fromTable.bins.back(), 65535);
  EXPECT_EQ(fromTable.counts, referenceCounts(asDouble, fromTable));

  // The same numbers in a wider type must give identical counts, whichever path computes them.
  Histogram fromDoubles = computeHistogram(*makeImage(DType::Float64, 97, 61, asDouble));
  EXPECT_EQ(fromDoubles.counts, fromTable.counts);

  Histogram fromFloats = computeHistogram(*makeImage(DType::Float32, 97, 61, asFloat));
  std::vector<double> floatValues(asFloat.begin(), asFloat.end());
  EXPECT_EQ(fromFloats.counts, referenceCounts(floatValues, fromFloats));
  double total = 0;
  for (double c : fromFloats.counts) total += c;
  // An upper bound, not an equality: each finite pixel adds at most one per shift, four in all,
  // and the two non-finite ones add nothing. Rounding of the last edge may leave out the maximum.
  EXPECT_LE(total, 4.0 * (u16.size() - 2));
}

TEST(ImageMathHistogram, SignedAndConstantImages) {
  // The element type is spelled out because T cannot be deduced from a braced list. With four
  // shifts, the two pixels at -300 make 8 counts and the single ones 4 each.
  Histogram signedH = computeHistogram(*makeImage<int16_t>(DType::Int16, 1, 4, {-300, -300, 0, 330}));
  EXPECT_EQ(signedH.range.min, -300);
  EXPECT_EQ(signedH.range.max, 330);
  // Edges are -300 + 10k: -300 lands in bin 0, 0 in bin 30 and 330 in bin 63 under every shift.
  EXPECT_EQ(signedH.counts[0], 8);
  EXPECT_EQ(signedH.counts[63], 4);
  EXPECT_EQ(signedH.counts[30], 4);

  Histogram flat = computeHistogram(*makeImage<uint16_t>(DType::UInt16, 2, 2, {42, 42, 42, 42}));
  EXPECT_EQ(flat.range.min, 42);
  EXPECT_EQ(flat.range.max, 42);
  // Four equal pixels times four shifts, all in the first bin although the range has no width.
  EXPECT_EQ(flat.counts[0], 16);
}

TEST(ImageMathRange, FiniteValuesOnlyAndATinyRangeCountsAsOne) {
  float inf = std::numeric_limits<float>::infinity();
  Range r = dataRange(*makeImage<float>(DType::Float32, 1, 4, {-inf, 2.5f, -1.0f, inf}));
  EXPECT_EQ(r.min, -1.0);
  EXPECT_EQ(r.max, 2.5);
  EXPECT_EQ(rangeOrOne(r), 3.5);
  // A width of 1e-7 is replaced by 1, so that dividing by it cannot blow up rounding noise. The
  // ordinary range above gives 2.5 - (-1) = 3.5.
  EXPECT_EQ(rangeOrOne(Range{5, 5 + 1e-7}), 1.0);
  // With no finite value at all the range falls back to 0..0 instead of staying infinite.
  Range none = dataRange(*makeImage<float>(DType::Float32, 1, 2, {-inf, -inf}));
  EXPECT_EQ(none.min, 0);
  EXPECT_EQ(none.max, 0);
}

TEST(ImageMathNormalise, TexelsInUnitRangeAndNonFiniteClamped) {
  std::vector<float> out(4);
  // The arguments after the image are the minimum and the width, not the maximum: (600 - 100) /
  // 1000 = 0.5.
  normalise(*makeImage<uint16_t>(DType::UInt16, 2, 2, {100, 600, 1100, 100}), 100, 1000, out.data());
  EXPECT_EQ(out, (std::vector<float>{0.f, 0.5f, 1.f, 0.f}));
  double inf = std::numeric_limits<double>::infinity();
  normalise(*makeImage<double>(DType::Float64, 2, 2, {-inf, std::nan(""), inf, 3.0}), 1, 4, out.data());
  EXPECT_EQ(out, (std::vector<float>{0.f, 0.f, 1.f, 0.5f}));
}

TEST(ImageMathContrast, ShaderWindowEqualsTheLinearWindowInDataUnits) {
  struct Case {
    double dmin, dptp, vmin, vmax;
  };
  // In turn: a window inside the data, the same window inverted so that low values are bright, a
  // window wider than the data, and negative data.
  for (Case c : {Case{100, 1000, 300, 800}, Case{100, 1000, 800, 300}, Case{0, 1, -5, 20}, Case{-50, 10, -48, -45}}) {
    Contrast k = contrastFor(c.dmin, c.dptp, c.vmin, c.vmax);
    // Seventeen samples with both ends included. The steps (62.5, 0.0625 and 0.625) are exact in
    // binary, so the last sample is not lost to rounding.
    for (double x = c.dmin; x <= c.dmin + c.dptp; x += c.dptp / 16) {
      double expected = std::clamp((x - c.vmin) / (c.vmax - c.vmin), 0.0, 1.0);
      EXPECT_NEAR(luminance(k, (x - c.dmin) / c.dptp), expected, 1e-12)
          << "window " << c.vmin << ".." << c.vmax << " at " << x;
    }
  }
}

TEST(ImageMathContrast, EqualBlackAndWhitePointsGiveADefinedStep) {
  // A constant image after autoscale: both points on its only value, range counted as 1.
  Contrast k = contrastFor(42, 1, 42, 42);
  EXPECT_EQ(k.scale, 0);
  EXPECT_TRUE(std::isfinite(k.offset));
  EXPECT_EQ(luminance(k, 0.0), 1.0);  // the whole image one flat level

  // The step sits at 50 / 100 = 0.5 of the range, and the value exactly on it already counts as
  // white.
  Contrast mid = contrastFor(0, 100, 50, 50);
  EXPECT_EQ(luminance(mid, 0.49), 0.0);
  EXPECT_EQ(luminance(mid, 0.5), 1.0);
  EXPECT_EQ(luminance(mid, 0.9), 1.0);
}

TEST(ImageMathView, CanvasAndViewCoordinatesAreInverse) {
  ViewTransform v{.zoom = 2.5, .panX = 0.2, .panY = -0.3, .width = 512, .height = 552};
  for (auto [x, y] : {std::pair{0.0, 0.0}, {511.0, 511.0}, {100.0, 400.0}}) {
    auto [gx, gy] = v.canvasToGl(x, y);
    auto [cx, cy] = v.glToCanvas(gx, gy);
    EXPECT_NEAR(cx, x, 1e-9);
    EXPECT_NEAR(cy, y, 1e-9);
  }
  // The window is 40 pixels taller than the 512-pixel square that spans -1..1, so the centre lies
  // at y = 256 and not at half the height.
  ViewTransform plain{.width = 512, .height = 552};
  auto [cx, cy] = plain.canvasToGl(256, 256);
  EXPECT_NEAR(cx, 0, 1e-12);
  EXPECT_NEAR(cy, 0, 1e-12);
  auto [lx, ty] = plain.canvasToGl(0, 0);
  EXPECT_EQ(lx, -1);
  EXPECT_EQ(ty, 1);
}

TEST(ImageMathView, WheelZoomKeepsThePointUnderTheMouseAndStopsAtTheMinimum) {
  ViewTransform v{.width = 512, .height = 552};
  auto before = v.canvasToGl(400, 100);
  v.wheelZoom(120, 400, 100);
  EXPECT_DOUBLE_EQ(v.zoom, 1.12);
  auto after = v.canvasToGl(400, 100);
  // The update is first order: the point drifts by factor^2 / (1 + factor) of its distance.
  double drift = 0.12 * 0.12 / 1.12;
  EXPECT_NEAR(after.first, before.first, drift * std::abs(before.first) + 1e-12);
  EXPECT_NEAR(after.second, before.second, drift * std::abs(before.second) + 1e-12);
  // The drift is real, so the point must not come back exactly where it was. Here it is 0.0144 /
  // 1.12, about 0.0129 of the distance.
  EXPECT_NE(after.first, before.first);

  ViewTransform ignored = v;
  // A wheel step of 0 and a mouse position left of the canvas both leave the zoom alone.
  ignored.wheelZoom(0, 400, 100);
  ignored.wheelZoom(120, -3, 100);
  EXPECT_EQ(ignored.zoom, v.zoom);

  ViewTransform small{.zoom = 0.0011, .width = 512, .height = 552};
  small.wheelZoom(-500, 256, 256);
  EXPECT_DOUBLE_EQ(small.zoom, MIN_ZOOM);
  // Already at the minimum, a further step out changes nothing.
  small.wheelZoom(-120, 256, 256);
  EXPECT_DOUBLE_EQ(small.zoom, MIN_ZOOM);
}

TEST(ImageMathView, DragPansByWindowPixels) {
  ViewTransform v{.zoom = 2, .width = 512, .height = 552};
  v.panBy(64, -138);
  // Two view units span the window and the zoom divides the shift: 2 * 64 / (512 * 2) = 0.125.
  // Vertically the full height of 552 counts, which gives -0.25.
  EXPECT_DOUBLE_EQ(v.panX, 2 * 64.0 / (512 * 2));
  EXPECT_DOUBLE_EQ(v.panY, 2 * -138.0 / (552 * 2));
}

TEST(ImageMathIndices, RowZeroAtTheTopAndTheAspectRatioKept) {
  // 256 rows x 512 columns: the image spans y -0.5..0.5.
  EXPECT_EQ(glToIndices(0, 0, 256, 512), (std::pair<int64_t, int64_t>{128, 256}));
  // The 1e-9 steps just inside the corner, because a point on the border itself could round to
  // either side.
  EXPECT_EQ(glToIndices(-1 + 1e-9, 0.5 - 1e-9, 256, 512), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_EQ(glToIndices(1 - 1e-9, -0.5 + 1e-9, 256, 512), (std::pair<int64_t, int64_t>{255, 511}));
  // Above the image: a negative row, which callers treat as outside.
  EXPECT_LT(glToIndices(0, 0.6, 256, 512).first, 0);
  // Ten columns right of and five rows above the centre.
  double px = 2.0 / 512;
  // The half pixels aim at pixel centres: column 256 + 10 = 266, and row 128 - 4.5 = 123.5,
  // rounded down to 123.
  EXPECT_EQ(glToIndices(10.5 * px, 4.5 * px, 256, 512), (std::pair<int64_t, int64_t>{123, 266}));
  // Through a view: the top-left pixel of a square image under the window's top-left corner.
  ViewTransform v{.width = 512, .height = 552};
  auto [gx, gy] = v.canvasToGl(0.5, 0.5);
  EXPECT_EQ(glToIndices(gx, gy, 64, 64), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST(ImageMathIndices, DoubleClickBringsTheClickedPixelToTheCentre) {
  // 256 x 512 image, 0.1 um pixels, click 10 columns right of and 5 rows above the centre.
  auto centre = glToIndices(0, 0, 256, 512);
  double px = 2.0 / 512;
  auto clicked = glToIndices(10.5 * px, 4.5 * px, 256, 512);
  EXPECT_EQ(clicked, (std::pair<int64_t, int64_t>{123, 266}));
  // The click is 10 columns and -5 rows from the centre. Both offsets are subtracted after scaling
  // by 0.1: x = 100 - 1, y = 200 + 0.5.
  auto [x, y] = clickMoveTarget(100, 200, centre, clicked, 0.1);
  EXPECT_NEAR(x, 100 - 1.0, 1e-12);
  EXPECT_NEAR(y, 200 + 0.5, 1e-12);
}

TEST(ImageMathHistogramAxis, RangeCoversDataAndThresholdsWithABinOfMargin) {
  // 630 over 63 gaps makes a bin of 10, the margin seen on each side below: 0 - 10 and 630 + 10,
  // or the thresholds -200 - 10 and 1000 + 10 when they lie further out.
  Histogram h = computeHistogram(*makeImage<uint16_t>(DType::UInt16, 1, 2, {0, 630}));
  HistogramAxis inside = HistogramAxis::forData(h, 100, 500);
  EXPECT_EQ(inside.lbound, -10);
  EXPECT_EQ(inside.ubound, 640);
  HistogramAxis outside = HistogramAxis::forData(h, -200, 1000);
  EXPECT_EQ(outside.lbound, -210);
  EXPECT_EQ(outside.ubound, 1010);
  EXPECT_DOUBLE_EQ(outside.glToData(outside.dataToGl(333)), 333);
  EXPECT_EQ(outside.dataToGl(-210), -1);
}

TEST(ImageMathText, StatusLineTruncatesAndAligns) {
  // "150" padded to ten, one space, "3000" right-aligned in ten.
  EXPECT_EQ(statusLine(100, 150.7, 3000, 4095), "100 [150" + std::string(7 + 1 + 6, ' ') + "3000] 4095");
  // Truncation goes toward zero and drops the sign of -0.2, a number wider than ten characters is
  // not cut, and NaN prints as 0.
  EXPECT_EQ(statusLine(-1.7, -0.2, 12345678901.0, std::nan("")), "-1 [0" + std::string(9 + 1, ' ') + "12345678901] 0");
}

TEST(ImageMathFourier, MatchesADirectTransformWithZeroFrequencyAtTheCentre) {
  // One odd and one even side, since the centring shift differs between them and a square even
  // image would hide a mistake.
  const int64_t rows = 5, cols = 6;
  std::vector<double> values(rows * cols);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (auto& v : values) v = u(rng);
  auto out = fftLogMagnitude(*makeImage(DType::Float64, rows, cols, values));
  ASSERT_EQ(out->shape, (std::vector<int64_t>{rows, cols}));
  const double* got = out->as<double>();
  for (int64_t kr = 0; kr < rows; ++kr)
    for (int64_t kc = 0; kc < cols; ++kc) {
      std::complex<double> sum = 0;
      for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c)
          sum += values[r * cols + c] *
                 std::polar(1.0, -2 * std::numbers::pi * (double(kr * r) / rows + double(kc * c) / cols));
      // Rounds the half down, so the zero frequency lands at row 2, column 3. Frequency row 4,
      // which is -1, goes to (4 + 2) % 5 = 1, just above the centre.
      int64_t sr = (kr + rows / 2) % rows, sc = (kc + cols / 2) % cols;
      EXPECT_NEAR(got[sr * cols + sc], std::log(std::abs(sum)), 1e-9) << kr << "," << kc;
    }
}

TEST(ImageMathFourier, ConstantImageGivesMinusInfinityOffCentreThatDisplaysFlat) {
  auto out = fftLogMagnitude(*makeImage<uint16_t>(DType::UInt16, 4, 6, std::vector<uint16_t>(24, 1)));
  const double* v = out->as<double>();
  // The zero frequency is the plain sum, 24 ones, at row 2, column 3 of the 4 x 6 result.
  EXPECT_NEAR(v[2 * 6 + 3], std::log(24.0), 1e-12);
  EXPECT_TRUE(std::isinf(v[0]) && v[0] < 0);
  // Only the finite value counts for the range; the -infinity texels come out as 0.
  Range r = dataRange(*out);
  EXPECT_NEAR(r.min, std::log(24.0), 1e-12);
  std::vector<float> texels(24);
  // A single finite value makes a range of no width, which rangeOrOne turns into 1. That texel
  // then becomes (log 24 - log 24) / 1 = 0 rather than 0 / 0.
  normalise(*out, r.min, rangeOrOne(r), texels.data());
  for (float t : texels) EXPECT_EQ(t, 0.f);
}

}  // namespace
}  // namespace vantrel::imageMath
