/*
 * Turns stacks of calibration images into plot traces, five probe pixels and one mean curve per
 * camera, and holds the process-wide display hooks. The survey touches no shared state. The hooks
 * are copied in and out under a mutex, so a caller runs its own copy without holding the lock.
 */
#include "vantrel/experiment/calibrationDisplay.h"

#include <fmt/format.h>

#include <mutex>

namespace vantrel::calibration {
namespace {

std::mutex gMutex;
Display gDisplay;

struct Probe {
  const char* colour;
  int dx, dy;
};
constexpr Probe PROBES[] = {{"red", -1, -1}, {"green", -1, 1}, {"blue", 1, 1}, {"cyan", 1, -1}, {"magenta", 0, 0}};

}  // namespace

std::vector<Trace> linearitySurvey(const std::vector<std::vector<const FloatPlane*>>& images) {
  std::vector<Trace> traces;
  if (images.empty()) return traces;
  for (size_t c = 0; c < images.front().size(); ++c) {
    const FloatPlane& first = *images.front()[c];
    const int64_t h = first.rows, w = first.cols;
    for (const Probe& probe : PROBES) {
      // Whole-number division: w = 512 puts the probes at x = 128, 256 or 384.
      const int64_t x = w / 2 + probe.dx * (w / 4), y = h / 2 + probe.dy * (h / 4);
      Trace t{fmt::format("Pixel at {}, {} for cam {}", x, y, c), probe.colour, {}};
      for (auto& perCamera : images) {
        const FloatPlane& image = *perCamera.at(c);
        // The position comes from the first image, so a smaller later one gives 0 and the trace
        // keeps one value per exposure time.
        t.ys.push_back(y < image.rows && x < image.cols ? double(image.at(y, x)) : 0.0);
      }
      traces.push_back(std::move(t));
    }
    Trace average{fmt::format("Average for cam {}", c), "black", {}};
    for (auto& perCamera : images) average.ys.push_back(perCamera.at(c)->mean());
    traces.push_back(std::move(average));
  }
  return traces;
}

Display calibrationDisplay() {
  std::lock_guard l(gMutex);
  return gDisplay;
}

void setCalibrationDisplay(Display display) {
  std::lock_guard l(gMutex);
  gDisplay = std::move(display);
}

}  // namespace vantrel::calibration
