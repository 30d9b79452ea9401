/*
 * Computes what an image view needs from raw pixels and mouse positions. Pixel functions read
 * their elements through forEachValue, which hides element type and byte order; small integer
 * images are first reduced to a table of counts, from which range and histogram both come. The
 * range feeds normalise and contrastFor, whose results luminance combines into a brightness. View
 * functions go from window pixels to view coordinates and on to image indices. The one piece of
 * shared state is the mutex around FFTW planning.
 */
#include "vantrel/util/imageMath.h"

#include <fftw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace vantrel::imageMath {
namespace {

// Reverses the bytes in a separate buffer, so one body serves every element size and p may be
// unaligned.
template <class T>
T loadSwapped(const std::byte* p, bool swap) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if (swap && sizeof(T) > 1) {
    std::byte b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    std::reverse(b, b + sizeof(T));
    std::memcpy(&v, b, sizeof(T));
  }
  return v;
}

bool needsSwap(const NdArray& a) { return a.bigEndian != (std::endian::native == std::endian::big); }

// Calls fn(double) for every element in order.
template <class Fn>
void forEachValue(const NdArray& a, Fn&& fn) {
  size_t n = a.count();
  bool swap = needsSwap(a);
  size_t step = dtypeSize(a.dtype);
  const std::byte* p = a.data;
  // The argument serves only to carry the element type, so each case below gets its own typed
  // loop.
  auto loop = [&](auto tag) {
    using T = decltype(tag);
    if (!swap) {
      const T* v = reinterpret_cast<const T*>(p);
      for (size_t i = 0; i < n; ++i) fn(static_cast<double>(v[i]));
    } else {
      for (size_t i = 0; i < n; ++i) fn(static_cast<double>(loadSwapped<T>(p + i * step, true)));
    }
  };
  switch (a.dtype) {
    case DType::Bool:
    case DType::UInt8: loop(uint8_t{}); break;
    case DType::Int8: loop(int8_t{}); break;
    case DType::Int16: loop(int16_t{}); break;
    case DType::UInt16: loop(uint16_t{}); break;
    case DType::Int32: loop(int32_t{}); break;
    case DType::UInt32: loop(uint32_t{}); break;
    case DType::Int64: loop(int64_t{}); break;
    case DType::UInt64: loop(uint64_t{}); break;
    case DType::Float32: loop(float{}); break;
    case DType::Float64: loop(double{}); break;
    // The real part is stored first in a complex element, so reading one float at each full
    // element step skips the imaginary part.
    case DType::Complex64:
      for (size_t i = 0; i < n; ++i) fn(static_cast<double>(loadSwapped<float>(p + i * step, swap)));
      break;
    case DType::Complex128:
      for (size_t i = 0; i < n; ++i) fn(loadSwapped<double>(p + i * step, swap));
      break;
  }
}

bool isSmallInteger(DType t) {
  return t == DType::UInt8 || t == DType::Int8 || t == DType::UInt16 || t == DType::Int16 || t == DType::Bool;
}

// Occurrences of every value of an 8- or 16-bit image, indexed by value + offset.
struct ValueTable {
  std::vector<uint32_t> counts;
  int offset = 0;
};

// The offset moves the lowest signed value to index 0: for Int16, -32768 lands at 0 and 10 at
// 32778. Only 8- and 16-bit types may come here, because the index is not checked against the
// table.
ValueTable countValues(const NdArray& a) {
  ValueTable t;
  bool isSigned = a.dtype == DType::Int8 || a.dtype == DType::Int16;
  bool wide = dtypeSize(a.dtype) == 2;
  t.offset = isSigned ? (wide ? 32768 : 128) : 0;
  t.counts.assign(wide ? 65536 : 256, 0);
  size_t n = a.count();
  uint32_t* c = t.counts.data();
  if (a.dtype == DType::UInt16 && !needsSwap(a)) {
    // The hot path of live 16-bit cameras: one counting pass.
    const uint16_t* v = reinterpret_cast<const uint16_t*>(a.data);
    for (size_t i = 0; i < n; ++i) ++c[v[i]];
  } else {
    forEachValue(a, [&](double x) { ++c[static_cast<int>(x) + t.offset]; });
  }
  return t;
}

// Closes in from both ends to the first and last values that occur, then takes the offset off
// again. A table without counts gives 0 and 0.
Range rangeOfTable(const ValueTable& t) {
  Range r;
  int lo = 0, hi = static_cast<int>(t.counts.size()) - 1;
  while (lo <= hi && t.counts[lo] == 0) ++lo;
  while (hi >= lo && t.counts[hi] == 0) --hi;
  if (lo > hi) return r;
  r.min = lo - t.offset;
  r.max = hi - t.offset;
  return r;
}

