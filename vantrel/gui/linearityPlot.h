#pragma once
// The "Linearity plot" frame of a response-map run: a few pixels' values and each camera's
// image mean against exposure time, one figure per frame.
#include <string>
#include <vector>

#include "vantrel/experiment/calibrationDisplay.h"

class wxFrame;

namespace vantrel::gui {

// Opens a frame titled "Linearity plot" holding the figure `title` of `traces` against `xs`.
wxFrame* showLinearityPlot(const std::string& title, const std::vector<double>& xs,
                           const std::vector<calibration::Trace>& traces);

}  // namespace vantrel::gui
