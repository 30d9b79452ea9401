#pragma once
// A plot model rendered off screen, for saving it as a picture.
#include <wx/image.h>

#include <string>

#include "vantrel/gui/plot/model/plotModel.h"

namespace vantrel::gui {

struct SaveResult {
  bool ok = false;
  std::string message;  // why it failed; empty on success
};

// The figure as the window draws it, at `width` x `height` pixels.
wxImage renderPlotImage(const PlotModel& model, int width, int height);

// Writes the figure as a PNG file.
SaveResult savePlotPng(const PlotModel& model, int width, int height, const std::string& path);

}  // namespace vantrel::gui
