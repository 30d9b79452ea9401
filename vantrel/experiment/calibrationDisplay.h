#pragma once
// What the response-map run shows when it ends: linearity plots of a few pixels and of the
// image means against exposure time, and the raw and corrected images. The core only computes
// the traces and arrays; the GUI installs the hooks that draw them (called on its thread).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/util/floatPlane.h"
#include "vantrel/util/ndarray.h"

namespace vantrel::calibration {

// The plot frame and its figure.
inline constexpr const char* LINEARITY_PLOT_FRAME_TITLE = "Linearity plot";
inline constexpr int LINEARITY_PLOT_FRAME_WIDTH = 640, LINEARITY_PLOT_FRAME_HEIGHT = 480;
inline constexpr double LINEARITY_FIGURE_WIDTH_INCHES = 6, LINEARITY_FIGURE_HEIGHT_INCHES = 4;
inline constexpr int LINEARITY_FIGURE_DPI = 100;
inline constexpr const char* LINEARITY_Y_LABEL = "Individual pixel value";
inline constexpr const char* LINEARITY_X_LABEL = "Exposure time (ms)";
inline constexpr const char* LINEARITY_LEGEND_PLACE = "upper left";

inline constexpr const char* PRE_CORRECTED_TITLE = "Pre-corrected pixel linearity survey";
inline constexpr const char* CORRECTED_TITLE = "Corrected pixel linearity survey";
inline constexpr const char* UNCORRECTED_IMAGES_TITLE = "Uncorrected sample images";
inline constexpr const char* CORRECTED_IMAGES_TITLE = "Corrected sample images";
inline constexpr const char* PROGRESS_TITLE = "Processing images";

struct Trace {
  std::string label;
  std::string colour;  // a colour name: "red", "green", "blue", "cyan", "magenta", "black"
  std::vector<double> ys;  // one per exposure time
};

// images[time][camera]. Per camera (index c, image h x w): the pixels at
// (w/2 + dx (w/4), h/2 + dy (h/4)) for (red, -1, -1), (green, -1, 1), (blue, 1, 1),
// (cyan, 1, -1), (magenta, 0, 0), labelled "Pixel at x, y for cam c", then the image means in
// black, "Average for cam c".
std::vector<Trace> linearitySurvey(const std::vector<std::vector<const FloatPlane*>>& images);

struct Display {
  std::function<void(const std::string& title, const std::vector<double>& xs, const std::vector<Trace>& traces)>
      showLinearityPlot;
  // A (camera, time, 1, rows, columns) float32 array.
  std::function<void(const std::string& title, std::shared_ptr<const NdArray> images)> showImages;
  std::function<void(const std::string& title, const std::string& message)> openProgress;
  std::function<void()> closeProgress;
};
// The installed hooks (a copy; unset members show nothing).
Display calibrationDisplay();
void setCalibrationDisplay(Display display);

}  // namespace vantrel::calibration
