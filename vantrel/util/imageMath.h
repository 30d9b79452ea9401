#pragma once
// The arithmetic behind the image views, free of any toolkit so that it is tested without a
// display: data range, the 64-bin smoothed histogram, the contrast window the shader applies,
// the mapping between window pixels, view coordinates and image indices, wheel zoom and the
// shifted log-magnitude Fourier view.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/util/ndarray.h"

namespace vantrel::imageMath {

inline constexpr int HISTOGRAM_BINS = 64;
inline constexpr int HISTOGRAM_SHIFTS = 4;
// A data range below this counts as 1, so a constant image still normalises.
inline constexpr double MIN_RANGE = 1e-06;
inline constexpr double MIN_ZOOM = 0.001;

// Rows and columns of a two-dimensional image (the last two axes of `a`).
std::pair<int64_t, int64_t> imageSize(const NdArray& a);

// Every element as a double, native order; complex elements give their real part.
std::vector<double> toDoubles(const NdArray& a);

// Element `index` (row-major) as a double; complex elements give their real part.
double valueAt(const NdArray& a, size_t index);

// Minimum and maximum of the finite values (0 and 0 when there is none).
struct Range {
  double min = 0;
  double max = 0;
};
Range dataRange(const NdArray& a);
// max - min, or 1 when that is below MIN_RANGE.
double rangeOrOne(const Range& r);

// The 64-bin average-shifted histogram with 4 shifts: for each shift s in 0, h/4, 2h/4, 3h/4 a
// value x counts in the first bin k with x <= bins[k] + s (none past the last edge). Non-finite
// values are left out. 8- and 16-bit integer images are counted in one pass into a table of
// every possible value, which is then mapped to the bins.
struct Histogram {
  Range range;
  std::array<double, HISTOGRAM_BINS> bins{};
  std::array<double, HISTOGRAM_BINS> counts{};
  double binWidth() const { return (range.max - range.min) / (HISTOGRAM_BINS - 1); }
};
Histogram computeHistogram(const NdArray& a);

// Texel values (x - dmin) / dptp as floats, row-major; non-finite values become 0 (NaN, -inf)
// or 1 (+inf) so that nothing undefined reaches the card.
void normalise(const NdArray& a, double dmin, double dptp, float* out);

// The contrast window as the fragment shader applies it to a texel t in 0..1:
// lum = clamp(offset + t / scale, 0, 1). Equal black and white points give scale 0, where the
// shader switches to a step at `blackTexel` (at or above it: white), so the image stays flat
// and defined instead of dividing by zero.
struct Contrast {
  double scale = 1;
  double offset = 0;
  double blackTexel = 0;
};
Contrast contrastFor(double dmin, double dptp, double vmin, double vmax);
// The same computation the shader does, for tests and the bench.
double luminance(const Contrast& c, double texel);

// Zoom and pan of one view, with the window size; the image area is the window less the
// histogram strip at its bottom.
struct ViewTransform {
  double zoom = 1.0;
  double panX = 0;
  double panY = 0;
  int width = 1;        // canvas width
  int height = 1;       // canvas height
  int stripHeight = 40; // histogram strip below the image area

  int imageAreaHeight() const { return height - stripHeight; }
  // Window pixels (y downwards, from the canvas's top) to view coordinates.
  std::pair<double, double> canvasToGl(double x, double y) const;
  // Where view coordinates land in window pixels (the inverse of canvasToGl).
  std::pair<double, double> glToCanvas(double glx, double gly) const;
  // Wheel zoom about the mouse at (x, y); rotation in wheel units (120 a notch). Ignored when
  // rotation is 0 or the mouse lies outside the canvas.
  void wheelZoom(int rotation, double x, double y);
  // Dragging the image by dx rightwards and dy upwards window pixels.
  void panBy(double dx, double dy);
};

// Half extents of the drawn image: the longer side spans -1..+1, the aspect ratio is kept.
std::pair<double, double> imageHalfExtents(int64_t rows, int64_t cols);

// View coordinates to (row, column), row 0 at the image's top edge, as drawn. Indices outside
// the image come back as they are (negative or past the end).
std::pair<int64_t, int64_t> glToIndices(double glx, double gly, int64_t rows, int64_t cols);

// Where a double click sends the stage: the clicked pixel comes to the image centre. Right of the
// centre lowers X, above it (a smaller row) raises Y. Indices are (row, column).
std::pair<double, double> clickMoveTarget(double recordedX, double recordedY, std::pair<int64_t, int64_t> centre,
                                          std::pair<int64_t, int64_t> clicked, double pixelSize);

// The histogram's drawn range and mapping between data values and its -1..+1 axis.
struct HistogramAxis {
  double lbound = 0;
  double ubound = 1;
  static HistogramAxis forData(const Histogram& h, double lthresh, double uthresh);
  double dataToGl(double v) const;
  double glToData(double g) const;
};

// The text line under the histogram: "%d [%-10d %10d] %d", each value truncated towards zero.
std::string statusLine(double dmin, double lthresh, double uthresh, double dmax);

// Natural log of the magnitude of the 2-D DFT, zero frequency moved to (rows/2, cols/2).
// A zero magnitude gives -infinity, which dataRange and normalise leave out.
std::shared_ptr<NdArray> fftLogMagnitude(const NdArray& image);

}  // namespace vantrel::imageMath
