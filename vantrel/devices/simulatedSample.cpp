/*
 * Generates a reproducible specimen and renders camera images of it. Nothing is stored per object:
 * beadsIn and cellsIn rebuild the objects of a square from a hash of the seed and the square's
 * indices, so overlapping fields agree on what lies where. render adds up the expected photons per
 * pixel from background, beads and cells, then turns them into noisy counts through the sensor's
 * gain and offset. The constants 1 to 4 mixed in after the seed keep the random streams of beads,
 * cells, view noise and sensor maps apart.
 */
#include "vantrel/devices/simulatedSample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

namespace vantrel {

namespace {

constexpr double PI = 3.14159265358979323846;

// A well-mixed 64-bit hash of a few integers (splitmix64 steps).
uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h += 0x9e3779b97f4a7c15ULL;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

// Copies the bit pattern so that a fractional change of a coordinate changes the hash; converting
// to an integer would lose it.
uint64_t asBits(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// How many objects a square gets: the whole part of the mean, and one more by chance.
int countFor(double mean, std::mt19937_64& rng) {
  // A mean of 0.5 gives 0 or 1 with equal chance, and a mean of 6 gives exactly 6. The draw is
  // made even for a whole mean, so the stream advances by the same amount either way.
  double whole = std::floor(mean);
  return int(whole) + (std::uniform_real_distribution<double>(0, 1)(rng) < mean - whole ? 1 : 0);
}

// Visits the squares that touch the rectangle, both end squares included. Rounding down rather
// than towards zero keeps negative coordinates right: X from -50 to 120 covers squares -1, 0 and
// 1.
template <class F>
void forSquares(double x0, double y0, double x1, double y1, F&& f) {
  const long i0 = long(std::floor(x0 / SimulatedSample::CELL_SIZE)), i1 = long(std::floor(x1 / SimulatedSample::CELL_SIZE));
  const long j0 = long(std::floor(y0 / SimulatedSample::CELL_SIZE)), j1 = long(std::floor(y1 / SimulatedSample::CELL_SIZE));
  for (long i = i0; i <= i1; ++i)
    for (long j = j0; j <= j1; ++j) f(i, j);
}

}  // namespace

SimulatedSample::SimulatedSample(SampleParams params) : params_(params) {}

double SimulatedSample::planeZ(double x, double y) const {
  return params_.focusZ + params_.tiltX * x + params_.tiltY * y;
}

std::vector<SampleBead> SimulatedSample::beadsIn(double x0, double y0, double x1, double y1) const {
  std::vector<SampleBead> out;
  forSquares(x0, y0, x1, y1, [&](long i, long j) {
    std::mt19937_64 rng(mix(mix(mix(params_.seed, 1), uint64_t(i)), uint64_t(j)));
    std::uniform_real_distribution<double> u(0, 1);
    int n = countFor(params_.beadsPerSquare, rng);
    for (int k = 0; k < n; ++k) {
      // All draws for an object are made before the bounds test, and braces fix their order as x,
      // y, brightness. Skipping draws for rejected objects would make the later ones depend on the
      // window asked for.
      SampleBead b{(i + u(rng)) * CELL_SIZE, (j + u(rng)) * CELL_SIZE, 0.8 + 0.4 * u(rng)};
      if (b.x >= x0 && b.x < x1 && b.y >= y0 && b.y < y1) out.push_back(b);
    }
  });
  return out;
}

std::vector<SampleCell> SimulatedSample::cellsIn(double x0, double y0, double x1, double y1) const {
  std::vector<SampleCell> out;
  forSquares(x0, y0, x1, y1, [&](long i, long j) {
    std::mt19937_64 rng(mix(mix(mix(params_.seed, 2), uint64_t(i)), uint64_t(j)));
    std::uniform_real_distribution<double> u(0, 1);
    int n = countFor(params_.cellsPerSquare, rng);
    for (int k = 0; k < n; ++k) {
      // Draws semi-axes of 6 to 14 and 4 to 9 micrometres. Half a turn of angle is enough because
      // an ellipse looks the same after a turn of PI.
      SampleCell c{(i + u(rng)) * CELL_SIZE, (j + u(rng)) * CELL_SIZE, 6 + 8 * u(rng), 4 + 5 * u(rng),
                   PI * u(rng), 0.6 + 0.8 * u(rng)};
      if (c.x >= x0 && c.x < x1 && c.y >= y0 && c.y < y1) out.push_back(c);
    }
  });
  return out;
}

SensorMaps SimulatedSample::sensorMaps(int width, int height) const {
  SensorMaps maps{width, height, {}, {}};
  const size_t n = size_t(std::max(0, width)) * size_t(std::max(0, height));
  maps.offset.resize(n);
  maps.gain.resize(n);
  // The size is part of the seed, so a camera of another size gets unrelated maps rather than a
  // crop of these.
  std::mt19937_64 rng(mix(mix(mix(params_.seed, 4), uint64_t(width)), uint64_t(height)));
  std::normal_distribution<double> normal(0, 1);
  for (size_t i = 0; i < n; ++i) {
    maps.offset[i] = float(params_.offset + params_.offsetSpread * normal(rng));
    // A large negative draw could make the gain negative, so it stops at 0.
    maps.gain[i] = float(std::max(0.0, params_.gain * (1 + params_.gainSpread * normal(rng))));
  }
  return maps;
}

// Clamped because deep modulation can go below zero: depth1 1.5 with depth2 0 would give -0.5 at t
// = PI.
double StripePattern::at(double x, double y) const {
  const double t = 2 * PI * (x * std::cos(angle) + y * std::sin(angle)) / period + phase;
  return std::max(0.0, 1 + depth1 * std::cos(t) + depth2 * std::cos(2 * t));
}

std::shared_ptr<NdArray> SimulatedSample::render(double x, double y, double z, double pixelSize, int width,
                                                 int height, double exposureMs, double light,
                                                 const SensorMaps* sensor, const StripePattern* pattern) const {
  // Declared at function scope because sensor may point to it until the last pixel is written.
  SensorMaps made;
  if (!sensor && !isUniformSensor()) {
    made = sensorMaps(width, height);
    sensor = &made;
  }
  if (sensor && (sensor->width != width || sensor->height != height))
    throw std::invalid_argument("the sensor maps are not of the image's size");
  const double p = pixelSize;
  const double area = p * p;
  // A negative exposure or light counts as zero. Zero photons skip the objects below and leave
  // offset and read noise.
  const double photons = std::max(0.0, exposureMs) * std::max(0.0, light);
  std::vector<double> expected(size_t(width) * size_t(height), params_.background * area * photons);
  // The light on each pixel's patch of sample: uniform without a pattern.
  std::vector<double> lit;
  if (pattern) {
    lit.resize(expected.size());
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c)
        lit[size_t(r) * width + c] = pattern->at(pixelX(x, p, width, c), pixelY(y, p, height, r));
    for (size_t i = 0; i < expected.size(); ++i) expected[i] *= lit[i];
  }