void fillBins(Histogram& h) {
  double step = h.binWidth();
  for (int k = 0; k < HISTOGRAM_BINS; ++k) h.bins[k] = h.range.min + k * step;
  // Set exactly, because rounding in 63 * step could leave the last edge just below the maximum
  // and drop that value from the histogram.
  h.bins[HISTOGRAM_BINS - 1] = h.range.max;
}

// Taken both for making and for destroying plans; the transform itself runs outside it.
std::mutex& fftwPlanMutex() {
  static std::mutex m;  // FFTW's planner is not thread-safe
  return m;
}

}  // namespace

std::pair<int64_t, int64_t> imageSize(const NdArray& a) {
  if (a.shape.size() < 2) throw std::invalid_argument("an image needs two dimensions");
  return {a.shape[a.shape.size() - 2], a.shape[a.shape.size() - 1]};
}

std::vector<double> toDoubles(const NdArray& a) {
  std::vector<double> out;
  out.reserve(a.count());
  forEachValue(a, [&](double x) { out.push_back(x); });
  return out;
}

double valueAt(const NdArray& a, size_t index) {
  if (index >= a.count()) throw std::out_of_range("pixel index outside the image");
  // A one-element view at the wanted position lets forEachValue do the byte swapping and type
  // choice here too.
  NdArray one = a;
  one.shape = {1};
  one.data = a.data + index * dtypeSize(a.dtype);
  double v = 0;
  forEachValue(one, [&](double x) { v = x; });
  return v;
}

Range dataRange(const NdArray& a) {
  if (a.count() == 0) return {};
  if (isSmallInteger(a.dtype)) return rangeOfTable(countValues(a));
  // Starts inverted, so lo > hi at the end means that no finite value was seen.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  forEachValue(a, [&](double x) {
    if (!std::isfinite(x)) return;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  });
  if (lo > hi) return {};
  return {lo, hi};
}

double rangeOrOne(const Range& r) {
  double d = r.max - r.min;
  // The result is never zero, so it can serve as the divisor dptp in normalise. An overflowing
  // range also gives 1.
  return (d < MIN_RANGE || !std::isfinite(d)) ? 1.0 : d;
}

Histogram computeHistogram(const NdArray& a) {
  Histogram h;
  if (a.count() == 0) return h;
  if (isSmallInteger(a.dtype)) {
    ValueTable t = countValues(a);
    h.range = rangeOfTable(t);
    fillBins(h);
    double shiftStep = h.binWidth() / HISTOGRAM_SHIFTS;
    for (int s = 0; s < HISTOGRAM_SHIFTS; ++s) {
      double shift = s * shiftStep;
      // Table values and bin edges both ascend, so k only moves forward within one shift and has
      // to restart for the next.
      int k = 0;
      for (size_t i = 0; i < t.counts.size(); ++i) {
        if (t.counts[i] == 0) continue;
        double v = static_cast<double>(static_cast<int>(i) - t.offset);
        while (k < HISTOGRAM_BINS && v > h.bins[k] + shift) ++k;
        if (k == HISTOGRAM_BINS) break;
        // Each value is counted once per shift. With data from 0 to 126 the bins are 2 wide and
        // the shifts 0, 0.5, 1 and 1.5: the value 3 falls in bin 2 for the first two and in bin 1
        // for the others.
        h.counts[k] += t.counts[i];
      }
    }
    return h;
  }
  h.range = dataRange(a);
  fillBins(h);
  double width = h.binWidth();
  double shiftStep = width / HISTOGRAM_SHIFTS;
  forEachValue(a, [&](double x) {
    if (!std::isfinite(x)) return;
    for (int s = 0; s < HISTOGRAM_SHIFTS; ++s) {
      double shift = s * shiftStep;
      // A first guess from the spacing, then corrected against the edges themselves so that
      // values on an edge fall exactly as the comparison says.
      int k = width > 0 ? static_cast<int>(std::ceil((x - h.range.min - shift) / width)) : 0;
      // Clamped before the edge loops below, which index bins with k - 1 and k.
      k = std::clamp(k, 0, HISTOGRAM_BINS);
      while (k > 0 && x <= h.bins[k - 1] + shift) --k;
      while (k < HISTOGRAM_BINS && x > h.bins[k] + shift) ++k;
      if (k < HISTOGRAM_BINS) h.counts[k] += 1;
    }
  });
  return h;
}

