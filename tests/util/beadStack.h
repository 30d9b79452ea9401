#pragma once
// Simulated structured-illumination bead stacks for the intensity profiler's tests: a Gaussian
// bead that defocus spreads through Z (its light conserved), each phase image modulated by the
// first and second pattern orders, on a background with noise.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>

#include "vantrel/util/mrcWrite.h"

namespace vantrel::testsupport {

// Writes a float32 stack of `planes` planes whose pixel (z, y, x) is `value(z, y, x)`.
inline void writeStack(const std::filesystem::path& path, int planes, int ny, int nx,
                       const std::function<float(int, int, int)>& value, double zSize = 0.125) {
  std::byte* out = nullptr;
  auto data = NdArray::zeros(DType::Float32, {planes, ny, nx}, &out);
  auto* f = reinterpret_cast<float*>(out);
  for (int z = 0; z < planes; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) f[(size_t(z) * ny + y) * nx + x] = value(z, y, x);
  writeDataAsMrc(*data, path, 0.08, zSize);
}

struct BeadStack {
  int nx = 64, ny = 64, phases = 5, zSteps = 15;
  int beadX = 30, beadY = 34;
  int focusStep = 7;
  double sigma0 = 1.5;   // spot width in focus, pixels
  double depth = 3;      // Z steps over which the spot's area doubles
  double peak = 2000;    // in-focus peak above the background
  double m1 = 0.6, phi1 = 0.7, m2 = 0.2, phi2 = -1.1;
  double background = 100, noise = 3;
  double zSize = 0.125;
  unsigned seed = 7;

  double modulation(int phase) const {
    const double a = 2 * std::numbers::pi * phase / phases;
    return 1 + m1 * std::cos(a + phi1) + m2 * std::cos(2 * a + phi2);
  }

  void write(const std::filesystem::path& path) const {
    std::mt19937 rng(seed);
    std::normal_distribution<double> jitter(0, noise);
    writeStack(path, phases * zSteps, ny, nx, [&](int z, int y, int x) {
      const int step = z / phases, phase = z % phases;
      const double dz = (step - focusStep) / depth;
      const double sigma2 = sigma0 * sigma0 * (1 + dz * dz);
      const double amplitude = peak * sigma0 * sigma0 / sigma2;
      const double r2 = double((x - beadX) * (x - beadX) + (y - beadY) * (y - beadY));
      const double bead = amplitude * std::exp(-r2 / (2 * sigma2));
      return float(background + bead * modulation(phase) + jitter(rng));
    }, zSize);
  }
};

}  // namespace vantrel::testsupport