  // The field on the sample, and how far beyond it an object may still reach in.
  const double halfW = width * p / 2, halfH = height * p / 2;
  // The longest semi-axis is 14 micrometres and the blur is followed for 4 sigma, so 60 covers a
  // sigma of up to 11.5, which the default blur reaches about 29 micrometres from focus.
  const double margin = 60;
  const double fx0 = x - halfW - margin, fx1 = x + halfW + margin;
  const double fy0 = y - halfH - margin, fy1 = y + halfH + margin;
  // Adds the two widths in quadrature, using the plane's height under the object itself so that
  // tilt blurs one side of the field more. With the defaults, 1.5 micrometres out of focus gives
  // sqrt(0.25^2 + 0.6^2) = 0.65.
  auto blurAt = [&](double ox, double oy) {
    double dz = z - planeZ(ox, oy);
    return std::sqrt(params_.psfSigma * params_.psfSigma + std::pow(params_.defocusBlur * dz, 2));
  };
  // Pixel ranges covering sample X in [ax0, ax1] and Y in [ay0, ay1].
  auto columns = [&](double ax0, double ax1) {
    // Columns run against X, so the upper X bound gives the first column. For width 100, pixel
    // size 0.1 and x = 0, the range -1 to 1 gives columns 39 to 60. An object beside the image
    // gives a first index above the last, and the loops do nothing.
    int c0 = int(std::floor(width / 2.0 - (ax1 - x) / p - 0.5));
    int c1 = int(std::ceil(width / 2.0 - (ax0 - x) / p - 0.5));
    return std::pair{std::max(0, c0), std::min(width - 1, c1)};
  };
  auto rows = [&](double ay0, double ay1) {
    int r0 = int(std::floor((ay0 - y) / p + height / 2.0 - 0.5));
    int r1 = int(std::ceil((ay1 - y) / p + height / 2.0 - 0.5));
    return std::pair{std::max(0, r0), std::min(height - 1, r1)};
  };

