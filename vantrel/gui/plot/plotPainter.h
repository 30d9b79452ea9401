#pragma once
// Draws a plot model through a PLplot stream whose page is `width` x `height` pixels: the window
// and the image export share it. PLplot keeps a global current stream, so GUI thread only.
#include <cstddef>

#include "vantrel/gui/plot/model/plotModel.h"

class plstream;

namespace vantrel::gui {

// Clears the page and draws everything: axes, ticks, texts, traces and the legend.
void drawPlot(plstream& pls, const PlotModel& model, int width, int height);

// Draws the points of `trace` from index `from` on (joined to the point before) over the
// figure already drawn, then the legend again on top. The view must not have changed since.
void drawTraceTail(plstream& pls, const PlotModel& model, int traceId, size_t from, int width, int height);

}  // namespace vantrel::gui