// dptp is divided by unchecked, so it must not be zero. out needs room for a.count() floats.
void normalise(const NdArray& a, double dmin, double dptp, float* out) {
  size_t n = a.count();
  if (a.dtype == DType::UInt16 && !needsSwap(a)) {
    const uint16_t* v = reinterpret_cast<const uint16_t*>(a.data);
    float scale = static_cast<float>(1.0 / dptp), base = static_cast<float>(dmin);
    // Single precision holds every 16-bit value exactly, and integers need no NaN or infinity
    // tests, so this loop stays free of branches.
    for (size_t i = 0; i < n; ++i) out[i] = (static_cast<float>(v[i]) - base) * scale;
    return;
  }
  size_t i = 0;
  forEachValue(a, [&](double x) {
    float t;
    if (std::isnan(x)) t = 0.f;
    else if (std::isinf(x)) t = x > 0 ? 1.f : 0.f;
    else t = static_cast<float>((x - dmin) / dptp);
    out[i++] = t;
  });
}

// With data starting at 0, dptp 100 and a window of 25 to 75, scale is 0.5, offset -0.5 and
// blackTexel 0.25. A texel of 0.5 then gives -0.5 + 0.5 / 0.5 = 0.5, mid grey.
Contrast contrastFor(double dmin, double dptp, double vmin, double vmax) {
  Contrast c;
  if (!(dptp > 0) || !std::isfinite(dptp)) dptp = 1;
  c.scale = (vmax - vmin) / dptp;
  if (!std::isfinite(c.scale)) c.scale = 0;
  double product = dptp * c.scale;
  // A zero product means equal black and white points; the 1 keeps offset finite, and luminance
  // ignores it at scale 0.
  c.offset = -(vmin - dmin) / (product == 0 ? 1.0 : product);
  if (!std::isfinite(c.offset)) c.offset = 0;
  c.blackTexel = (vmin - dmin) / dptp;
  if (!std::isfinite(c.blackTexel)) c.blackTexel = 0;
  return c;
}

double luminance(const Contrast& c, double texel) {
  if (c.scale == 0) return texel >= c.blackTexel ? 1.0 : 0.0;
  return std::clamp(c.offset + texel / c.scale, 0.0, 1.0);
}

std::pair<double, double> ViewTransform::canvasToGl(double x, double y) const {
  // Solves glToCanvas for glx: the window position on a -1 to +1 axis equals zoom * (glx + panX).
  // A change to one function needs the same change in the other.
  double glx = (-1 + 2 * x / width - panX * zoom) / zoom;
  double gly = -(-1 + 2 * y / imageAreaHeight() + panY * zoom) / zoom;
  return {glx, gly};
}

std::pair<double, double> ViewTransform::glToCanvas(double glx, double gly) const {
  double sx = zoom * (glx + panX), sy = zoom * (gly + panY);
  return {(sx + 1) * width / 2, (1 - sy) * imageAreaHeight() / 2};
}

void ViewTransform::wheelZoom(int rotation, double x, double y) {
  if (rotation == 0 || x < 0 || y < 0 || x > width || y > height) return;
  double factor = rotation / 1000.0;
  double glx = -(2 * x / width - 1) / zoom;
  double gly = (2 * y / imageAreaHeight() - 1) / zoom;
  double newZoom = zoom * (1 + factor);
  // The factor is worked out again from the limited zoom, so that the pan below matches the zoom
  // change really made. This also catches rotations of -1000 or less, which would make the zoom
  // zero or negative.
  if (newZoom < MIN_ZOOM) {
    factor = -1 + MIN_ZOOM / zoom;
    newZoom = MIN_ZOOM;
  }
  zoom = newZoom;
  panX += factor * glx;
  panY += factor * gly;
}

void ViewTransform::panBy(double dx, double dy) {
  panX += 2 * dx / (width * zoom);
  panY += 2 * dy / (height * zoom);
}

std::pair<double, double> imageHalfExtents(int64_t rows, int64_t cols) {
  // The 1 in the list avoids dividing by zero for an empty image. 100 rows by 200 columns give
  // half extents of 1 wide and 0.5 high.
  double longer = static_cast<double>(std::max<int64_t>({rows, cols, 1}));
  return {cols / longer, rows / longer};
}

std::pair<int64_t, int64_t> glToIndices(double glx, double gly, int64_t rows, int64_t cols) {
  auto [hlim, vlim] = imageHalfExtents(rows, cols);
  double col = std::floor((glx + hlim) / (2 * hlim) * cols);
  // Rows grow downwards while gly grows upwards, hence vlim - gly. In a 100 by 200 image, gly 0.5
  // is row 0 and gly 0 is row 50. Floor keeps a point just above the image at -1, where truncation
  // would give row 0.
  double row = std::floor((vlim - gly) / (2 * vlim) * rows);
  auto toIndex = [](double v) {
    if (!std::isfinite(v)) return int64_t{-1};
    // Limited before the cast, since converting a double beyond the int64_t range is undefined.
    return static_cast<int64_t>(std::clamp(v, -1e15, 1e15));
  };
  return {toIndex(row), toIndex(col)};
}

