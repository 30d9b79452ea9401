/*
 * Builds a top-level frame around a single plot panel and adds one curve per trace, all drawn
 * against the same x values. Trace colours arrive as names and become RGB through a small table.
 * The frame is already shown when it is returned.
 */
#include "vantrel/gui/linearityPlot.h"

#include <wx/frame.h>
#include <wx/sizer.h>

#include <map>

#include "vantrel/gui/plot/plotPanel.h"

namespace vantrel::gui {

namespace {
// A name outside the table gives black, so a trace with an unknown colour is still drawn.
Rgb colourNamed(const std::string& name) {
  static const std::map<std::string, Rgb> named = {
      {"red", {255, 0, 0}},    {"green", {0, 128, 0}},     {"blue", {0, 0, 255}},
      {"cyan", {0, 191, 191}}, {"magenta", {191, 0, 191}}, {"black", {0, 0, 0}},
  };
  auto it = named.find(name);
  return it == named.end() ? Rgb{0, 0, 0} : it->second;
}
}  // namespace

wxFrame* showLinearityPlot(const std::string& title, const std::vector<double>& xs,
                           const std::vector<calibration::Trace>& traces) {
  // The frame has no parent. By default wx destroys a frame when it is closed, so the returned
  // pointer is not valid after that.
  auto* frame = new wxFrame(nullptr, wxID_ANY, calibration::LINEARITY_PLOT_FRAME_TITLE, wxDefaultPosition,
                            wxSize(calibration::LINEARITY_PLOT_FRAME_WIDTH, calibration::LINEARITY_PLOT_FRAME_HEIGHT));
  frame->SetBackgroundColour(*wxWHITE);
  // A 6 x 4 inch figure at 100 dots per inch.
  const wxSize figure(int(calibration::LINEARITY_FIGURE_WIDTH_INCHES * calibration::LINEARITY_FIGURE_DPI),
                      int(calibration::LINEARITY_FIGURE_HEIGHT_INCHES * calibration::LINEARITY_FIGURE_DPI));
  auto* plot = new PlotPanel(frame, wxID_ANY, figure);
  plot->setTitle(title);
  plot->setXLabel(calibration::LINEARITY_X_LABEL);
  plot->setYLabel(calibration::LINEARITY_Y_LABEL);
  plot->setLegend(true, LegendPlace::UpperLeft);
  for (const calibration::Trace& trace : traces) {
    TraceOptions options;
    options.colour = colourNamed(trace.colour);
    plot->addTrace(trace.label, xs, trace.ys, options);
  }
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Proportion 1 with wxEXPAND makes the plot follow the frame's size.
  sizer->Add(plot, 1, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Show();
  return frame;
}

}  // namespace vantrel::gui
