// The response map's "Linearity plot" frame: the figure's texts and legend, and each survey
// trace drawn in its named colour against the exposure times.
#include "vantrel/gui/linearityPlot.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "guiWait.h"
#include "vantrel/gui/plot/plotPanel.h"

namespace vantrel::gui {
namespace {

PlotPanel* plotIn(wxWindow* window) {
  for (wxWindow* child : window->GetChildren())
    if (auto* plot = dynamic_cast<PlotPanel*>(child)) return plot;
  return nullptr;
}

TEST(LinearityPlot, ShowsTheSurveyWithItsLegendAndColours) {
  const std::vector<double> times{1, 2, 4};
  const std::vector<calibration::Trace> traces{
      {"Pixel at 3, 2 for cam 0", "red", {100, 200, 400}},
      {"Pixel at 3, 6 for cam 0", "green", {110, 210, 410}},
      {"Pixel at 9, 6 for cam 0", "blue", {120, 220, 420}},
      {"Pixel at 9, 2 for cam 0", "cyan", {130, 230, 430}},
      {"Pixel at 6, 4 for cam 0", "magenta", {140, 240, 440}},
      {"Average for cam 0", "black", {125, 225, 425}},
  };
  wxFrame* frame = showLinearityPlot("Pre-corrected pixel linearity survey", times, traces);
  testsupport::pumpPending();
  EXPECT_EQ(frame->GetTitle(), "Linearity plot");
  // Under a window manager the frame takes its size when the manager has placed it.
  EXPECT_TRUE(testsupport::pumpUntil([&] { return frame->GetSize() == wxSize(640, 480); }))
      << frame->GetSize().x << " x " << frame->GetSize().y;
  PlotPanel* plot = plotIn(frame);
  ASSERT_NE(plot, nullptr);
  const PlotModel& model = plot->model();
  EXPECT_EQ(model.title, "Pre-corrected pixel linearity survey");
  EXPECT_EQ(model.xLabel, "Exposure time (ms)");
  EXPECT_EQ(model.yLabel, "Individual pixel value");
  EXPECT_TRUE(model.legendShown);
  EXPECT_EQ(model.legendPlace, LegendPlace::UpperLeft);
  ASSERT_EQ(model.traces().size(), traces.size());
  const Rgb expected[] = {{255, 0, 0}, {0, 128, 0}, {0, 0, 255}, {0, 191, 191}, {191, 0, 191}, {0, 0, 0}};
  for (size_t i = 0; i < traces.size(); ++i) {
    SCOPED_TRACE(traces[i].label);
    EXPECT_EQ(model.traces()[i].label, traces[i].label);
    EXPECT_EQ(model.traces()[i].colour, expected[i]);
    EXPECT_EQ(model.traces()[i].xs, times);
    EXPECT_EQ(model.traces()[i].ys, traces[i].ys);
  }
  frame->Destroy();
  testsupport::pumpPending();
}

}  // namespace
}  // namespace vantrel::gui