std::pair<double, double> clickMoveTarget(double recordedX, double recordedY, std::pair<int64_t, int64_t> centre,
                                          std::pair<int64_t, int64_t> clicked, double pixelSize) {
  // With centre (50, 50), click (40, 70) and pixel size 2, dx is 40 and dy is 20, so X drops by 40
  // and Y rises by 20.
  double dx = static_cast<double>(clicked.second - centre.second) * pixelSize;
  double dy = static_cast<double>(centre.first - clicked.first) * pixelSize;
  return {recordedX - dx, recordedY + dy};
}

HistogramAxis HistogramAxis::forData(const Histogram& h, double lthresh, double uthresh) {
  double binw = h.binWidth();
  HistogramAxis a;
  // Leaves one bin width of margin on each side and widens the axis when a threshold lies outside
  // the data.
  a.lbound = std::min(h.bins.front() - binw, lthresh - binw);
  a.ubound = std::max(h.bins.back() + binw, uthresh + binw);
  return a;
}

double HistogramAxis::dataToGl(double v) const {
  double span = ubound - lbound;
  // A constant image with both thresholds on its value gives a zero span; 1 stands in for it here
  // and in glToData, so the two stay inverses.
  return -1 + 2 * (v - lbound) / (span == 0 ? 1 : span);
}

double HistogramAxis::glToData(double g) const {
  double span = ubound - lbound;
  return lbound + (g + 1) / 2 * (span == 0 ? 1 : span);
}

std::string statusLine(double dmin, double lthresh, double uthresh, double dmax) {
  auto trunc = [](double v) -> long long {
    // Non-finite values print as 0, and the limits below lie just inside the long long range, so
    // the cast stays defined.
    if (!std::isfinite(v)) return 0;
    return static_cast<long long>(std::clamp(v, -9.2e18, 9.2e18));
  };
  return fmt::format("{} [{:<10} {:>10}] {}", trunc(dmin), trunc(lthresh), trunc(uthresh), trunc(dmax));
}

std::shared_ptr<NdArray> fftLogMagnitude(const NdArray& image) {
  auto [rows, cols] = imageSize(image);
  std::byte* raw = nullptr;
  auto out = NdArray::zeros(DType::Float64, {rows, cols}, &raw);
  out->timestamp = image.timestamp;
  // FFTW needs positive dimensions, so an empty image returns before any plan is made.
  if (rows == 0 || cols == 0) return out;
  double* result = reinterpret_cast<double*>(raw);
  int64_t halfCols = cols / 2 + 1;
  double* in = fftw_alloc_real(rows * cols);
  fftw_complex* spectrum = fftw_alloc_complex(rows * halfCols);
  fftw_plan plan;
  {
    std::lock_guard lock(fftwPlanMutex());
    // FFTW_ESTIMATE plans without running trial transforms on the arrays; the input is filled only
    // afterwards, an order that would stay right under measuring flags, which overwrite it.
    plan = fftw_plan_dft_r2c_2d(static_cast<int>(rows), static_cast<int>(cols), in, spectrum, FFTW_ESTIMATE);
  }
  size_t i = 0;
  forEachValue(image, [&](double x) { in[i++] = x; });
  fftw_execute(plan);
  // The real transform holds half the columns; the rest follow from F(-r, -c) = conj(F(r, c)).
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c) {
      int64_t sr = r, sc = c;
      if (c >= halfCols) {
        // With 4 rows and 4 columns halfCols is 3, so (1, 3) reads its mirror (3, 1). The modulo
        // keeps row 0 at 0, and the conjugate's sign does not matter to a magnitude.
        sr = (rows - r) % rows;
        sc = cols - c;
      }
      const fftw_complex& z = spectrum[sr * halfCols + sc];
      double magnitude = std::hypot(z[0], z[1]);
      // Moves the zero frequency from the corner to the middle: with 5 rows, row 0 goes to 2 and
      // row 3 wraps to 0.
      int64_t outRow = (r + rows / 2) % rows, outCol = (c + cols / 2) % cols;
      result[outRow * cols + outCol] = std::log(magnitude);
    }
  }
  {
    std::lock_guard lock(fftwPlanMutex());
    fftw_destroy_plan(plan);
  }
  fftw_free(in);
  fftw_free(spectrum);
  return out;
}

}  // namespace vantrel::imageMath
