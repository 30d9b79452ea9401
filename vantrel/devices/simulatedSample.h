#pragma once
// A simulated specimen for the simulated instrument: isolated fluorescent beads and larger
// cell-like shapes on a plane that may be tilted, seeded so that the same place always holds the
// same objects. Rendering blurs each object by its distance from focus, scales the signal by the
// exposure time and the light, and adds shot noise and the camera's read noise, seeded by the
// view, so that the same view always gives the same picture.
#include <cstdint>
#include <memory>
#include <vector>

#include "vantrel/util/ndarray.h"

namespace vantrel {

struct SampleParams {
  uint64_t seed = 1;
  // Objects are laid out per square of CELL_SIZE micrometres.
  double beadsPerSquare = 6;
  double cellsPerSquare = 0.5;
  // The sample plane: Z = focusZ + tiltX * X + tiltY * Y (micrometres).
  double focusZ = 100;
  double tiltX = 0, tiltY = 0;
  // Photons per millisecond at full light: per bead, and per square micrometre of a cell.
  double beadBrightness = 300;
  double cellBrightness = 75;
  double background = 0.02;  // photons per square micrometre per millisecond
  double offset = 100;       // camera counts added to every pixel (the mean, with a spread)
  double readNoise = 2;      // camera counts, standard deviation
  // The camera's pixels differ: each has its own offset (standard deviation offsetSpread counts
  // around `offset`) and gain (counts per photon: `gain` times 1 plus a normal spread of relative
  // standard deviation gainSpread), fixed by the seed. A pixel's signal s (counts) becomes
  // s + nonlinearity s^2 / 65535, so 0.05 adds 5 % at full scale.
  double offsetSpread = 0;
  double gain = 1;
  double gainSpread = 0;
  double nonlinearity = 0;
  double psfSigma = 0.25;    // micrometres, in focus
  double defocusBlur = 0.4;  // extra blur (sigma) per micrometre out of focus
};

struct SampleBead {
  double x, y;        // micrometres
  double brightness;  // relative, around 1
};

struct SampleCell {
  double x, y;     // centre, micrometres
  double a, b;     // semi-axes, micrometres
  double angle;    // radians
  double brightness;
};

// Striped illumination of a structured-illumination instrument: the light at sample point r is
// 1 + depth1 cos(t) + depth2 cos(2 t) with t = 2 pi (r . u) / period + phase and u the unit vector
// at `angle`, so that stepping the phase moves the stripes and a bead's signal over the phases
// carries a first order of depth1 and a second order of depth2 relative to its mean.
struct StripePattern {
  double angle = 0;    // radians, from the sample's X axis
  double period = 0.5; // micrometres
  double phase = 0;    // radians
  double depth1 = 0.8;
  double depth2 = 0.3;
  double at(double x, double y) const;
};

// Per-pixel offset (counts) and gain (counts per photon) of a camera, row-major.
struct SensorMaps {
  int width = 0, height = 0;
  std::vector<float> offset, gain;
};

class SimulatedSample {
 public:
  static constexpr double CELL_SIZE = 100;

  explicit SimulatedSample(SampleParams params = {});
  const SampleParams& params() const { return params_; }

  double planeZ(double x, double y) const;
  // The objects whose centres lie in [x0, x1) x [y0, y1).
  std::vector<SampleBead> beadsIn(double x0, double y0, double x1, double y1) const;
  std::vector<SampleCell> cellsIn(double x0, double y0, double x1, double y1) const;

  // Where the centre of pixel (row, column) of a width x height image taken with the field
  // centred on (x, y) lies on the sample: columns run towards smaller X and rows towards larger Y,
  // as the camera sees the stage.
  static double pixelX(double x, double pixelSize, int width, double column) {
    return x + (width / 2.0 - column - 0.5) * pixelSize;
  }
  static double pixelY(double y, double pixelSize, int height, double row) {
    return y + (row + 0.5 - height / 2.0) * pixelSize;
  }

  // The per-pixel offsets and gains of a width x height camera: the same for the same seed and
  // size, and independent of what the camera looks at.
  SensorMaps sensorMaps(int width, int height) const;
  // Whether every pixel has the same offset and gain (no maps needed).
  bool isUniformSensor() const { return params_.offsetSpread == 0 && params_.gainSpread == 0; }

  // A 16-bit image (height rows, width columns) of the field centred on (x, y) with the focus at
  // z; `light` scales the signal (1 for one light at full power; 0 gives the camera's offset and
  // noise only). `sensor`, when given, must be sensorMaps(width, height) (kept by callers that
  // render many images); without it they are made as needed. `pattern`, when given, lights the
  // sample through its stripes: a bead by the light at its centre, cells and background pixel by
  // pixel.
  std::shared_ptr<NdArray> render(double x, double y, double z, double pixelSize, int width, int height,
                                  double exposureMs, double light, const SensorMaps* sensor = nullptr,
                                  const StripePattern* pattern = nullptr) const;

 private:
  SampleParams params_;
};

}  // namespace vantrel
