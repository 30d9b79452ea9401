/*
 * Connects the calibration runs to windows: it takes the current set of display callbacks,
 * replaces those for plots, images and progress, and installs the set again, so whatever else it
 * holds is kept.
 */
#include "vantrel/gui/calibrationDisplayHooks.h"

#include <memory>

#include "vantrel/experiment/calibrationDisplay.h"
#include "vantrel/gui/imageSequenceViewer.h"
#include "vantrel/gui/linearityPlot.h"
#include "vantrel/gui/progressDialog.h"

namespace vantrel::gui {

void installCalibrationDisplay() {
  calibration::Display display = calibration::calibrationDisplay();
  display.showLinearityPlot = [](const std::string& title, const std::vector<double>& xs,
                                 const std::vector<calibration::Trace>& traces) { showLinearityPlot(title, xs, traces); };
  display.showImages = [](const std::string& title, std::shared_ptr<const NdArray> images) {
    // Nothing here keeps the viewer's pointer, and a null image set opens no window.
    if (images) new ImageSequenceViewer(*images, title, nullptr);
  };
  // One processing dialog at a time: the runs open and close it in turn on this thread.
  auto progress = std::make_shared<std::unique_ptr<ProgressDialog>>();
  // Both progress callbacks capture the same shared holder, which lives on after this function
  // returns, so closing reaches the dialog that opening stored.
  display.openProgress = [progress](const std::string& title, const std::string& message) {
    *progress = std::make_unique<ProgressDialog>(title, message, 100, nullptr, wxPD_AUTO_HIDE);
    (*progress)->Update(50, message);
  };
  display.closeProgress = [progress] {
    if (*progress) (*progress)->Destroy();
    progress->reset();
  };
  calibration::setCalibrationDisplay(std::move(display));
}

}  // namespace vantrel::gui