  if (photons > 0) {
    for (const SampleBead& b : beadsIn(fx0, fy0, fx1, fy1)) {
      const double s = blurAt(b.x, b.y);
      const double total = params_.beadBrightness * b.brightness * photons * (pattern ? pattern->at(b.x, b.y) : 1.0);
      // Integrated over each pixel's area, approximated by its centre value.
      const double peak = total * area / (2 * PI * s * s);
      // A bead this faint, usually one far out of focus, would spread over many pixels without
      // visibly changing them.
      if (peak < 1e-3) continue;
      const double reach = 4 * s;
      auto [c0, c1] = columns(b.x - reach, b.x + reach);
      auto [r0, r1] = rows(b.y - reach, b.y + reach);
      for (int r = r0; r <= r1; ++r) {
        const double dy = pixelY(y, p, height, r) - b.y;
        for (int c = c0; c <= c1; ++c) {
          const double dx = pixelX(x, p, width, c) - b.x;
          expected[size_t(r) * width + c] += peak * std::exp(-(dx * dx + dy * dy) / (2 * s * s));
        }
      }
    }
    for (const SampleCell& cell : cellsIn(fx0, fy0, fx1, fy1)) {
      const double s = blurAt(cell.x, cell.y);
      const double level = params_.cellBrightness * cell.brightness * photons * area;
      const double reach = std::max(cell.a, cell.b) + 4 * s;
      const double ca = std::cos(cell.angle), sa = std::sin(cell.angle);
      const double meanRadius = (cell.a + cell.b) / 2;
      auto [c0, c1] = columns(cell.x - reach, cell.x + reach);
      auto [r0, r1] = rows(cell.y - reach, cell.y + reach);
      for (int r = r0; r <= r1; ++r) {
        const double dy = pixelY(y, p, height, r) - cell.y;
        for (int c = c0; c <= c1; ++c) {
          const double dx = pixelX(x, p, width, c) - cell.x;
          // Turns the offset into the cell's own axes and divides by the semi-axes, so the outline
          // is where sqrt(u^2 + v^2) equals 1.
          const double u = (dx * ca + dy * sa) / cell.a, v = (-dx * sa + dy * ca) / cell.b;
          // Distance outside the outline, roughly, softened by the blur.
          const double outside = (std::sqrt(u * u + v * v) - 1) * meanRadius;
          const size_t i = size_t(r) * width + c;
          // The edge profile is 0.5 on the outline, nears 1 well inside and is about 0.16 one
          // sigma outside. Overlapping cells add up.
          expected[i] += level * 0.5 * std::erfc(outside / (std::sqrt(2.0) * s)) * (pattern ? lit[i] : 1.0);
        }
      }
    }
  }

  // Shot noise, seeded by everything that makes the view.
  uint64_t h = mix(params_.seed, 3);
  for (double v : {x, y, z, pixelSize, exposureMs, light}) h = mix(h, asBits(v));
  // The stripes count as part of the view, so stepping the phase also draws fresh noise.
  if (pattern)
    for (double v : {pattern->angle, pattern->period, pattern->phase, pattern->depth1, pattern->depth2})
      h = mix(h, asBits(v));
  h = mix(mix(h, uint64_t(width)), uint64_t(height));
  std::mt19937_64 rng(h);
  std::normal_distribution<double> normal(0, 1);
  std::byte* raw = nullptr;
  auto image = NdArray::zeros(DType::UInt16, {height, width}, &raw);
  auto* out = reinterpret_cast<uint16_t*>(raw);
  for (size_t i = 0; i < expected.size(); ++i) {
    const double mean = expected[i];
    // Bright pixels use a normal approximation to the Poisson draw: a mean of 400 gets a spread of
    // 20.
    double counts;
    if (mean <= 0)
      counts = 0;
    else if (mean < 30)
      counts = double(std::poisson_distribution<long>(mean)(rng));
    else
      counts = mean + std::sqrt(mean) * normal(rng);
    // Photons to counts through the pixel's own gain and response.
    double signal = counts * (sensor ? double(sensor->gain[i]) : params_.gain);
    // The response curve bends the photon signal before read noise and offset are added, so
    // neither of those is distorted.
    signal += params_.nonlinearity * signal * signal / 65535;
    signal += params_.readNoise * normal(rng);
    const double offset = sensor ? double(sensor->offset[i]) : params_.offset;
    // Clamping must come before the cast, since converting an out-of-range double to uint16_t is
    // undefined.
    out[i] = uint16_t(std::clamp(std::round(signal + offset), 0.0, 65535.0));
  }
  return image;
}

}  // namespace vantrel
